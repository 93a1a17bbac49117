// One file's answer, as zoziri-scan reports it: what zoziri would say of the same path, and
// what is known beside it.
#pragma once

#include <cstdint>
#include <string>

namespace scan {

enum class Outcome : std::uint8_t { Passed, Modified, Unreadable };

struct Result {
  std::string path;  // as it would be typed to zoziri
  Outcome outcome = Outcome::Unreadable;
  bool stamped = false;  // the stamp could be had
  std::uint32_t stamp = 0;
  bool computed = false;  // the whole content was read
  std::uint32_t reg = 0;  // its CRC-32 register
  bool sized = false;
  std::uint64_t size = 0;
  std::string reason;  // why it is unreadable

  bool unnamed = false;  // no name reaches the entry: JSON gives the path's bytes as well
};

}  // namespace scan
