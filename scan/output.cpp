#include "scan/output.h"

#include <array>
#include <cstdio>

#include "checker/shown_path.h"
#include "platform/system.h"
#include "scan/lines.h"
#include "scan/stamp_text.h"

namespace scan {

namespace host = platform::host;

namespace {

// A write of up to this many bytes reaches a pipe in one piece (POSIX's least PIPE_BUF is 512;
// Linux's is 4096), so no reader ever sees part of a line.
constexpr std::size_t WholeWrite = 4096;

constexpr int StatusOutputGone = 2;

void Count(Counts& counts, const Prepared& prepared) {
  if (prepared.kind == Kind::Container) {
    ++counts.containers;
    return;
  }
  if (prepared.kind == Kind::Skipped) {
    ++counts.skipped[prepared.skipped];
    return;
  }
  if (prepared.kind == Kind::Unlisted) {
    ++counts.unlisted;
    return;
  }
  ++counts.files;
  if (!prepared.not_entered.empty()) ++counts.not_entered[prepared.not_entered];
  switch (prepared.outcome) {
    case Outcome::Passed:
      ++counts.passed;
      break;
    case Outcome::Modified:
      ++counts.modified;
      if (prepared.no_date) ++counts.no_date;
      break;
    case Outcome::Unreadable:
      ++counts.unreadable;
      break;
  }
}

std::string Mebibytes(double bytes) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.1f MiB", bytes / 1048576.0);
  return {text.data(), static_cast<std::size_t>(length)};
}

// "; not entered: 1 7-Zip archive, 2 tar archives", or nothing when there were none.
void AddByName(std::string& summary, std::string_view heading,
               const std::map<std::string_view, std::uint64_t>& counts) {
  std::string_view between = heading;
  for (const auto& [name, count] : counts) {
    summary += between;
    summary += std::to_string(count) + " " + std::string(name) + (count > 1 ? "s" : "");
    between = ", ";
  }
}

}  // namespace

std::string Several(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

Prepared Prepare(const Output& output, const Result& result) {
  Prepared prepared;
  prepared.outcome = result.outcome;
  prepared.kind = result.kind;
  prepared.not_entered = result.not_entered;
  prepared.skipped = result.skipped;
  if (result.missing_operand) {
    prepared.complaint =
        "zoziri-scan: " + checker::ShownPath(result.path) + ": " + result.reason + "\n";
  }
  if (result.kind == Kind::Skipped) return prepared;    // counted, with no line
  if (result.kind == Kind::Container) return prepared;  // counted, with no line
  prepared.no_date =
      result.outcome == Outcome::Modified && result.stamped && !ReadStamp(result.stamp).is_date;
  if (output.sfv) {
    prepared.line = SfvLine(result);
    const bool host_file = result.host_length == result.path.size();
    if (prepared.line.empty() && result.computed && result.kind == Kind::File && host_file) {
      prepared.complaint = "zoziri-scan: " + checker::ShownPath(result.path) +
                           ": left out of the SFV list, which cannot name it\n";
    }
    return prepared;
  }
  if (output.quiet && result.outcome == Outcome::Passed) return prepared;
  prepared.line = output.json ? JsonLine(result) : TextLine(result);
  return prepared;
}

void Take(Output& output, const Prepared& prepared) {
  if (!prepared.complaint.empty()) {
    // A mistyped name is said where the user looks for what went wrong, not only in the lines.
    EraseProgress(output);
    (void)host::WriteStandardError(prepared.complaint);
  }
  Count(output.counts, prepared);
  if (prepared.line.empty()) return;
  if (output.pending.size() + prepared.line.size() > WholeWrite) Flush(output);
  output.pending += prepared.line;
  if (output.output_terminal) Flush(output);
}

void Flush(Output& output) {
  if (output.pending.empty()) return;
  if (output.output_terminal) EraseProgress(output);
  if (const int error = host::WriteStandardOutput(output.pending)) {
    // Nobody reads any more (`| head`): the scan ends, quietly, and a script can tell from the
    // status that not every file was seen to pass.
    if (!host::IsClosedPipe(error)) {
      (void)host::WriteStandardError("zoziri-scan: standard output: write failed (error " +
                                     std::to_string(error) + ")\n");
    }
    host::ExitWith(StatusOutputGone);
  }
  output.pending.clear();
}

void ShowProgress(Output& output) {
  if (!output.progress) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - output.started).count();
  const auto bytes = static_cast<double>(output.bytes_done.load(std::memory_order_relaxed));
  std::string line(1, '\r');
  line += std::to_string(output.counts.files);
  line += " files, ";
  line += Mebibytes(bytes);
  if (seconds > 0.5) {
    line += ", ";
    line += Mebibytes(bytes / seconds);
    line += "/s";
  }
  const std::size_t shown = line.size() - 1;
  if (shown < output.progress_shown) line.append(output.progress_shown - shown, ' ');
  (void)host::WriteStandardError(line);
  output.progress_shown = shown;
}

void EraseProgress(Output& output) {
  if (output.progress_shown == 0) return;
  std::string blank(output.progress_shown + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  (void)host::WriteStandardError(blank);
  output.progress_shown = 0;
}

std::string Summary(const Counts& counts) {
  std::string summary =
      Several(counts.files, "file", "files") + ": " + std::to_string(counts.passed) + " passed, " +
      std::to_string(counts.modified) + " modified (" + std::to_string(counts.no_date) +
      " with a stamp that is no date), " + std::to_string(counts.unreadable) + " unreadable";
  if (counts.containers > 0) {
    summary += "; " + Several(counts.containers, "container", "containers") + " entered";
  }
  AddByName(summary, "; not entered: ", counts.not_entered);
  AddByName(summary, "; skipped: ", counts.skipped);
  if (counts.unlisted > 0) {
    summary += "; " + Several(counts.unlisted, "folder", "folders") + " not listed";
  }
  return summary;
}

}  // namespace scan
