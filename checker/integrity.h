#pragma once

#include <cstdint>
#include <string_view>

namespace checker {

// The read buffer, and the longest block: 0xFFFF, the largest a 16-bit count can name.
inline constexpr std::uint16_t MaxBlock = 65535;

// Does the file's protection stamp equal the CRC-32 register of its whole content? A failing
// file or heap operation ends the program with a runtime error instead of answering.
bool CheckIntegrity(std::string_view name);

}  // namespace checker
