// CRC-32 with the ARMv8 CRC32 instructions. CRC32X carries the register over eight bytes with
// exactly this polynomial, reflected, with no preset or complement of its own, so it is the
// byte-wise update done by the CPU, eight bytes an instruction.
#include <arm_acle.h>

#include <cstring>

#include "checker/crc32_engines.h"
#include "platform/platform.h"

namespace checker {

namespace {
constexpr unsigned long HwcapCrc32 = 1UL << 7;  // HWCAP_CRC32 of the AArch64 Linux ABI
}  // namespace

// User code cannot read the CPU's feature registers on Linux; the kernel passes them on.
bool CanUseArm64Crc32() { return (platform::CpuCapabilities() & HwcapCrc32) != 0; }

[[gnu::target("+crc")]] std::uint32_t AdvanceCrc32Arm64(std::uint32_t reg,
                                                        const unsigned char* bytes,
                                                        std::size_t count) {
  for (; count >= 8; count -= 8, bytes += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);  // AArch64 Linux is little-endian
    reg = __crc32d(reg, word);
  }
  for (; count > 0; --count, ++bytes) reg = __crc32b(reg, *bytes);
  return reg;
}

}  // namespace checker
