// Files on POSIX: stat(2) first, open(2) for reading only, read(2), fstat(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "platform/posix/posix.h"
#include "platform/system.h"

namespace platform::host {

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Why an open failed, as DOS would say it: a missing file is 2, but a name whose directory is
// missing is 3, path not found, which Linux reports as ENOENT too.
int OpenFailure(int error, const std::string& name) {
  if (error == ENOENT) {
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return PathNotFound;
  }
  return posix::DosCodeForErrno(error, posix::Call::Other);
}

}  // namespace

int OpenForReading(const std::string& name, std::intptr_t& handle) {
  // The type is asked before anything is opened: an open alone can rewind a tape, change a
  // modem line, or release a writer that waits for a FIFO's reader.
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return OpenFailure(errno, name);
  if (!S_ISREG(status.st_mode)) return AccessDenied;
  // Read access only: a read-only file is checked rather than reported missing, and the checker
  // can never change the file or its stamp. O_NONBLOCK keeps the open from waiting for a writer
  // should a FIFO be put under the name in between.
  const int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno, name);
  // Asked again of what was opened, for a file swapped in between.
  const int error = fstat(fd, &status) == 0 ? 0 : errno;
  if (error != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return error != 0 ? posix::DosCodeForErrno(error, posix::Call::Other) : AccessDenied;
  }
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; the read is the same without
  handle = fd;
  return 0;
}

int CloseFile(std::intptr_t handle) {
  return close(Descriptor(handle)) == 0 ? 0 : posix::DosCodeForErrno(errno, posix::Call::Other);
}

int ReadSome(std::intptr_t handle, char* into, std::size_t count, std::size_t& got) {
  const ssize_t read_now = read(Descriptor(handle), into, count);
  if (read_now < 0) {
    return errno == EINTR ? Interrupted : posix::DosCodeForErrno(errno, posix::Call::Read);
  }
  got = static_cast<std::size_t>(read_now);
  return 0;
}

int ReadAt(std::intptr_t handle, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t read_now =
        pread(Descriptor(handle), into + got, count - got, static_cast<off_t>(offset + got));
    if (read_now < 0) {
      if (errno == EINTR) continue;
      return posix::DosCodeForErrno(errno, posix::Call::Read);
    }
    if (read_now == 0) break;
    got += static_cast<std::size_t>(read_now);
  }
  return 0;
}

int ReadSpansAt(std::intptr_t handle, std::uint64_t offset, const ReadSpan* spans,
                std::size_t count, std::size_t& got) {
  got = 0;
  std::size_t first = 0;   // the first span not yet filled
  std::size_t partly = 0;  // its bytes already read
  while (first < count) {
    std::array<iovec, 256> vectors;  // those used are set; none is read before
    std::size_t used = 0;
    for (std::size_t k = first; k < count && used < vectors.size(); ++k, ++used) {
      const std::size_t skip = k == first ? partly : 0;
      vectors[used] = {spans[k].into + skip, spans[k].length - skip};
    }
    const ssize_t read_now = preadv(Descriptor(handle), vectors.data(), static_cast<int>(used),
                                    static_cast<off_t>(offset + got));
    if (read_now < 0) {
      if (errno == EINTR) continue;
      return posix::DosCodeForErrno(errno, posix::Call::Read);
    }
    if (read_now == 0) break;
    got += static_cast<std::size_t>(read_now);
    auto left = static_cast<std::size_t>(read_now);
    while (first < count && left >= spans[first].length - partly) {
      left -= spans[first].length - partly;
      partly = 0;
      ++first;
    }
    partly += left;
  }
  return 0;
}

bool ReadsSpansAtOnce() { return true; }

int QuerySize(std::intptr_t handle, std::int64_t& size) {
  struct stat status {};
  if (fstat(Descriptor(handle), &status) != 0) {
    return posix::DosCodeForErrno(errno, posix::Call::Other);
  }
  size = status.st_size;
  return 0;
}

bool QueryStamp(std::intptr_t handle, std::uint32_t& stamp) {
  struct stat status {};
  std::tm local{};
  if (fstat(Descriptor(handle), &status) != 0 || localtime_r(&status.st_mtime, &local) == nullptr) {
    return false;
  }
  stamp = posix::PackDosStamp(local);
  return true;
}

bool PackLocalTime(std::int64_t seconds, std::uint32_t& stamp) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return false;
  stamp = posix::PackDosStamp(local);
  return true;
}

int QueryIdentity(std::intptr_t handle, FileIdentity& identity) {
  struct stat status {};
  if (fstat(Descriptor(handle), &status) != 0) {
    return posix::DosCodeForErrno(errno, posix::Call::Other);
  }
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.written =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return 0;
}

}  // namespace platform::host
