// Folders and processors on POSIX, for zoziri-scan: folders opened relative to the one above
// (openat(2)), so that no path grows with the depth, readdir(3) with the type it reports,
// fstatat(2) where it reports none, and the processors this process may run on.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/posix/posix.h"
#include "platform/system.h"

namespace platform::host {

namespace {

EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Folder;
  if (S_ISLNK(mode)) return EntryType::Link;
  if (S_ISFIFO(mode)) return EntryType::Fifo;
  if (S_ISSOCK(mode)) return EntryType::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryType::Device;
  return EntryType::Other;
}

// The type readdir gives, or lstat's where the file system gives none.
EntryType TypeOfEntry(DIR* folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Folder;
    case DT_LNK:
      return EntryType::Link;
    case DT_FIFO:
      return EntryType::Fifo;
    case DT_SOCK:
      return EntryType::Socket;
    case DT_CHR:
    case DT_BLK:
      return EntryType::Device;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat status {};
  if (fstatat(dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryType::Other;  // gone since it was listed: nothing to open
  }
  return TypeOfMode(status.st_mode);
}

struct FolderCloser {
  void operator()(DIR* folder) const { (void)closedir(folder); }
};

constexpr off_t SmallFile = off_t{1} << 18;

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

void SetType(const struct stat& status, EntryType& type, FileIdentity& identity) {
  type = TypeOfMode(status.st_mode);
  identity = {};
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  if (S_ISREG(status.st_mode)) identity.size = static_cast<std::uint64_t>(status.st_size);
}

void SetState(const struct stat& status, FileIdentity& identity, bool& stamped,
              std::uint32_t& stamp) {
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.written =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  // As QueryStamp reads it, from the same answer.
  std::tm local{};
  stamped = localtime_r(&status.st_mtime, &local) != nullptr;
  if (stamped) stamp = posix::PackDosStamp(local);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int OpenFolder(const Folder* at, const std::string& name, bool follow, Folder& folder,
               FileIdentity& identity) {
  const int from = at != nullptr ? Descriptor(at->handle) : AT_FDCWD;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  const int fd = openat(from, name.c_str(), flags);
  if (fd < 0) return posix::DosCodeForErrno(errno == ELOOP ? ENOTDIR : errno, posix::Call::Other);
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    (void)close(fd);
    return posix::DosCodeForErrno(error, posix::Call::Other);
  }
  identity = {};
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  folder.handle = fd;
  folder.path = at != nullptr ? at->path + "/" + name : name;
  return 0;
}

void CloseFolder(Folder& folder) {
  if (folder.handle != NoHandle) (void)close(Descriptor(folder.handle));
  folder.handle = NoHandle;
}

int ListFolder(const Folder& folder, FolderVisitor visit, void* context) {
  // The listing reads through a descriptor of its own, so that the folder's stays free for the
  // openat calls of the walk below it.
  const int fd = openat(Descriptor(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix::DosCodeForErrno(errno, posix::Call::Other);
  const std::unique_ptr<DIR, FolderCloser> listing(fdopendir(fd));
  if (listing == nullptr) {
    const int error = errno;
    (void)close(fd);
    return posix::DosCodeForErrno(error, posix::Call::Other);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      return errno == 0 ? 0 : posix::DosCodeForErrno(errno, posix::Call::Read);
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    if (!visit(context, entry->d_name, TypeOfEntry(listing.get(), *entry))) return 0;
  }
}

int QueryType(const std::string& name, bool follow, EntryType& type, FileIdentity& identity) {
  struct stat status {};
  const int answer = follow ? stat(name.c_str(), &status) : lstat(name.c_str(), &status);
  if (answer != 0) return posix::DosCodeForErrno(errno, posix::Call::Other);
  SetType(status, type, identity);
  return 0;
}

int QueryTypeIn(const Folder& folder, const std::string& name, bool follow, EntryType& type,
                FileIdentity& identity) {
  struct stat status {};
  if (fstatat(Descriptor(folder.handle), name.c_str(), &status, follow ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    return posix::DosCodeForErrno(errno, posix::Call::Other);
  }
  SetType(status, type, identity);
  return 0;
}

int OpenForReadingIn(const Folder& folder, const std::string& name, std::intptr_t& handle,
                     FileState& state) {
  // The listing told a regular file; what was opened is asked again, for a file swapped in
  // between, in the one fstat that gives its identity and stamp too. O_NONBLOCK keeps the open
  // from waiting for a writer should a FIFO have been put under the name since.
  const int fd =
      openat(Descriptor(folder.handle), name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posix::DosCodeForErrno(errno, posix::Call::Other);
  struct stat status {};
  const int error = fstat(fd, &status) == 0 ? 0 : errno;
  if (error != 0 || !S_ISREG(status.st_mode)) {
    (void)close(fd);
    return error != 0 ? posix::DosCodeForErrno(error, posix::Call::Other) : AccessDenied;
  }
  // A hint worth its call only for a file of more than one block.
  if (status.st_size > SmallFile) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  SetState(status, state.identity, state.stamped, state.stamp);
  handle = fd;
  return 0;
}

int ReadList(const std::string& name, std::string& text) {
  const bool standard_input = name == "-";
  const int fd = standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::DosCodeForErrno(errno, posix::Call::Other);
  int answer = 0;
  char block[65536];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) answer = posix::DosCodeForErrno(errno, posix::Call::Read);
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  if (!standard_input) (void)close(fd);
  return answer;
}

int QueryState(std::intptr_t handle, FileIdentity& identity, bool& stamped, std::uint32_t& stamp) {
  struct stat status {};
  if (fstat(Descriptor(handle), &status) != 0) {
    return posix::DosCodeForErrno(errno, posix::Call::Other);
  }
  SetState(status, identity, stamped, stamp);
  return 0;
}

int DuplicateFile(std::intptr_t handle, std::intptr_t& copy) {
  const int fd = dup(Descriptor(handle));  // the program runs nothing else: no close-on-exec
  if (fd < 0) return posix::DosCodeForErrno(errno, posix::Call::Other);
  copy = fd;
  return 0;
}

std::size_t LongestPath() { return PATH_MAX - 1; }  // PATH_MAX counts the terminating NUL

unsigned ProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

}  // namespace platform::host
