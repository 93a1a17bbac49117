#include "scan/output.h"

#include <array>
#include <cmath>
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
  if (output.progress && result.kind == Kind::File) prepared.shown = result.path;
  if (result.kind == Kind::Skipped) return prepared;    // counted, with no line
  if (result.kind == Kind::Container) return prepared;  // counted, with no line
  prepared.no_date =
      result.outcome == Outcome::Modified && result.stamped && !StampIsDate(result.stamp);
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
  if (!prepared.shown.empty()) output.current = prepared.shown;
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

namespace {

// "1:05", "2:03:45".
std::string Clock(double seconds) {
  // Rounded to the nearest second by hand: llround would make the binary need libm. Nothing
  // here runs past a year.
  constexpr double Most = 366.0 * 24 * 3600;
  const double clamped = seconds > 0 ? (seconds < Most ? seconds : Most) : 0;
  auto whole = static_cast<std::uint64_t>(clamped);
  if (clamped - static_cast<double>(whole) >= 0.5) ++whole;
  std::array<char, 32> text{};
  const int length = whole >= 3600 ? std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu",
                                                   static_cast<unsigned long long>(whole / 3600),
                                                   static_cast<unsigned long long>(whole / 60 % 60),
                                                   static_cast<unsigned long long>(whole % 60))
                                   : std::snprintf(text.data(), text.size(), "%llu:%02llu",
                                                   static_cast<unsigned long long>(whole / 60),
                                                   static_cast<unsigned long long>(whole % 60));
  return {text.data(), static_cast<std::size_t>(length)};
}

std::string Tenths(double mebibytes) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.1f", mebibytes);
  return {text.data(), static_cast<std::size_t>(length)};
}

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The name as the terminal is to show it: a control as '?', and its width counted in
// characters, a byte of no UTF-8 as one.
std::string Displayable(std::string_view name, std::size_t& width) {
  std::string shown(name);
  width = 0;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
    if (StartsCharacter(c)) ++width;
  }
  return shown;
}

}  // namespace

std::string ProgressText(const Output& output, double seconds, std::size_t& width) {
  constexpr double MiB = 1048576.0;
  const auto bytes = static_cast<double>(output.bytes_done.load(std::memory_order_relaxed));
  const auto known = static_cast<double>(output.bytes_known);
  std::string line = std::to_string(output.files_done) + "/" + std::to_string(output.files_known) +
                     (output.walk_done ? "" : "+") + " files, " + Tenths(bytes / MiB) + "/" +
                     Tenths(known / MiB) + (output.walk_done ? "" : "+") + " MiB";
  if (seconds > 0.5 && bytes > 0) {
    const double rate = bytes / seconds;
    line += ", " + Tenths(rate / MiB) + " MiB/s";
    if (output.walk_done && bytes < known) line += ", ETA " + Clock((known - bytes) / rate);
  }
  const std::size_t room = (output.columns > 0 ? output.columns : 80) - 1;
  width = line.size();
  if (output.current.empty() || width + 3 > room) return line;
  std::size_t name_width = 0;
  std::string name = Displayable(output.current, name_width);
  const std::size_t left = room - width - 2;
  if (name_width > left) {
    // The end of the name says most: its front is cut, at a character's start.
    std::size_t cut = 0;
    std::size_t dropped = 0;
    while (cut < name.size() && name_width - dropped + 3 > left) {
      ++cut;
      while (cut < name.size() && !StartsCharacter(name[cut])) ++cut;
      ++dropped;
    }
    std::string kept;
    if (left >= 3) kept.append("...").append(name, cut, std::string::npos);
    name = std::move(kept);
    name_width = name.empty() ? 0 : name_width - dropped + 3;
  }
  if (name.empty()) return line;
  width += 2 + name_width;
  return line + "  " + name;
}

void ShowProgress(Output& output) {
  if (!output.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (output.progress_at != std::chrono::steady_clock::time_point{} &&
      now - output.progress_at < std::chrono::milliseconds(100)) {
    return;
  }
  output.progress_at = now;
  const double seconds = std::chrono::duration<double>(now - output.started).count();
  std::size_t width = 0;
  std::string line(1, '\r');
  line += ProgressText(output, seconds, width);
  if (width < output.progress_shown) line.append(output.progress_shown - width, ' ');
  (void)host::WriteStandardError(line);
  output.progress_shown = width;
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
