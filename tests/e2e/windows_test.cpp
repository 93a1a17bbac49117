// zoziri.exe under Wine, run as a user does. Without a console its text comes on standard
// output; with one (a terminal on a standard stream), Wine draws the console on the terminal
// with cursor moves, and the screen is read back as lines.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

// Wine takes the local time from TZ; UTC keeps the stamps the same on both sides.
constexpr const char* WindowsZone = "UTC0";

// Turns what Wine drew on the terminal back into lines: CR, LF, cursor forward (CSI n C) and
// erase to the end of the line (CSI K) are obeyed, every other control sequence is dropped.
std::string RenderScreen(const std::string& drawn) {
  std::string screen;
  std::string line;
  std::size_t column = 0;
  for (std::size_t at = 0; at < drawn.size(); ++at) {
    const char c = drawn[at];
    if (c == '\x1b' && at + 1 < drawn.size() && drawn[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < drawn.size() && (drawn[end] < '@' || drawn[end] > '~')) ++end;
      if (end == drawn.size()) break;
      const std::string parameter = drawn.substr(at + 2, end - at - 2);
      if (drawn[end] == 'C') column += parameter.empty() ? 1 : std::stoul(parameter);
      if (drawn[end] == 'K') line.resize(std::min(line.size(), column));
      at = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen += line + "\r\n";
      line.clear();
      column = 0;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return screen + line;
}

// A host path as zoziri.exe shows it: Wine's drive Z: is the root, letters upper-cased.
std::string Shown(const std::string& path) {
  std::string shown = "Z:" + path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return shown;
}

class Windows : public E2e {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("ZOZIRI_WINDOWS_EXE");
    if (exe == nullptr) GTEST_SKIP() << "ZOZIRI_WINDOWS_EXE names no zoziri.exe";
    exe_ = exe;
    E2e::SetUp();
    setenv("TZ", WindowsZone, 1);
    tzset();
  }

  RunResult RunExe(std::vector<std::string> args, Terminal terminal = Terminal::None,
                   std::string cwd = {}, RunOptions options = {}) {
    return RunProgram(exe_, std::move(args), terminal, std::move(cwd), std::move(options));
  }

  // `program` under Wine: zoziri.exe, or a test copy of it.
  static RunResult RunProgram(const std::string& program, std::vector<std::string> args,
                              Terminal terminal, std::string cwd, RunOptions options) {
    options.command = {"/usr/lib/wine/wine64", program};
    options.args = std::move(args);
    options.terminal = terminal;
    options.cwd = std::move(cwd);
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "LC_ALL", "HOME", "PATH", "TERM"}) {
      if (const char* value = std::getenv(name)) options.env.emplace_back(name, value);
    }
    options.env.emplace_back("TZ", WindowsZone);
    return RunZoziri(options);
  }

  std::string exe_;
};

TEST_F(Windows, WrongArgumentCountGivesTheUsageText) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"a b"}}) {
    const RunResult run = RunExe(args);
    EXPECT_EQ(run.out, Banner + UsageLine);
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(Windows, WhatIsNoDiskFileIsNotFound) {
  mkdir(Path("folder").c_str(), 0755);
  for (const std::string name : {"missing.bin", "folder", "NUL"}) {
    const RunResult run = RunExe({name}, Terminal::None, dir_);
    EXPECT_EQ(run.out, Banner + NotFoundLine(Shown(Path(name)))) << name;
    EXPECT_EQ(run.status, 2);
  }
}

TEST_F(Windows, ProtectedFilesPassAndChangedOnesAreModified) {
  for (const std::size_t size : {5U, 65535U, 65536U, 3U * 65535U + 10U}) {
    const std::string path = Protected("f" + std::to_string(size), size, 7);
    const RunResult run = RunExe({path});
    EXPECT_EQ(run.out, Banner + PassedLine(Shown(path))) << size;
    EXPECT_EQ(run.status, 0);
  }
  std::string content = ProtectableContent(70000, 3);
  const std::string path = Path("changed");
  ASSERT_TRUE(WriteProtected(path, content));
  content[65535] = static_cast<char>(content[65535] ^ 1);
  ASSERT_TRUE(WriteFile(path, content));
  ASSERT_TRUE(SetStamp(path, RegisterOf(ProtectableContent(70000, 3))));
  const RunResult run = RunExe({path});
  EXPECT_EQ(run.out, Banner + ModifiedLine(Shown(path)));
  EXPECT_EQ(run.status, 3);

  // The right content under a stamp two seconds off, and the empty file, whose register no
  // stamp can hold.
  const std::string restamped = Protected("restamped", 1000, 4);
  std::uint32_t other = RegisterOf(ReadAll(restamped)) ^ 1U;
  if (!IsRepresentable(other)) other ^= 3U;
  ASSERT_TRUE(SetStamp(restamped, other));
  EXPECT_EQ(RunExe({restamped}).status, 3);
  ASSERT_TRUE(WriteFile(Path("empty"), ""));
  EXPECT_EQ(RunExe({Path("empty")}).out, Banner + ModifiedLine(Shown(Path("empty"))));
}

// zoziri-scan.exe walks a folder named the Windows way and the image in it; each line's path is
// one zoziri.exe takes, with the same answer.
TEST_F(Windows, ScanWalksAFolderAndAnImageAsZoziriReadsThem) {
  const char* scan = std::getenv("ZOZIRI_WINDOWS_SCAN_EXE");
  if (scan == nullptr) GTEST_SKIP() << "ZOZIRI_WINDOWS_SCAN_EXE names no zoziri-scan.exe";
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  Protected("tree/good.exe", 3000, 1);
  MakeFloppy(dir_, "tree/disk1.ima");
  std::string tree = "Z:" + Path("tree");
  for (char& c : tree) c = c == '/' ? '\\' : c;
  const RunResult run = RunProgram(scan, {"-j", "2", tree}, Terminal::None, {}, {});
  // The image is entered, so it makes no line of its own.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"passed", "\\disk1.ima/GAMES/GAME.EXE"},
      {"modified", "\\disk1.ima/GAMES/CHANGED.EXE"},
      {"passed", "\\disk1.ima/TheLongSaga.data"},
      {"passed", "\\good.exe"},
  };
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t at = 0;
  while (at < run.out.size()) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    const std::string path = line.substr(11, line.find("   ", 11) - 11);
    lines.emplace_back(line.substr(0, line.find(' ')), path.substr(tree.size()));
    const int status = RunExe({path}).status;
    EXPECT_EQ(lines.back().first, status == 0   ? "passed"
                                  : status == 3 ? "modified"
                                                : "unreadable")
        << path;
  }
  EXPECT_EQ(lines, expected) << run.out;
  EXPECT_EQ(run.status, 3);
}

// zoziri-scan.exe's other forms under Wine: JSON lines whose host_file is the image's Windows
// path, -q, a name of non-ASCII letters, a ZIP entered, and a closed pipe (which Wine answers
// with ERROR_PIPE_NOT_CONNECTED) ending the scan with status 2 and no complaint.
TEST_F(Windows, ScanFormsJsonQuietNamesAndAClosedPipe) {
  const char* scan = std::getenv("ZOZIRI_WINDOWS_SCAN_EXE");
  if (scan == nullptr) GTEST_SKIP() << "ZOZIRI_WINDOWS_SCAN_EXE names no zoziri-scan.exe";
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  Protected("tree/\xc3\xa9t\xc3\xa9.exe", 3000, 1);
  MakeFloppy(dir_, "tree/disk1.ima");
  RunIn(dir_, "cd tree && cp disk1.ima inner.ima && zip -q -0 games.zip inner.ima && rm inner.ima");
  std::string tree = "Z:" + Path("tree");
  for (char& c : tree) c = c == '/' ? '\\' : c;
  std::string escaped;
  for (const char c : tree) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);

  const RunResult json = RunProgram(scan, {"-j", "2", "--json", tree}, Terminal::None, {}, {});
  EXPECT_EQ(json.status, 3);
  // Each line whose path is `path` has `host_file` as its host file.
  const auto host_file_of = [&](const std::string& path) {
    const std::size_t line = json.out.find("{\"path\": \"" + escaped + path + "\"");
    if (line == std::string::npos) return std::string("(no line)");
    const std::string key = "\"host_file\": \"";
    const std::size_t from = json.out.find(key, line) + key.size();
    return json.out.substr(from, json.out.find('"', from) - from);
  };
  EXPECT_EQ(host_file_of("\\\\disk1.ima/GAMES/GAME.EXE"), escaped + "\\\\disk1.ima") << json.out;
  EXPECT_EQ(host_file_of("\\\\games.zip/inner.ima/GAMES/GAME.EXE"), escaped + "\\\\games.zip")
      << json.out;
  EXPECT_EQ(host_file_of("\\\\\xc3\xa9t\xc3\xa9.exe"), escaped + "\\\\\xc3\xa9t\xc3\xa9.exe")
      << json.out;
  EXPECT_NE(json.out.find("\\\\\xc3\xa9t\xc3\xa9.exe\", \"result\": \"passed\""),
            std::string::npos);

  const RunResult quiet = RunProgram(scan, {"-j", "2", "-q", tree}, Terminal::None, {}, {});
  EXPECT_EQ(quiet.status, 3);
  EXPECT_EQ(quiet.out.find("passed "), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find(tree + "\\disk1.ima/GAMES/CHANGED.EXE"), std::string::npos);
  EXPECT_NE(quiet.out.find(tree + "\\games.zip/inner.ima/GAMES/CHANGED.EXE"), std::string::npos);

  // Named on the command line, a file of unknown size is offered to the mount on a second
  // handle, and then checked through the first from its start.
  const std::string named_path = tree + "\\\xc3\xa9t\xc3\xa9.exe";
  const RunResult named = RunProgram(scan, {named_path}, Terminal::None, {}, {});
  EXPECT_EQ(named.out, "passed     " + named_path + "\n");
  EXPECT_EQ(named.status, 0);

  RunOptions options;
  options.stdout_to_closed_pipe = true;
  const RunResult closed = RunProgram(scan, {"-j", "2", tree}, Terminal::Pty, {}, options);
  EXPECT_EQ(closed.signal, 0);
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.screen.find("write failed"), std::string::npos) << closed.screen;
}

// Inside an image and an archive the stamp is as stored, so a TZ-free check passes a date no
// NTFS or FAT time could hold; the way goes on past the container as on Linux, through '\'.
TEST_F(Windows, MembersOfImagesAndArchivesPassWithTheirStampAsStored) {
  MakeFloppy(dir_, "disk1.ima");
  const std::string game = NoDateContent(100000, 8);
  MakeZip(dir_, "games.zip",
          ZipMember(dir_, "DOS/GAME.EXE", "game", game, RegisterOf(game), Deflated) +
              ZipMember(dir_, "DISK1.IMA", "disk1.ima", ReadAll(Path("disk1.ima")), 0, Stored));
  struct MemberCase {
    std::string name;
    int status;
  };
  const MemberCase cases[] = {
      {Path("disk1.ima") + "\\games\\game.exe", 0}, {Path("disk1.ima/GAMES/CHANGED.EXE"), 3},
      {Path("games.zip/DOS/GAME.EXE"), 0},          {Path("games.zip/DISK1.IMA/GAMES/GAME.EXE"), 0},
      {Path("games.zip/DOS/MISSING.EXE"), 2},
  };
  for (const auto& c : cases) {
    const RunResult run = RunExe({c.name});
    const std::string shown = Shown(c.name);
    const std::string line = c.status == 0   ? PassedLine(shown)
                             : c.status == 2 ? NotFoundLine(shown)
                                             : ModifiedLine(shown);
    EXPECT_EQ(run.out, Banner + line) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST_F(Windows, FilesOverFourGibibytesAreReadToTheLastByte) {
  const std::string path = Path("big.img");
  ASSERT_NE(WriteSparseProtected(path, FourGibibytes, 10), 0U);
  const RunResult run = RunExe({path});
  EXPECT_EQ(run.out, Banner + PassedLine(Shown(path)));
  EXPECT_EQ(run.status, 0);
}

// Windows names cannot hold codes 0 to 31, but DEL and the C1 controls (as UTF-8) they may: the
// console is shown '?' for each.
TEST_F(Windows, ControlsInTheShownPathBecomeQuestionMarks) {
  const std::string name =
      "del\x7f-c1\xc2\x9b"
      "31m-caf\xc3\xa9.exe";
  ASSERT_TRUE(WriteProtected(Path(name), ProtectableContent(64, 9)));
  const RunResult run = RunExe({name}, Terminal::None, dir_);
  EXPECT_EQ(run.out, Banner + PassedLine(Shown(dir_) + "\\DEL?-C1?31M-CAF\xc3\xa9.EXE"));
  EXPECT_EQ(run.status, 0);
}

TEST_F(Windows, RelativeAndLongNames) {
  mkdir(Path("games").c_str(), 0755);
  const std::string game = Protected("games/game.exe", 300);
  const RunResult relative = RunExe({".\\..\\games\\.\\game.exe"}, Terminal::None, Path("games"));
  EXPECT_EQ(relative.out, Banner + PassedLine(Shown(game)));
  EXPECT_EQ(relative.status, 0);

  // Past MAX_PATH the name goes through \\?\ and is shown whole.
  std::string folder = dir_;
  while (folder.size() < 300) {
    folder += "/" + std::string(50, 'd');
    mkdir(folder.c_str(), 0755);
  }
  const std::string path = folder + "/game.exe";
  ASSERT_TRUE(WriteProtected(path, ProtectableContent(100, 2)));
  const RunResult long_name = RunExe({path});
  EXPECT_EQ(long_name.out, Banner + PassedLine(Shown(path)));
  EXPECT_EQ(long_name.status, 0);
}

// \\.\ and \\?\ name the device namespace, whatever their length; only \\server\share is UNC.
TEST_F(Windows, DeviceNamespaceNamesOfAnyLengthAreOpened) {
  std::string folder = dir_;
  while (folder.size() < 300) {
    folder += "/" + std::string(50, 'd');
    mkdir(folder.c_str(), 0755);
  }
  const std::string path = folder + "/p1";
  ASSERT_TRUE(WriteProtected(path, ProtectableContent(100, 2)));
  const std::string shown = Shown(path);
  ASSERT_GT(shown.size() + 4, 259U);
  for (const std::string prefix : {"\\\\.\\", "\\\\?\\"}) {
    const RunResult run = RunExe({prefix + shown});
    EXPECT_EQ(run.out, Banner + PassedLine(prefix + shown)) << prefix;
    EXPECT_EQ(run.status, 0);
  }
}

// Ctrl-C typed on the console during a long check ends it: "^C", status 255, no result line.
TEST_F(Windows, CtrlCStopsTheCheck) {
  const std::string path = Path("big.img");  // a hole of 16 GiB: seconds to read
  ASSERT_TRUE(WriteFile(path, ""));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(4 * FourGibibytes)), 0);
  RunOptions options;
  options.keys = "\x03";
  options.type_after = "Checks files";
  const RunResult run = RunExe({path}, Terminal::Pty, {}, options);
  const std::string screen = RenderScreen(run.screen);
  EXPECT_EQ(run.status, 255) << screen;
  EXPECT_EQ(screen.substr(0, Banner.size()), Banner);
  EXPECT_EQ(screen.substr(screen.size() - 4), "^C\r\n");
  EXPECT_EQ(screen.find("passed"), std::string::npos);
}

// The test copy of zoziri.exe meets the failures a test asks for inside the check: the report on
// standard output (after the banner, as there is no console), its number as the status, and the
// file left as it was.
TEST_F(Windows, EachCheckedOperationReportsItsFailure) {
  const char* faulty = std::getenv("ZOZIRI_WINDOWS_FAULTS_EXE");
  if (faulty == nullptr) GTEST_SKIP() << "ZOZIRI_WINDOWS_FAULTS_EXE names no test copy";
  struct FaultCase {
    const char* faults;
    int code;
    const char* why;
  };
  const FaultCase cases[] = {
      {"close:1:unlink", 2, "the file is gone between the probe and the check"},
      {"close:1:rmdir", 3, "its folder is gone between the probe and the check"},
      {"open:2:5", 5, "the second open is refused"},
      {"open:2:4", 4, "no handle is free for the second open"},
      {"read:1:30", 161, "the first read fails (ERROR_READ_FAULT)"},
      {"read:2:21", 152, "a middle read finds the drive not ready"},
      {"read:4:23", 154, "the last read meets a CRC error"},
      {"read:2:truncate", 100, "the file is cut short while it is read"},
      {"close:2:31", 162, "the close after the check fails"},
  };
  mkdir(Path("sub").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    mkdir(Path("sub").c_str(), 0755);
    const std::string path = Protected("sub/blocks.bin", 3 * 65535 + 10);
    const FileState before = StateOf(path);
    RunOptions options;
    options.env = {{"ZZ_FAULT_PATH", path}, {"ZZ_FAULTS", c.faults}};
    const RunResult run = RunProgram(faulty, {path}, Terminal::None, {}, options);
    ASSERT_EQ(run.out.substr(0, Banner.size()), Banner);
    const Report report = ParseReport(run.out.substr(Banner.size()));
    ASSERT_TRUE(report.valid) << run.out;
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(run.status, c.code);
    if (c.code != 2 && c.code != 3 && c.code != 100) {
      EXPECT_EQ(StateOf(path), before);
    }
  }
}

// Without a console and with standard output unusable, the first write fails: status 160.
TEST_F(Windows, ALostStandardOutputIsAWriteFault) {
  const std::string path = Protected("game.exe", 100);
  for (const bool closed_pipe : {false, true}) {
    RunOptions options;
    options.close_stdout = !closed_pipe;
    options.stdout_to_closed_pipe = closed_pipe;
    const RunResult run = RunExe({path}, Terminal::None, {}, options);
    EXPECT_EQ(run.signal, 0) << closed_pipe;
    EXPECT_EQ(run.status, 160) << closed_pipe;
  }
}

// A FIFO of the host, which Windows cannot describe, is never opened: a writer waiting for its
// reader is not released to meet no reader at all.
TEST_F(Windows, AFifoIsNeverOpened) {
  const std::string fifo = Path("fifo");
  const pid_t writer = StartWaitingWriter(fifo);
  ASSERT_GT(writer, 0);
  const RunResult run = RunExe({fifo});
  EXPECT_EQ(run.out, Banner + NotFoundLine(Shown(fifo)));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(WriterStillWaited(writer, fifo)) << "the check released the writer";
}

// A last-write time before 1980 (1970, common in reproducible builds) is packed with its year
// wrapped modulo 128, as on Linux, rather than taken for no stamp: the register of its wrapped
// stamp passes, and a register of 0 does not.
TEST_F(Windows, AStampBefore1980WrapsItsYear) {
  constexpr std::uint32_t Epoch = 118U << 25 | 1U << 21 | 1U << 16;  // 1970-01-01 00:00:00
  const timespec times[2] = {{0, 0}, {0, 0}};
  struct StampCase {
    const char* name;
    std::uint32_t reg;
    bool passes;
  };
  for (const StampCase& c :
       {StampCase{"epoch.bin", Epoch, true}, StampCase{"zero.bin", 0, false}}) {
    const std::string path = Path(c.name);
    ASSERT_TRUE(WriteFile(path, ContentWithRegister(100, c.reg, 5)));
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const RunResult run = RunExe({path});
    EXPECT_EQ(run.out, Banner + (c.passes ? PassedLine(Shown(path)) : ModifiedLine(Shown(path))));
    EXPECT_EQ(run.status, c.passes ? 0 : 3);
  }
}

// A write that takes nothing and reports no error would be asked again forever.
TEST_F(Windows, AWriteThatTakesNothingIsAWriteFault) {
  const char* faulty = std::getenv("ZOZIRI_WINDOWS_FAULTS_EXE");
  if (faulty == nullptr) GTEST_SKIP() << "ZOZIRI_WINDOWS_FAULTS_EXE names no test copy";
  const std::string path = Protected("game.exe", 100);
  RunOptions options;
  options.env = {{"ZZ_FAULTS", "write:2:zero"}};
  exe_ = faulty;
  const RunResult run = RunExe({path}, Terminal::None, {}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 160);
  EXPECT_EQ(run.out, Banner.substr(0, Banner.find('\n') + 1));
}

TEST_F(Windows, TheConsoleIsNotStandardOutput) {
  const std::string path = Protected("game.exe", 1000);
  const RunResult run = RunExe({path}, Terminal::Pty);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(RenderScreen(run.screen), Banner + PassedLine(Shown(path)));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace zoziri_test
