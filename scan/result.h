// One file's answer, as zoziri-scan reports it: what zoziri would say of the same path, and
// what is known beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scan {

enum class Outcome : std::uint8_t { Passed, Modified, Unreadable };

// What a result stands for: a file, with its line; something met that is only counted (a
// container entered, a link or special file left alone in a walk); or a folder or container that
// could not be listed, whose line is counted apart from the files.
enum class Kind : std::uint8_t { File, Container, Unlisted, Skipped };

struct Result {
  std::string path;                 // as it would be typed to zoziri
  std::size_t host_length = 0;      // how much of `path` names a file on the host
  bool host_name_too_long = false;  // more than the system opens as one name
  Outcome outcome = Outcome::Unreadable;
  Kind kind = Kind::File;
  bool stamped = false;  // the stamp could be had
  std::uint32_t stamp = 0;
  bool computed = false;  // the whole content was read
  std::uint32_t reg = 0;  // its CRC-32 register
  bool sized = false;
  std::uint64_t size = 0;
  std::string reason;            // why it is unreadable
  std::string_view not_entered;  // the format of an archive or image zoziri does not read
  std::string_view skipped;      // what a Skipped entry was: "symbolic link", "FIFO", ...
  bool missing_operand = false;  // a PATH of the command line that names nothing
  bool unnamed = false;          // no name reaches the entry: JSON gives the path's bytes as well
};

}  // namespace scan
