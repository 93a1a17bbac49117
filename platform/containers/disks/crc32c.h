// CRC-32C (Castagnoli: the reflected polynomial 0x82F63B78, initial value and final xor all
// ones), the checksum VHDX puts on its headers and tables. They are read once at an open, so one
// table-driven byte at a time is fast enough.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::containers {

namespace crc32c_table {

constexpr std::array<std::uint32_t, 256> Make() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0x82F63B78U : 0U);
    table[byte] = crc;
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> Table = Make();

}  // namespace crc32c_table

// The CRC-32C of `size` bytes, carried on from `crc`, the CRC of the bytes before them (0 for
// none): a checksum over a structure with its own checksum field read as zeros is three calls.
constexpr std::uint32_t Crc32c(const unsigned char* bytes, std::size_t size,
                               std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t k = 0; k < size; ++k) {
    crc = crc32c_table::Table[(crc ^ bytes[k]) & 0xFFU] ^ (crc >> 8);
  }
  return ~crc;
}

}  // namespace platform::containers
