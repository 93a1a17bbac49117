#include <gtest/gtest.h>

#include <cerrno>

#include "platform/posix/posix.h"

namespace {

using platform::posix::Call;
using platform::posix::DosCodeForErrno;

TEST(DosCodeForErrno, MapsEachErrnoToItsDosCode) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {ELOOP, 3},       {EMFILE, 4},
      {ENFILE, 4},   {EACCES, 5},      {EPERM, 5},        {EISDIR, 5},      {EROFS, 5},
      {ETXTBSY, 5},  {EBUSY, 5},       {EBADF, 6},        {ENOMEM, 8},      {ENXIO, 152},
      {ENODEV, 152}, {ENOMEDIUM, 152}, {EINVAL, 162},     {EOVERFLOW, 162}, {ESTALE, 162},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(DosCodeForErrno(error, Call::Other), code) << "errno " << error;
    EXPECT_EQ(DosCodeForErrno(error, Call::Read), code) << "errno " << error;
  }
}

TEST(DosCodeForErrno, IoErrorIsAReadFaultOnlyDuringARead) {
  EXPECT_EQ(DosCodeForErrno(EIO, Call::Read), 161);
  EXPECT_EQ(DosCodeForErrno(EIO, Call::Other), 162);
}

}  // namespace
