// zoziri-scan's command line, taken apart as GNU tools take theirs.
#pragma once

#include <string>
#include <vector>

namespace scan {

struct Options {
  unsigned jobs = 0;  // 0: one for each processor
  bool json = false;
  bool quiet = false;         // only the files that do not pass
  bool follow_links = false;  // -L
  bool containers = false;    // check each container entered as a file too
  bool help = false;
  bool version = false;
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  std::vector<std::string> paths;
};

inline constexpr unsigned MostJobs = 256;

// Answers "" with `options` filled in, or what is wrong with the command line.
std::string ParseOptions(const std::vector<std::string>& arguments, Options& options);

// Whether `name`, a last name component, is to be checked.
bool IsSelected(const Options& options, const std::string& name);

}  // namespace scan
