// The CRC-32 register update.
//
// A CRC-32 register carries the remainder of the message, seen as a polynomial over GF(2), modulo
// the generator G(x) of IEEE 802.3:
//   G(x) = x^32 + x^26 + x^23 + x^22 + x^16 + x^12 + x^11 + x^10 + x^8 + x^7 + x^5 + x^4 + x^2 + x
//   + 1.
// The bits are reflected: bit 0 of the register holds the coefficient of x^31, and bit 0 of each
// byte is the first bit sent, so the register shifts right and G without its x^32 term reads
// 0xEDB88320.
//
// Feeding one bit b: if (register bit 0) xor b is 1, register := (register >> 1) xor 0xEDB88320,
// else register := register >> 1. Eight such steps for the byte b depend only on the register's
// low byte xor b, which gives Crc32Table: entry n is n carried through eight steps. A byte then
// costs one lookup and two exclusive-ors.
//
// AdvanceCrc32 neither presets nor complements: its caller presets 0xFFFFFFFF and compares the
// bare register, which over a whole file is CRC-32/JAMCRC, the complement of the common CRC-32.
//
// The byte-wise loop below defines the register. Every engine behind AdvanceCrc32
// (checker/crc32_engines.h) returns exactly the register that loop would, whatever the CPU, the
// length and the alignment; they differ only in how many bytes one step takes, and the tests
// hold each of them to that loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checker {

inline constexpr std::uint32_t Crc32Polynomial = 0xEDB88320;  // G(x), reflected, without x^32

// One bit of the message through the register.
constexpr std::uint32_t StepBit(std::uint32_t reg) {
  return (reg >> 1) ^ ((reg & 1U) != 0 ? Crc32Polynomial : 0U);
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t reg = n;
    for (int bit = 0; bit < 8; ++bit) reg = StepBit(reg);
    table[n] = reg;
  }
  return table;
}

// Built by the compiler and kept in the image: nothing is computed at start-up.
inline constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();

static_assert(Crc32Table[0] == 0);
static_assert(Crc32Table[1] == 0x77073096);
static_assert(Crc32Table[128] == 0xEDB88320);
static_assert(Crc32Table[255] == 0x2D02EF8D);

// The byte-wise update: the definition every engine is held to.
constexpr std::uint32_t AdvanceCrc32Bytewise(std::uint32_t reg, const unsigned char* bytes,
                                             std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) reg = (reg >> 8) ^ Crc32Table[(reg ^ bytes[k]) & 0xFFU];
  return reg;
}

// Carries `reg` over `count` bytes at `bytes`; a count of 0 reads nothing.
std::uint32_t AdvanceCrc32(std::uint32_t reg, const unsigned char* bytes, std::uint16_t count);

}  // namespace checker
