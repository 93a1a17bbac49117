// Slice-by-8: the register absorbs eight bytes per step. The eight lookups of a step are
// independent of each other, so they overlap in the CPU instead of queuing behind one another
// as the byte-wise loop's do.
#include "checker/crc32_engines.h"
#include "checker/crc32_math.h"

namespace checker {

namespace {

constexpr auto SliceTables = MakeSliceTables<8>();

// Little-endian whatever the host: the register's low byte meets the first byte.
constexpr std::uint32_t LoadLe32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::uint32_t AdvanceCrc32Slice8(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  const auto& t = SliceTables;
  for (; count >= 8; count -= 8, bytes += 8) {
    const std::uint32_t low = reg ^ LoadLe32(bytes);
    const std::uint32_t high = LoadLe32(bytes + 4);
    // The first byte has seven bytes still to pass through: table 7; the last byte none.
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  return AdvanceCrc32Bytewise(reg, bytes, count);
}

}  // namespace checker
