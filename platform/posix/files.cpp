#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/system.h"

namespace platform {

namespace {

constexpr int AccessDenied = 5;

bool IsOpen(const FileRecord& file) { return file.handle >= 0; }
int Descriptor(const FileRecord& file) { return static_cast<int>(file.handle); }

// Answers the errno, or 0.
int StatOf(const FileRecord& file, struct stat& status) {
  return fstat(Descriptor(file), &status) == 0 ? 0 : errno;
}

// Why an open failed, as DOS would say it: a missing file is 2, but a name whose directory is
// missing is 3, path not found, which Linux reports as ENOENT too.
int OpenFailure(int error, const std::string& name) {
  if (error == ENOENT) {
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return 3;
  }
  return posix::DosCodeForErrno(error, posix::Call::Other);
}

}  // namespace

void Bind(FileRecord& file, std::string_view name) {
  // The whole name: cut short, it could open another file and report it under this one.
  file.name.assign(name);
  file.handle = -1;
}

[[gnu::noinline]] void OpenExisting(FileRecord& file, std::uint32_t record_size) {
  const void* site = __builtin_return_address(0);
  // Read access only: a read-only file is checked rather than reported missing, and the checker
  // can never change the file or its stamp. O_NONBLOCK keeps a FIFO's open from waiting for a
  // writer; such a file is refused just below in any case.
  const int handle = open(file.name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return Fail(OpenFailure(errno, file.name), site);
  struct stat status {};
  const int error = fstat(handle, &status) == 0 ? 0 : errno;
  if (error != 0 || !S_ISREG(status.st_mode)) {
    close(handle);
    return Fail(error != 0 ? posix::DosCodeForErrno(error, posix::Call::Other) : AccessDenied,
                site);
  }
  (void)posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; the read is the same without
  file.handle = handle;
  file.offset = 0;
  file.known_size = -1;
  file.record_size = record_size == 0 ? 1 : record_size;
}

[[gnu::noinline]] void Close(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  const int handle = Descriptor(file);
  file.handle = -1;  // closed whatever close answers: retrying a failed close is never safe
  if (close(handle) != 0) Fail(posix::DosCodeForErrno(errno, posix::Call::Other), site);
}

namespace {

// Position and size answer 0 after a failure that checking left pending.
std::int64_t PositionOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  // Only ReadBlock moves this descriptor's offset, so counting what it read answers exactly what
  // lseek would, without a system call per block.
  return file.offset / file.record_size;
}

std::int64_t SizeOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  // Asked of the file once between two reads: the check's two questions at a block boundary (is
  // there more, and how much) come back to back, and a change between them could not be told
  // from one a moment later. A file that grows or shrinks is still seen at the next block, and
  // a system call per block is saved.
  if (file.known_size < 0) {
    struct stat status {};
    if (const int error = StatOf(file, status)) {
      Fail(posix::DosCodeForErrno(error, posix::Call::Other), site);
      return 0;
    }
    file.known_size = status.st_size;
  }
  return file.known_size / file.record_size;
}

}  // namespace

[[gnu::noinline]] std::int64_t FilePos(FileRecord& file) {
  return PositionOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] std::int64_t FileSize(FileRecord& file) {
  return SizeOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] bool Eof(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  return PositionOf(file, site) >= SizeOf(file, site);
}

[[gnu::noinline]] void ReadBlock(FileRecord& file, void* buffer, std::size_t count) {
  const void* site = __builtin_return_address(0);
  if (count == 0) return;
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  // Ctrl-C is honoured before each block, so a long check can be stopped.
  HonourBreak();
  file.known_size = -1;
  auto* into = static_cast<char*>(buffer);
  std::size_t wanted = count * file.record_size;
  while (wanted > 0) {
    const ssize_t got = read(Descriptor(file), into, wanted);
    if (got < 0) {
      if (errno == EINTR) {
        HonourBreak();
        continue;
      }
      return Fail(posix::DosCodeForErrno(errno, posix::Call::Read), site);
    }
    if (got == 0) return Fail(ReadPastEnd, site);
    into += got;
    file.offset += got;
    wanted -= static_cast<std::size_t>(got);
  }
}

std::uint32_t GetFileStamp(const FileRecord& file) {
  struct stat status {};
  if (!IsOpen(file) || StatOf(file, status) != 0) return 0;
  std::tm local{};
  if (localtime_r(&status.st_mtime, &local) == nullptr) return 0;
  return posix::PackDosStamp(local);
}

}  // namespace platform
