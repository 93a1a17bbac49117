#include <gtest/gtest.h>

#include <cerrno>

#include "platform/posix/posix.h"

namespace {

using platform::posix::Call;
using platform::posix::DosCodeForErrno;

// One row for each kind of answer DOS gives, chosen for what a user meets: the code must not
// depend on which call failed.
TEST(DosCodeForErrno, GivesTheDosCodeOfWhatWentWrong) {
  struct Case {
    int error;
    int code;
    const char* why;
  };
  const Case cases[] = {
      {ENOENT, 2, "the file is not there: file not found"},
      {ENOTDIR, 3, "a file stands where a folder of the path should: path not found"},
      {ELOOP, 3, "symbolic links that never end lead nowhere: path not found"},
      {EMFILE, 4, "no descriptor is left: too many open files"},
      {EISDIR, 5, "a folder opened as a file: access denied, as DOS says of a folder"},
      {ENOMEDIUM, 152, "the removable medium is gone: drive not ready"},
      {EOVERFLOW, 162, "DOS has no word for it: general failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosCodeForErrno(c.error, Call::Other), c.code) << c.why;
    EXPECT_EQ(DosCodeForErrno(c.error, Call::Read), c.code) << c.why;
  }
}

TEST(DosCodeForErrno, IoErrorIsAReadFaultOnlyDuringARead) {
  EXPECT_EQ(DosCodeForErrno(EIO, Call::Read), 161);
  EXPECT_EQ(DosCodeForErrno(EIO, Call::Other), 162);
}

}  // namespace
