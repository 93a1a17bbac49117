// Arithmetic modulo G(x) in the register's reflected form, done by the compiler: the tables and
// folding multipliers of the fast engines are derived here rather than pasted in.
#pragma once

#include <array>
#include <cstdint>

#include "checker/crc32.h"

namespace checker {

// In a reflected 32-bit register bit 31 is x^0 and bit 0 is x^31, so 1 is 0x80000000 and
// multiplying by x is one StepBit: a shift right, reduced by G when x^32 comes out.
inline constexpr std::uint32_t OneModG = 0x80000000;

// x^n mod G(x), reflected.
constexpr std::uint32_t XPowModG(unsigned n) {
  std::uint32_t reg = OneModG;
  for (unsigned k = 0; k < n; ++k) reg = StepBit(reg);
  return reg;
}

// a(x) * b(x) mod G(x), both reflected: the schoolbook product, one bit of b at a time.
constexpr std::uint32_t MulModG(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int degree = 0; degree < 32; ++degree) {
    if ((b & (OneModG >> degree)) != 0) product ^= a;
    a = StepBit(a);
  }
  return product;
}

static_assert(XPowModG(32) == Crc32Polynomial, "x^32 = G(x) - x^32 (mod G)");
static_assert(MulModG(XPowModG(100), XPowModG(59)) == XPowModG(159));

// Slicing tables: entry n of table k is byte n carried through the register followed by k zero
// bytes, so that k+1 bytes can be taken in one step of independent lookups.
template <std::size_t Slices>
constexpr std::array<std::array<std::uint32_t, 256>, Slices> MakeSliceTables() {
  std::array<std::array<std::uint32_t, 256>, Slices> tables{};
  tables[0] = Crc32Table;
  for (std::size_t k = 1; k < Slices; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      const std::uint32_t prior = tables[k - 1][n];
      tables[k][n] = (prior >> 8) ^ Crc32Table[prior & 0xFFU];
    }
  }
  return tables;
}

// Four tables that multiply a register by a fixed m(x) mod G in four lookups: entry n of table k
// is byte n, standing in byte k of a register, times m. The product is linear in the register, so
// the four bytes' products add up to the whole register's.
using MultiplyTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr MultiplyTables MakeMultiplyTables(std::uint32_t multiplier) {
  MultiplyTables tables{};
  for (unsigned k = 0; k < 4; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) tables[k][n] = MulModG(n << (8 * k), multiplier);
  }
  return tables;
}

constexpr std::uint32_t MultiplyByTables(const MultiplyTables& tables, std::uint32_t reg) {
  return tables[0][reg & 0xFFU] ^ tables[1][(reg >> 8) & 0xFFU] ^ tables[2][(reg >> 16) & 0xFFU] ^
         tables[3][reg >> 24];
}

}  // namespace checker
