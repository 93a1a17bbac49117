// Where the checker on Linux deliberately behaves otherwise than a DOS runtime would.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

using Changes = E2e;

// A runtime that cut the name at 79 or 255 characters would open the decoy, which is protected,
// and report the long name as passed.
TEST_F(Changes, LongNamesAreOpenedAndShownWhole) {
  for (const std::size_t cut : {std::size_t{79}, std::size_t{255}, std::size_t{1200}}) {
    std::string folder = Path(std::to_string(cut));
    mkdir(folder.c_str(), 0755);
    while (folder.size() + 60 < cut) {
      folder += "/" + std::string(40, 'd');
      mkdir(folder.c_str(), 0755);
    }
    const std::string decoy = folder + "/" + std::string(cut - folder.size() - 1, 'x');
    ASSERT_TRUE(WriteProtected(decoy, ProtectableContent(100, 5)));
    const std::string longer = decoy + "-longer";
    const RunResult missing = Run({longer});
    EXPECT_EQ(missing.screen, Banner + NotFoundLine(longer)) << cut;
    EXPECT_EQ(missing.status, 2);
    ASSERT_TRUE(WriteProtected(longer, ProtectableContent(200, 6)));
    const RunResult found = Run({longer});
    EXPECT_EQ(found.screen, Banner + PassedLine(longer)) << cut;
    EXPECT_EQ(found.status, 0);
  }
}

// A sparse file just over 4 GiB: 32-bit sizes or positions would stop short or wrap.
TEST_F(Changes, FilesOverFourGibibytesAreReadToTheLastByte) {
  if (UnderWrapper()) GTEST_SKIP() << "4 GiB under valgrind would take an hour";
  const std::string path = Path("big.img");
  const std::uint32_t stamp = WriteSparseProtected(path, FourGibibytes, 10);
  ASSERT_NE(stamp, 0U);
  const RunResult run = Run({path});
  EXPECT_EQ(run.screen, Banner + PassedLine(path));
  EXPECT_EQ(run.status, 0);
  // The last byte counts.
  ASSERT_TRUE(truncate(path.c_str(), static_cast<off_t>(FourGibibytes + 9)) == 0);
  ASSERT_TRUE(SetStamp(path, stamp));
  EXPECT_EQ(Run({path}).status, 3);
}

// Root may open anything for writing, so the child runs unprivileged there.
TEST_F(Changes, AReadOnlyFileIsCheckedAndLeftAsItWas) {
  const std::string path = Protected("readonly.bin", 70000);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const FileState before = StateOf(path);
  RunOptions options;
  options.as_nobody = true;
  const RunResult run = Run({path}, options);
  EXPECT_EQ(run.screen, Banner + PassedLine(path));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateOf(path), before);
}

// Nothing but a regular file opens, and nothing waits: a FIFO without a writer would block an
// open or a read forever.
TEST_F(Changes, WhatIsNoRegularFileIsNotFoundAtOnce) {
  mkfifo(Path("fifo").c_str(), 0644);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("sock");
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path : {Path("fifo"), socket_path, dir_, std::string("/dev/null"),
                                  std::string("/dev/zero"), std::string("/dev/tty")}) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult run = Run({path});
    EXPECT_EQ(run.screen, Banner + NotFoundLine(path));
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  close(sock);
}

// An open would release a writer waiting for the FIFO's reader, and its write would then meet
// no reader at all. The type is asked first: the writer waits on for the reader it meant.
TEST_F(Changes, AFifoIsNeverOpened) {
  const std::string fifo = Path("fifo");
  const pid_t writer = StartWaitingWriter(fifo);
  ASSERT_GT(writer, 0);
  const RunResult run = Run({fifo});
  EXPECT_EQ(run.screen, Banner + NotFoundLine(fifo));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(WriterStillWaited(writer, fifo)) << "the check released the writer";
}

// The kernel applies ".." to what a symbolic link leads to: evil/../game.exe opens
// other/game.exe, and the result line must name that file, not the game.exe beside evil.
TEST_F(Changes, TheShownPathNamesTheFileOpenedThroughALink) {
  ASSERT_EQ(mkdir(Path("other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("other/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("other/sub", Path("evil").c_str()), 0);
  const std::string opened = Protected("other/game.exe", 300, 1);
  ASSERT_TRUE(WriteFile(Path("game.exe"), "modified, and not the file checked"));
  RunOptions options;
  options.cwd = dir_;
  const RunResult run = Run({"evil/../game.exe"}, options);
  EXPECT_EQ(run.screen, Banner + PassedLine(opened));
  EXPECT_EQ(run.status, 0);
}

// A name may hold controls a terminal acts on; the terminal must see '?' instead. Those of code
// 1 to 32 would split the argument, so they arrive through the working directory.
TEST_F(Changes, ControlsInTheShownPathBecomeQuestionMarks) {
  const std::string folder = Path("a\x1b]0;owned\x07\x1b[2J\tcaf\xc3\xa9");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string name =
      "del\x7f-c1\x9b"
      "31m-utf8c1\xc2\x9b"
      "31m";
  ASSERT_TRUE(WriteProtected(folder + "/" + name, ProtectableContent(64, 9)));
  RunOptions options;
  options.cwd = folder;
  const RunResult run = Run({name}, options);
  const std::string shown = Path("a?]0;owned??[2J?caf\xc3\xa9") + "/del?-c1?31m-utf8c1?31m";
  EXPECT_EQ(run.screen, Banner + PassedLine(shown));
  EXPECT_EQ(run.status, 0);
}

// Ctrl-C is taken at the next console write or before the next block, whichever comes first:
// "^C", status 255, and no result line.
TEST_F(Changes, CtrlCStopsTheCheck) {
  const std::string path = Protected("long.bin", 4 * 65535);
  const RunResult in_loop = RunWithFaults(path, "read:2:sigint");
  EXPECT_EQ(in_loop.screen, Banner + "^C\r\n");
  EXPECT_EQ(in_loop.out, "");
  EXPECT_EQ(in_loop.status, 255);
  EXPECT_EQ(Trace(), "read 65535\nread 65535\n");

  std::remove(Path("trace").c_str());
  const RunResult at_write = RunWithFaults(path, "write:1:sigint");
  EXPECT_EQ(at_write.screen, Banner.substr(0, Banner.find('\n') + 1) + "^C\r\n");
  EXPECT_EQ(at_write.status, 255);
  EXPECT_EQ(Trace(), "");

  // And typed by the user on the terminal, during the check of a 16 GiB hole.
  const std::string big = Path("big.img");
  ASSERT_TRUE(WriteFile(big, ""));
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(4 * FourGibibytes)), 0);
  RunOptions options;
  options.keys = "\x03";
  options.type_after = Banner;
  const RunResult typed = Run({big}, options);
  EXPECT_EQ(typed.screen, Banner + "^C\r\n");
  EXPECT_EQ(typed.status, 255);
}

// A terminal that echoes controls has shown "^C" for the key already; the program adds only the
// line end. A break the terminal did not echo (ECHOCTL or ECHO off, or a signal raised by a
// process rather than the key) is shown by the program.
TEST_F(Changes, CtrlCIsShownOnceWhateverTheTerminalEchoes) {
  const std::string big = Path("big.img");  // a hole of 16 GiB: seconds to read
  ASSERT_TRUE(WriteFile(big, ""));
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(4 * FourGibibytes)), 0);
  struct EchoCase {
    unsigned modes;
    const char* shown;  // after the banner
  };
  const EchoCase cases[] = {
      {ECHO | ECHOCTL, "^C\r\n"},
      {ECHO, "\x03^C\r\n"},  // the key echoed as it is
      {ECHOCTL, "^C\r\n"},
      {0, "^C\r\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.keys = "\x03";
    options.type_after = Banner;
    options.echo_modes = c.modes;
    const RunResult typed = Run({big}, options);
    EXPECT_EQ(typed.screen, Banner + c.shown) << c.modes;
    EXPECT_EQ(typed.status, 255);
  }
  const std::string path = Protected("long.bin", 4 * 65535);
  RunOptions options;
  options.echo_modes = ECHO | ECHOCTL;
  const RunResult raised = RunWithFaults(path, "read:2:sigint", options);
  EXPECT_EQ(raised.screen, Banner + "^C\r\n");
  EXPECT_EQ(raised.status, 255);
}

}  // namespace
}  // namespace zoziri_test
