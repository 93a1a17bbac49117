// zoziri-scan's command line, taken apart as GNU tools take theirs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scan {

struct Options {
  unsigned jobs = 0;  // 0: one for each processor
  bool json = false;
  bool sfv = false;           // "PATH CRC32" lines for cksfv and rhash instead
  bool quiet = false;         // only the files that do not pass
  bool follow_links = false;  // -L
  bool containers = false;    // check each container entered as a file too
  bool no_progress = false;   // no progress line, even on a terminal
  bool progress = false;      // a progress line is shown (standard error is a terminal)
  std::string files_from;     // the list of names to check, "-" for standard input
  bool null_ended = false;    // -0: the list's names end in NUL, not newline
  unsigned shard = 0;         // --shard K/N: the Kth of N consecutive parts of the list
  unsigned shards = 0;
  bool help = false;
  bool version = false;
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  std::vector<std::string> paths;
};

inline constexpr unsigned MostJobs = 256;

// Answers "" with `options` filled in, or what is wrong with the command line.
std::string ParseOptions(const std::vector<std::string>& arguments, Options& options);

// The names of a --files-from list, those of the shard asked for: the list cut into `shards`
// parts of as near one size as may be, one after another, so that the shards' output joined in
// their order is the output of the whole list.
std::vector<std::string> ListedNames(std::string_view list, const Options& options);

// Whether `name`, a last name component, is to be checked.
bool IsSelected(const Options& options, const std::string& name);

}  // namespace scan
