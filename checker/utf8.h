#pragma once

#include <cstddef>
#include <string_view>

namespace checker {

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for ASCII), or 0 when none
// does. A sequence is taken whole so that one of its continuation bytes (0x80..0xBF) is never
// mistaken for a raw C1 byte. Overlong forms, surrogates and code points past U+10FFFF are not
// well-formed: E0 82 81 would spell U+0081 to a lenient decoder, so its bytes count as raw.
std::size_t Utf8Length(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t Utf8CodePoint(std::string_view text, std::size_t at, std::size_t length);

}  // namespace checker
