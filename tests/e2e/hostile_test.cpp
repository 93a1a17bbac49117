// What must never make the checker say 0 wrongly, crash, hang or touch the file: files that
// change under the check, limits, hostile names, a terminal that goes away.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

using Hostile = E2e;

// The number of the runtime-error report the run printed, or -1 when it printed no such report.
int ReportedCode(const RunResult& run) {
  const Report report = ParseReport(run.out);
  return report.valid ? report.code : -1;
}

TEST_F(Hostile, FilesThatChangeUnderTheCheckNeverPass) {
  struct ChangeCase {
    const char* faults;
    int code;  // of the runtime error, or 0 for the modified outcome
    const char* why;
  };
  const ChangeCase cases[] = {
      {"read:2:truncate", 100, "cut to 10 bytes before the second block"},
      {"close:1:unlink", 2, "deleted between the probe and the check"},
      {"close:1:dir", 5, "replaced by a folder between the probe and the check"},
      {"close:1:fifo", 5, "replaced by a FIFO between the probe and the check"},
      {"read:4:touch", 0, "its mtime set to now before the last block, content the same"},
      {"read:4:grow", 0, "1000 bytes added before the last block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove(Path("trace").c_str());
    std::filesystem::remove_all(Path("changing"));
    const std::string path = Protected("changing", 3 * 65535 + 10);
    const RunResult run = RunWithFaults(path, c.faults);
    EXPECT_EQ(run.signal, 0);
    if (c.code != 0) {
      EXPECT_EQ(ReportedCode(run), c.code) << run.out;
      EXPECT_EQ(run.screen, Banner);
      EXPECT_EQ(run.status, c.code);
    } else {
      EXPECT_EQ(run.screen, Banner + ModifiedLine(path));
      EXPECT_EQ(run.status, 3);
    }
  }
  // A file that grows is read to its new end.
  EXPECT_EQ(Trace(), "read 65535\nread 65535\nread 65535\nread 10\nread 1000\n");
}

TEST_F(Hostile, NoFreeDescriptorIsNotFound) {
  if (UnderWrapper()) GTEST_SKIP() << "valgrind needs descriptors of its own";
  const std::string path = Protected("game.exe", 100);
  RunOptions options;
  options.open_files_limit = 4;  // standard streams and the terminal
  const RunResult run = Run({path}, options);
  EXPECT_EQ(run.screen, Banner + NotFoundLine(path));
  EXPECT_EQ(run.status, 2);
}

TEST_F(Hostile, HostileNamesAreTakenAsNames) {
  const std::string long_name = Path(std::string(4100, 'n'));
  const std::string deep = Path("d") + std::string(2100, '/') + "x";
  struct NameCase {
    std::string typed;
    std::string shown;
  };
  const NameCase cases[] = {
      {long_name, long_name},  // longer than PATH_MAX: cannot be opened
      {"...", Path("...")},
      {"....", Path("....")},
      {".", dir_},
      {"..", std::filesystem::path(dir_).parent_path().string()},
      {"-h", Path("-h")},
      {"--version", Path("--version")},
      {"bad\xff\xfe\xc3(utf8", Path("bad\xff\xfe\xc3(utf8")},
      {deep, Path("d/x")},
  };
  RunOptions options;
  options.cwd = dir_;
  for (const auto& c : cases) {
    const RunResult run = Run({c.typed}, options);
    EXPECT_EQ(run.screen, Banner + NotFoundLine(c.shown)) << c.typed.substr(0, 40);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.signal, 0);
  }
  // Names that look like options or are not UTF-8 name files like any other.
  for (const std::string name : {"-h", "bad\xff\xfe\xc3(utf8", "...."}) {
    const std::string path = Protected(name, 500);
    const RunResult run = Run({name}, options);
    EXPECT_EQ(run.screen, Banner + PassedLine(path));
    EXPECT_EQ(run.status, 0);
  }
}

// With the terminal gone or standard output unusable, the checker still ends with a status a
// script can read, never by a signal.
TEST_F(Hostile, ALostConsoleIsAWriteFault) {
  const std::string path = Protected("game.exe", 100);
  {
    // The fourth write is the result line: the terminal hangs up just before it.
    RunOptions options;
    options.hang_up_when_stopped = true;
    const RunResult run = RunWithFaults(path, "write:4:stop", options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(ReportedCode(run), 160) << run.out;
    EXPECT_EQ(run.status, 160);
    EXPECT_EQ(run.screen, Banner);
  }
  for (const bool closed_pipe : {false, true}) {
    RunOptions options;
    options.terminal = Terminal::None;
    options.close_stdout = !closed_pipe;
    options.stdout_to_closed_pipe = closed_pipe;
    const RunResult run = Run({path}, options);
    EXPECT_EQ(run.signal, 0) << closed_pipe;
    EXPECT_EQ(run.status, 160) << closed_pipe;
  }
}

// The manual's own pipeline: checks run four at a time into one pipe, as under cron. Every line
// each check writes must arrive whole, or a grep for " is modified!" misses files.
TEST_F(Hostile, ParallelChecksIntoOnePipeKeepEveryLineWhole) {
  if (UnderWrapper()) GTEST_SKIP() << "the pipeline runs the binary itself, not its wrapper";
  constexpr int Files = 3000;
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  std::vector<std::string> expected;
  for (int k = 0; k < Files; ++k) {
    const std::string path = Path("tree/f" + std::to_string(k));
    std::string content = ProtectableContent(64, static_cast<std::uint32_t>(k));
    ASSERT_TRUE(WriteProtected(path, content));
    const bool changed = k % 7 == 0;
    if (changed) {
      const std::uint32_t stamp = RegisterOf(content);
      content[0] = static_cast<char>(content[0] ^ 1);
      ASSERT_TRUE(WriteFile(path, content) && SetStamp(path, stamp));
    }
    expected.push_back(changed ? ModifiedLine(path) : PassedLine(path));
    for (std::size_t at = 0; at < Banner.size();) {
      const std::size_t end = Banner.find('\n', at) + 1;
      expected.push_back(Banner.substr(at, end - at));
      at = end;
    }
  }
  RunOptions options;
  options.terminal = Terminal::None;
  options.command = {"/bin/sh", "-c", "find \"$0\" -type f -print0 | xargs -0 -P 4 -n 1 \"$1\"",
                     Path("tree"), ZoziriBinary()};
  options.env.emplace_back("PATH", "/usr/bin:/bin");
  const RunResult run = Run({}, options);
  EXPECT_EQ(run.status, 123);  // xargs: some checks said modified

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = std::min(run.out.find('\n', at), run.out.size() - 1) + 1;
    lines.push_back(run.out.substr(at, end - at));
    at = end;
  }
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> torn;
  std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(),
                      std::back_inserter(torn));
  EXPECT_EQ(torn.size(), 0U) << (torn.empty() ? "" : torn.front());
  EXPECT_TRUE(lines == expected);
}

// Standard output a regular file that may not grow (ulimit -f 0): the first write fails.
TEST_F(Hostile, AFileSizeLimitIsAWriteFault) {
  const std::string path = Protected("game.exe", 100);
  const std::string out = Path("out.txt");
  RunOptions options;
  options.terminal = Terminal::None;
  options.command = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" \"$1\" >\"$2\"", ZoziriBinary()};
  const RunResult run = Run({path, out}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 160);
  EXPECT_EQ(ReadAll(out), "");
}

}  // namespace
}  // namespace zoziri_test
