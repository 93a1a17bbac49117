// The four outcomes a user sees, byte for byte, and the block loop behind them.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

using Outcomes = E2e;

TEST_F(Outcomes, WrongArgumentCountGivesTheUsageText) {
  const std::string good = Protected("good.bin", 100);
  const std::vector<std::vector<std::string>> cases = {
      {}, {good, good}, {good + " " + good}, {"a b"}, {"", "", ""},
  };
  for (const auto& args : cases) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.screen, Banner + UsageLine);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(Outcomes, EmptyArgumentsAddNoArgument) {
  const std::string good = Protected("good.bin", 100);
  const RunResult run = Run({"", good, ""});
  EXPECT_EQ(run.screen, Banner + PassedLine(good));
  EXPECT_EQ(run.status, 0);
}

TEST_F(Outcomes, WhatCannotBeOpenedIsNotFound) {
  mkdir(Path("folder").c_str(), 0755);
  for (const std::string name : {"missing.bin", "nodir/missing.bin", "folder", "folder/"}) {
    const RunResult run = Run({Path(name)});
    EXPECT_EQ(run.screen, Banner + NotFoundLine(Path(name))) << name;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  }
}

// Sizes at the block boundaries, with the reads each must make: every block but the last is
// 65535 bytes, and an empty file is read with no call at all.
TEST_F(Outcomes, ProtectedFilesPassAtEveryBlockBoundary) {
  struct BlockCase {
    std::size_t size;
    std::string reads;
  };
  const BlockCase cases[] = {
      {5, "read 5\n"},
      {65535, "read 65535\n"},
      {65536, "read 65535\nread 1\n"},
      {3 * 65535 + 10, "read 65535\nread 65535\nread 65535\nread 10\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Protected("f" + std::to_string(c.size), c.size, 7);
    const FileState before = StateOf(path);
    std::remove(Path("trace").c_str());
    const RunResult run = RunWithFaults(path, "");
    EXPECT_EQ(run.screen, Banner + PassedLine(path)) << c.size;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    // The probe reads nothing; the check reads the blocks, front to back, once.
    EXPECT_EQ(Trace(), c.reads) << c.size;
    EXPECT_EQ(StateOf(path), before);
  }
}

// The register of nothing is 0xFFFFFFFF, which as a date is month 15: no mtime can hold it.
TEST_F(Outcomes, AnEmptyFileIsReadWithoutACallAndIsModified) {
  EXPECT_FALSE(IsRepresentable(0xFFFFFFFF));
  const std::string path = Path("empty");
  ASSERT_TRUE(WriteFile(path, ""));
  const RunResult run = RunWithFaults(path, "");
  EXPECT_EQ(run.screen, Banner + ModifiedLine(path));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(Trace(), "");
}

// Content whose register is 0, which any content becomes with four bytes more, under an mtime
// localtime_r cannot turn into a date: no stand-in stamp may match it.
TEST_F(Outcomes, AStampThatCannotBeHadMatchesNoRegister) {
  // tmpfs keeps an mtime that far out; disk file systems clamp it.
  std::string folder = "/dev/shm/zoziri-stamp-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
  chmod(folder.c_str(), 0755);
  const std::string path = folder + "/far.bin";
  const std::string content = ContentWithRegister(100, 0, 1);
  ASSERT_EQ(RegisterOf(content), 0U);
  ASSERT_TRUE(WriteFile(path, content));
  constexpr std::time_t Far = 100000000000000000;  // some three billion years on
  const timespec times[2] = {{Far, 0}, {Far, 0}};
  struct stat status {};
  const bool held = utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 &&
                    stat(path.c_str(), &status) == 0 && status.st_mtime == Far;
  const RunResult run = Run({path});
  std::filesystem::remove_all(folder);
  if (!held) GTEST_SKIP() << "the file system cannot hold the time";
  EXPECT_EQ(run.screen, Banner + ModifiedLine(path));
  EXPECT_EQ(run.status, 3);
}

TEST_F(Outcomes, OneChangedByteIsModified) {
  const std::size_t size = 3 * 65535 + 10;
  for (const std::size_t at : {std::size_t{0}, std::size_t{65535}, size - 1}) {
    std::string content = ProtectableContent(size, 3);
    const std::string path = Path("changed");
    ASSERT_TRUE(WriteProtected(path, content));
    const std::uint32_t stamp = RegisterOf(content);
    content[at] = static_cast<char>(content[at] ^ 0x01);
    ASSERT_TRUE(WriteFile(path, content));
    ASSERT_TRUE(SetStamp(path, stamp));  // the old stamp on the changed content
    const RunResult run = Run({path});
    EXPECT_EQ(run.screen, Banner + ModifiedLine(path)) << at;
    EXPECT_EQ(run.status, 3);
  }
}

// A stamp that differs in the time word alone (two seconds later) or in the date word alone (a
// day later) does not match.
TEST_F(Outcomes, AChangedStampIsModified) {
  std::uint32_t seed = 11;
  std::string content;
  std::uint32_t reg = 0;
  do {
    content = ProtectableContent(1000, ++seed);
    reg = RegisterOf(content);
  } while (!IsRepresentable(reg + 1) || !IsRepresentable(reg + 0x10000));
  const std::string path = Path("restamped");
  ASSERT_TRUE(WriteProtected(path, content));
  for (const std::uint32_t stamp : {reg + 1, reg + 0x10000}) {
    ASSERT_TRUE(SetStamp(path, stamp));
    const RunResult run = Run({path});
    EXPECT_EQ(run.screen, Banner + ModifiedLine(path));
    EXPECT_EQ(run.status, 3);
  }
  ASSERT_TRUE(SetStamp(path, reg));
  EXPECT_EQ(Run({path}).status, 0);
}

TEST_F(Outcomes, ARelativeNameIsShownAsItsFullPath) {
  mkdir(Path("games").c_str(), 0755);
  const std::string path = Protected("games/game.exe", 300);
  RunOptions options;
  options.cwd = Path("games");
  const RunResult run = Run({"./../games/./game.exe"}, options);
  EXPECT_EQ(run.screen, Banner + PassedLine(path));
  EXPECT_EQ(run.status, 0);
}

TEST_F(Outcomes, WithoutATerminalTheTextGoesToStandardOutput) {
  const std::string path = Protected("cron.bin", 70000);
  RunOptions options;
  options.terminal = Terminal::None;
  const RunResult run = Run({path}, options);
  EXPECT_EQ(run.out, Banner + PassedLine(path));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace zoziri_test
