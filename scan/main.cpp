// zoziri-scan: checks every protected file of a collection, on the host and inside disk images
// and archives, the way zoziri checks one, and says in one line a file what it found.
#include <string>
#include <string_view>

#include "platform/system.h"
#include "scan/options.h"
#include "scan/output.h"
#include "scan/pipeline.h"
#include "scan/reasons.h"

#ifndef ZOZIRI_VERSION
#define ZOZIRI_VERSION "unknown"
#endif

namespace {

namespace host = platform::host;

constexpr int StatusPassed = 0;
constexpr int StatusUsage = 1;
constexpr int StatusUnreadable = 2;
constexpr int StatusModified = 3;
constexpr int StatusInterrupted = 130;  // 128 + SIGINT, as a shell reports a Ctrl-C

constexpr std::string_view UsageLine =
    "Usage: zoziri-scan [OPTION]... PATH...\n"
    "  or:  zoziri-scan [OPTION]... --files-from FILE\n";

constexpr std::string_view Help =
    "Check every file below each PATH as zoziri checks one: does its DOS date and time\n"
    "stamp still hold the CRC-32 register of its content? Folders are walked, and disk\n"
    "images and archives entered, to any depth zoziri reads. One line a file on standard\n"
    "output, in the order of the walk; a summary on standard error.\n"
    "\n"
    "  -j, --jobs=N      check N files at once (default: one for each processor)\n"
    "      --json        one JSON object a line instead of words\n"
    "      --sfv         only 'PATH CRC32' for each host file read whole, a list that\n"
    "                    cksfv and rhash -c check\n"
    "  -q, --quiet       only the lines of files that did not pass\n"
    "      --include GLOB  check only files whose name matches GLOB (repeatable)\n"
    "      --exclude GLOB  leave out files whose name matches GLOB (repeatable);\n"
    "                    folders, images and archives are entered either way\n"
    "  -L, --dereference follow symbolic links met in the walk\n"
    "      --containers  check each disk image and archive entered as a file too\n"
    "      --no-progress no progress line on standard error, even on a terminal\n"
    "      --files-from FILE  check the names listed in FILE, one a line ('-': standard\n"
    "                    input), instead of PATHs\n"
    "  -0, --null        the names of the list end in NUL, not newline (find -print0)\n"
    "      --shard K/N   only the Kth of N consecutive parts of the list; the outputs of\n"
    "                    shards 1 to N joined are the output of the whole list\n"
    "      --help        show this help and end\n"
    "      --version     show the version and end\n"
    "\n"
    "Exit status: 0 every file passed, 3 one or more modified, 2 one or more unreadable,\n"
    "1 a usage error, 130 stopped by Ctrl-C.\n"
    "See zoziri-scan(1).\n";

void Say(std::string_view text) { (void)host::WriteStandardOutput(text); }
void Complain(std::string_view text) { (void)host::WriteStandardError(text); }

int StatusOf(const scan::Counts& counts) {
  if (counts.unreadable > 0 || counts.unlisted > 0) return StatusUnreadable;
  if (counts.modified > 0) return StatusModified;
  return StatusPassed;
}

}  // namespace

int main(int argc, char** argv) {
  host::InstallBreakHandler();
  scan::Options options;
  const std::string error = scan::ParseOptions(host::SplitArguments(argc, argv), options);
  if (!error.empty()) {
    Complain("zoziri-scan: " + error + "\n");
    Complain(UsageLine);
    Complain("Try 'zoziri-scan --help' for more information.\n");
    host::ExitWith(StatusUsage);
  }
  if (options.help) {
    Say(UsageLine);
    Say(Help);
    host::ExitWith(StatusPassed);
  }
  if (options.version) {
    Say("zoziri-scan " ZOZIRI_VERSION "\n");
    host::ExitWith(StatusPassed);
  }
  if (!options.files_from.empty()) {
    std::string list;
    if (const int code = host::ReadList(options.files_from, list)) {
      Complain("zoziri-scan: " + options.files_from + ": " +
               scan::ReasonFor(code, scan::Origin::Host) + "\n");
      host::ExitWith(StatusUsage);
    }
    options.paths = scan::ListedNames(list, options);
  }
  if (options.jobs == 0) options.jobs = std::min(host::ProcessorCount(), scan::MostJobs);

  scan::Output output;
  output.json = options.json;
  output.sfv = options.sfv;
  output.quiet = options.quiet;
  options.progress = !options.no_progress && host::IsTerminal(host::Stream::Error);
  output.progress = options.progress;
  output.columns = host::ErrorColumns();
  output.output_terminal = host::IsTerminal(host::Stream::Output);
  const bool finished = scan::RunScan(options, output);
  Complain(scan::Summary(output.counts) + "\n");
  host::ExitWith(finished ? StatusOf(output.counts) : StatusInterrupted);
}
