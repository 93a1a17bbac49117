#include <cerrno>
#include <utility>

#include "platform/dos_codes.h"
#include "platform/posix/posix.h"

namespace platform::posix {

namespace {

// DOS has no finer words for these; the checker only ever shows the number.
constexpr std::pair<int, int> ErrnoToDos[] = {
    {ENOENT, FileNotFound},  {ENOTDIR, PathNotFound},    {ENAMETOOLONG, PathNotFound},
    {ELOOP, PathNotFound},   {EMFILE, TooManyOpenFiles}, {ENFILE, TooManyOpenFiles},
    {EACCES, AccessDenied},  {EPERM, AccessDenied},      {EISDIR, AccessDenied},
    {EROFS, AccessDenied},   {ETXTBSY, AccessDenied},    {EBUSY, AccessDenied},
    {EBADF, InvalidHandle},  {ENOMEM, NotEnoughMemory},  {ENXIO, DriveNotReady},
    {ENODEV, DriveNotReady}, {ENOMEDIUM, DriveNotReady},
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
