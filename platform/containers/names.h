// Names inside containers, as DOS compares them: a to z match A to Z and nothing else folds.
// Paths on the command line are UTF-8, so names stored in code page 437 or UTF-16 are turned
// into UTF-8 before they are compared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::containers {

// Equal, with a to z taken for A to Z.
bool SameName(std::string_view a, std::string_view b);

// Appends the code point in UTF-8; a surrogate or one past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& text, std::uint32_t code_point);

// Code page 437, the DOS default, in UTF-8: bytes below 0x80 stand as they are.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace platform::containers
