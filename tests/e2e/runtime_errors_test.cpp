// Failures inside the check end the program with the runtime-error report on standard output,
// its number as the status, no result line, and the checked file untouched.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

using RuntimeErrors = E2e;

const std::regex Report("Runtime error ([0-9]{3}) at ([0-9A-F]{4}):([0-9A-F]{4})\\.\r\n");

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
      return name.substr(0, name.find_first_of("(\n"));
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
    const std::string path = Protected("blocks.bin", 3 * 65535 + 10);
    const FileState before = StateOf(path);
    const RunResult run = RunWithFaults(path, c.faults);
    std::smatch report;
    ASSERT_TRUE(std::regex_match(run.out, report, Report)) << run.out;
    EXPECT_EQ(std::stoi(report[1]), c.code);
    EXPECT_EQ(run.screen, Banner);
    EXPECT_EQ(run.status, c.code);
    const auto offset = static_cast<std::uint32_t>(std::stoul(report[2].str() + report[3].str(), nullptr, 16));
    EXPECT_EQ(FunctionAt(offset), "checker::CheckIntegrity");
    if (c.code != 2) {
      EXPECT_TRUE(StateOf(path) == before);
    }
  }
}

TEST_F(RuntimeErrors, AVanishedFolderIsPathNotFound) {
  mkdir(Path("sub").c_str(), 0755);
  const std::string path = Protected("sub/game.exe", 1000);
  const RunResult run = RunWithFaults(path, "close:1:rmdir");
  std::smatch report;
  ASSERT_TRUE(std::regex_match(run.out, report, Report)) << run.out;
  EXPECT_EQ(report[1], "003");
  EXPECT_EQ(run.status, 3);
}

TEST_F(RuntimeErrors, AFailingConsoleWriteIsAWriteFault) {
  const std::string path = Protected("game.exe", 1000);
  // The fifth write is the shown path of the result line.
  const RunResult run = RunWithFaults(path, "write:5:5");
  std::smatch report;
  ASSERT_TRUE(std::regex_match(run.out, report, Report)) << run.out;
  EXPECT_EQ(report[1], "160");
  EXPECT_EQ(run.screen, Banner + "  ");
  EXPECT_EQ(run.status, 160);
}

}  // namespace
}  // namespace zoziri_test
