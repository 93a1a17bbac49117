// CRC-32 with the ARMv8 CRC32 instructions. CRC32X carries the register over eight bytes with
// this very polynomial, reflected, with no preset or complement of its own: the byte-wise update
// done by the CPU, eight bytes an instruction.
//
// A CRC32X can start every cycle but its result comes some three cycles later, so a single chain
// leaves the unit idle two cycles in three. Three chains run side by side instead, over the three
// thirds of a stretch of 3 * Third bytes, the second and third started from a register of 0. The
// register is linear in the message, and Third bytes more of it multiply what came before by
// x^(8 * Third) mod G, so the stretch's register is ((first * x^(8 * Third)) + second) *
// x^(8 * Third) + third, the products taken by table. What is left after the last whole stretch
// goes through one chain.
#include <arm_acle.h>

#include <cstring>

#include "checker/crc32_engines.h"
#include "checker/crc32_math.h"
#include "platform/platform.h"

namespace checker {

namespace {

constexpr unsigned long HwcapCrc32 = 1UL << 7;  // HWCAP_CRC32 of the AArch64 Linux ABI

// Long enough that the two multiplications joining a stretch cost little beside its 3 * 128
// instructions, short enough that the tail of a 65535-byte block left to one chain stays small.
constexpr std::size_t Third = 1024;
constexpr auto AcrossThird = MakeMultiplyTables(XPowModG(8 * Third));

std::uint64_t Load64(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);  // AArch64 Linux is little-endian
  return word;
}

[[gnu::target("+crc")]] std::uint32_t OneChain(std::uint32_t reg, const unsigned char* bytes,
                                               std::size_t count) {
  for (; count >= 8; count -= 8, bytes += 8) reg = __crc32d(reg, Load64(bytes));
  for (; count > 0; --count, ++bytes) reg = __crc32b(reg, *bytes);
  return reg;
}

[[gnu::target("+crc")]] std::uint32_t ThreeChains(std::uint32_t reg, const unsigned char* bytes) {
  std::uint32_t second = 0;
  std::uint32_t third = 0;
  for (std::size_t at = 0; at < Third; at += 8) {
    reg = __crc32d(reg, Load64(bytes + at));
    second = __crc32d(second, Load64(bytes + Third + at));
    third = __crc32d(third, Load64(bytes + 2 * Third + at));
  }
  reg = MultiplyByTables(AcrossThird, reg) ^ second;
  return MultiplyByTables(AcrossThird, reg) ^ third;
}

}  // namespace

// User code cannot read the CPU's feature registers on Linux; the kernel passes them on.
bool CanUseArm64Crc32() { return (platform::CpuCapabilities() & HwcapCrc32) != 0; }

std::uint32_t AdvanceCrc32Arm64(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  for (; count >= 3 * Third; count -= 3 * Third, bytes += 3 * Third) reg = ThreeChains(reg, bytes);
  return OneChain(reg, bytes, count);
}

}  // namespace checker
