// What the scan writes: the result lines on standard output, whole lines a write; the progress
// line and the summary on standard error. Used by one thread at a time (the pipeline's lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "scan/result.h"

namespace scan {

struct Counts {
  std::uint64_t files = 0;
  std::uint64_t passed = 0;
  std::uint64_t modified = 0;
  std::uint64_t no_date = 0;  // modified, with a stamp that is no date
  std::uint64_t unreadable = 0;
  std::uint64_t containers = 0;  // entered
  std::uint64_t unlisted = 0;    // folders and containers that could not be listed
  std::map<std::string_view, std::uint64_t> not_entered;  // files, by their format's name
  std::map<std::string_view, std::uint64_t> skipped;      // links and special files, by kind
};

struct Output {
  bool json = false;
  bool sfv = false;
  bool quiet = false;
  bool progress = false;         // standard error is a terminal
  bool output_terminal = false;  // standard output is one too
  Counts counts;
  std::string pending;             // whole lines not yet written
  std::size_t progress_shown = 0;  // columns the progress line takes
  std::atomic<std::uint64_t> bytes_done{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // What the progress line shows beside: the host files and bytes the walk has handed on, the
  // host files done, whether the walk is over (the totals then known), and the latest name.
  unsigned columns = 0;  // of the terminal, 0 when it cannot be said
  std::uint64_t files_known = 0;
  std::uint64_t bytes_known = 0;
  std::uint64_t files_done = 0;
  bool walk_done = false;
  std::string current;
  std::chrono::steady_clock::time_point progress_at{};
};

// A result as the output takes it: its line made beforehand, by the worker, outside any lock.
struct Prepared {
  Outcome outcome = Outcome::Unreadable;
  Kind kind = Kind::File;
  std::string_view not_entered;
  std::string_view skipped;
  std::string complaint;  // for standard error, before the line
  bool no_date = false;   // modified, with a stamp that is no date
  std::string line;       // "" when -q leaves a pass out
  std::string shown;      // the path, for the progress line; "" when none is shown
};
// Reads only what never changes during the scan (the form of the lines).
Prepared Prepare(const Output& output, const Result& result);
// Counts the result and writes its line.
void Take(Output& output, const Prepared& prepared);
// Writes every line taken so far. A closed pipe ends the program at once with status 2.
void Flush(Output& output);
// Shows the progress line, at most ten times a second.
void ShowProgress(Output& output);
// "3/50 files, 10.0/200.0 MiB, 5.0 MiB/s, ETA 0:38  NAME", at most `columns` - 1 wide, its
// name cut at the front to fit; `seconds` since the start.
std::string ProgressText(const Output& output, double seconds, std::size_t& width);
void EraseProgress(Output& output);

// "N files: P passed, M modified (K with a stamp that is no date), U unreadable", then what
// else was met, where there was any: "; C containers entered", "; F folders not listed".
std::string Summary(const Counts& counts);
// "1 file", "2 files".
std::string Several(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace scan
