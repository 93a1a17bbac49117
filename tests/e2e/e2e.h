// What the end-to-end tests share: a scratch folder, a time zone with summer time, the texts the
// user sees, and the protected fixtures.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>

#include "tests/support/protect.h"
#include "tests/support/run.h"

namespace zoziri_test {

inline const std::string Banner =
    "ZOZIRI v1.0 - VUD Protection checking utility\r\n"
    "              Checks files whose date and time stamp holds their CRC-32\r\n"
    "\r\n";
inline const std::string UsageLine = "   Usage:  ZOZIRI.EXE  [File-To-Check]\r\n";

inline std::string PassedLine(const std::string& path) {
  return "  " + path + " passed integrity check!\r\n";
}
inline std::string ModifiedLine(const std::string& path) {
  return "  " + path + " is modified!\r\n";
}
inline std::string NotFoundLine(const std::string& path) { return "  " + path + " not found!\r\n"; }

// Central European time: summer time moves the local stamp by an hour twice a year.
inline constexpr const char* TestZone = "CET-1CEST,M3.5.0,M10.5.0/3";

inline std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The file's content and mtime to the nanosecond, to show that a run left them alone.
struct FileState {
  std::string content;
  timespec mtime{};
  bool operator==(const FileState& other) const {
    return content == other.content && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

// What a failed comparison shows: the size, a hash and the first bytes of the content, and the
// mtime.
inline void PrintTo(const FileState& state, std::ostream* out) {
  const auto flags = out->flags();
  *out << state.content.size() << " bytes, hash " << std::hex
       << std::hash<std::string>{}(state.content) << ", starting";
  for (std::size_t k = 0; k < std::min<std::size_t>(state.content.size(), 8); ++k) {
    *out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(state.content[k]));
  }
  out->flags(flags);
  *out << "; mtime " << state.mtime.tv_sec << " s " << state.mtime.tv_nsec << " ns";
}

inline FileState StateOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return {ReadAll(path), status.st_mtim};
}

// The runtime-error report, taken apart: "Runtime error NNN at SSSS:OOOO.\r\n" and nothing else.
struct Report {
  bool valid = false;
  int code = 0;
  std::uint32_t site = 0;  // SSSS:OOOO as one offset
};

inline Report ParseReport(const std::string& out) {
  static const std::regex format("Runtime error ([0-9]{3}) at ([0-9A-F]{4}):([0-9A-F]{4})\\.\r\n");
  std::smatch parts;
  if (!std::regex_match(out, parts, format)) return {};
  return {true, std::stoi(parts[1]),
          static_cast<std::uint32_t>(std::stoul(parts[2].str() + parts[3].str(), nullptr, 16))};
}

// A FIFO at `fifo` with a writer blocked in open(2) until a reader comes; -1 when the writer
// could not be started or never got there.
inline pid_t StartWaitingWriter(const std::string& fifo) {
  if (mkfifo(fifo.c_str(), 0644) != 0) return -1;
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, "x\n", 2) == 2 ? 0 : 1);
  }
  for (int tries = 0; writer > 0 && tries < 10000 && !WaitsInOpen(writer); ++tries) usleep(1000);
  return writer > 0 && WaitsInOpen(writer) ? writer : -1;
}

// Whether the writer was still waiting for the reader it meant, and then wrote to it whole.
// It is reaped either way.
inline bool WriterStillWaited(pid_t writer, const std::string& fifo) {
  const bool waiting = WaitsInOpen(writer);
  if (!waiting) kill(writer, SIGKILL);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int status = 0;
  const bool reaped = waitpid(writer, &status, 0) == writer;
  char got[2] = {};
  const bool wrote = waiting && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                     read(reader, got, sizeof got) == 2 && std::string(got, 2) == "x\n";
  close(reader);
  return wrote;
}

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", zone_, 1);
    tzset();
    std::string pattern = (std::filesystem::temp_directory_path() / "zoziri-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);  // an unprivileged child must reach its fixtures
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A protected file of `size` bytes in the scratch folder; answers its path.
  std::string Protected(const std::string& name, std::size_t size, std::uint32_t seed = 1) {
    const std::string path = Path(name);
    EXPECT_TRUE(WriteProtected(path, ProtectableContent(size, seed)));
    return path;
  }

  RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    options.args = std::move(args);
    options.env.emplace_back("TZ", zone_);
    return RunZoziri(options);
  }

  // Runs with the fault library preloaded, watching `path`; checks `checked`, or `path` itself.
  RunResult RunWithFaults(const std::string& path, const std::string& faults,
                          RunOptions options = {}, const std::string& checked = {}) {
    options.env.emplace_back("LD_PRELOAD", FaultLibrary());
    options.env.emplace_back("ZZ_FAULT_PATH", path);
    options.env.emplace_back("ZZ_FAULTS", faults);
    options.env.emplace_back("ZZ_TRACE", Path("trace"));
    return Run({checked.empty() ? path : checked}, options);
  }

  // The reads the last faulted run made of the watched file, one "read N" line each.
  std::string Trace() const { return ReadAll(Path("trace")); }

  std::string dir_;
  // The time zone of the fixtures' stamps and of every run; a fixture may choose another before
  // SetUp.
  const char* zone_ = TestZone;
};

}  // namespace zoziri_test
