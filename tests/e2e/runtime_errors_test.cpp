// Failures inside the check end the program with the runtime-error report on standard output,
// its number as the status, no result line, and the checked file untouched.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

using RuntimeErrors = E2e;

#if defined(ZOZIRI_SANITIZED)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// The function of the binary whose code holds `offset`, from its symbol table.
std::string FunctionAt(std::uint32_t offset) {
  const std::string command = "nm -C --defined-only -S '" + ZoziriBinary() + "'";
  const std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  char line[1024];
  while (pipe && fgets(line, sizeof line, pipe.get())) {
    unsigned long long start = 0, size = 0;
    char type = 0;
    int used = 0;
    if (sscanf(line, "%llx %llx %c %n", &start, &size, &type, &used) < 3) continue;
    if ((type == 'T' || type == 't') && offset >= start && offset < start + size) {
      std::string name = line + used;
      name.erase(name.find_last_not_of('\n') + 1);
      // Drop the parameter list: from the '(' that matches the final ')'.
      int depth = 0;
      for (std::size_t at = name.size(); at-- > 0;) {
        depth += name[at] == ')' ? 1 : name[at] == '(' ? -1 : 0;
        if (depth == 0) return name.substr(0, at);
      }
      return name;
    }
  }
  return "";
}

struct FaultCase {
  const char* faults;
  int code;
  const char* why;
};

TEST_F(RuntimeErrors, EachCheckedOperationReportsItsFailure) {
  const FaultCase cases[] = {
      {"close:1:unlink", 2, "the file is gone between the probe and the check"},
      {"open:2:13", 5, "the second open is refused"},
      {"open:2:24", 4, "no handle is free for the second open"},
      {"malloc:1:12", 203, "the block buffer cannot be had"},
      {"read:1:5", 161, "the first read fails"},
      {"read:2:5", 161, "a middle read fails"},
      {"read:4:5", 161, "the last read fails"},
      {"read:3:9", 6, "a read is refused with EBADF"},
      {"close:2:5", 162, "the close after the check fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A sanitizer's or valgrind's allocator takes malloc over before a preloaded one can.
    if (c.code == 203 && (Sanitized || UnderWrapper())) continue;
    const std::string path = Protected("blocks.bin", 3 * 65535 + 10);
    const FileState before = StateOf(path);
    const RunResult run = RunWithFaults(path, c.faults);
    const Report report = ParseReport(run.out);
    ASSERT_TRUE(report.valid) << run.out;
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(run.screen, Banner);
    EXPECT_EQ(run.status, c.code);
    EXPECT_EQ(FunctionAt(report.site), "checker::CheckIntegrity");
    if (c.code != 2) {
      EXPECT_EQ(StateOf(path), before);
    }
  }
}

TEST_F(RuntimeErrors, AVanishedFolderIsPathNotFound) {
  mkdir(Path("sub").c_str(), 0755);
  const std::string path = Protected("sub/game.exe", 1000);
  const RunResult run = RunWithFaults(path, "close:1:rmdir");
  EXPECT_EQ(run.out.substr(0, 18), "Runtime error 003 ");
  EXPECT_TRUE(ParseReport(run.out).valid) << run.out;
  EXPECT_EQ(run.status, 3);
}

TEST_F(RuntimeErrors, AFailingConsoleWriteIsAWriteFault) {
  const std::string path = Protected("game.exe", 1000);
  // The fourth write is the result line, whole.
  const RunResult run = RunWithFaults(path, "write:4:5");
  const Report report = ParseReport(run.out);
  ASSERT_TRUE(report.valid) << run.out;
  EXPECT_EQ(report.code, 160);
  EXPECT_EQ(FunctionAt(report.site), "(anonymous namespace)::Report");
  EXPECT_EQ(run.screen, Banner);
  EXPECT_EQ(run.status, 160);
}

// A write that takes nothing and reports no error would be asked again forever. The report
// cannot be written either: the status alone tells.
TEST_F(RuntimeErrors, AWriteThatTakesNothingIsAWriteFault) {
  const std::string path = Protected("game.exe", 1000);
  const RunResult run = RunWithFaults(path, "write:3:zero");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 160);
  EXPECT_EQ(run.screen, Banner.substr(0, Banner.rfind("\r\n")));
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace zoziri_test
