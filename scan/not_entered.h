// Formats of archives and images that zoziri does not read, told by their first bytes, so that
// a file of one is said to be checked only as a file, its members never seen.
#pragma once

#include <string_view>

namespace scan {

// How many first bytes the formats are told by.
inline constexpr std::size_t FirstBytesLooked = 512;

// The format's name ("7-Zip archive") when `first`, a file's first bytes (all of them for a
// shorter file), start one of those formats; "" otherwise.
std::string_view FormatNotEntered(std::string_view first);

}  // namespace scan
