#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform::posix {

namespace {

constexpr int AccessDenied = 5;

// DOS has no finer words for these; the checker only ever shows the number.
constexpr std::pair<int, int> ErrnoToDos[] = {
    {ENOENT, 2},
    {ENOTDIR, 3},
    {ENAMETOOLONG, 3},
    {ELOOP, 3},
    {EMFILE, 4},
    {ENFILE, 4},
    {EACCES, AccessDenied},
    {EPERM, AccessDenied},
    {EISDIR, AccessDenied},
    {EROFS, AccessDenied},
    {ETXTBSY, AccessDenied},
    {EBUSY, AccessDenied},
    {EBADF, 6},
    {ENOMEM, 8},
    {ENXIO, DriveNotReady},
    {ENODEV, DriveNotReady},
    {ENOMEDIUM, DriveNotReady},
};

}  // namespace

int DosCodeForErrno(int error, Call call) {
  if (error == EIO) return call == Call::Read ? ReadFault : GeneralFailure;
  for (const auto& [from, to] : ErrnoToDos) {
    if (from == error) return to;
  }
  return GeneralFailure;
}

}  // namespace platform::posix
