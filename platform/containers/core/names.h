// Names inside containers, as DOS compares them: a to z match A to Z and nothing else folds.
// Paths on the command line are UTF-8, so names stored in code page 437 or UTF-16 are turned
// into UTF-8 before they are compared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::containers {

// A character as DOS compares names: a to z as A to Z, every other byte as it is.
constexpr char DosUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal, with a to z taken for A to Z.
bool SameName(std::string_view a, std::string_view b);

// Appends the code point in UTF-8; a surrogate or one past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& text, std::uint32_t code_point);

// Code page 437, the DOS default, in UTF-8: bytes below 0x80 stand as they are.
std::string Cp437ToUtf8(std::string_view bytes);

// Why no path reaches an entry listed under `name` (`shadowed`: an earlier entry of its folder
// answers to it), in a few words; "" when a path does. A path splits at '/' and '\', resolves
// "." and "..", and drops what is empty, so a name holding a separator leads elsewhere, and one
// that is blank or a dot names its folder.
std::string_view NoPathTakes(std::string_view name, bool shadowed);

}  // namespace platform::containers
