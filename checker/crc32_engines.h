// The engines behind AdvanceCrc32, each a pure function from a register and a run of bytes to a
// register (what they must return is said in checker/crc32.h). An engine that needs a CPU
// feature has a probe beside it, and must only be called when its probe answers true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace checker {

using Crc32Engine = std::uint32_t (*)(std::uint32_t reg, const unsigned char* bytes,
                                      std::size_t count);

// Portable: eight bytes a step through eight tables.
std::uint32_t AdvanceCrc32Slice8(std::uint32_t reg, const unsigned char* bytes, std::size_t count);

#if defined(__x86_64__)
// Folding with carry-less multiplication: 128 bits at a time (PCLMULQDQ), or 256 (VPCLMULQDQ).
bool CanUsePclmul();
bool CanUseVpclmul();
std::uint32_t AdvanceCrc32Pclmul(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
std::uint32_t AdvanceCrc32Vpclmul(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
#endif

#if defined(__aarch64__)
// The ARMv8 CRC32 instructions, which use this very polynomial: three chains of eight bytes an
// instruction.
bool CanUseArm64Crc32();
std::uint32_t AdvanceCrc32Arm64(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
#endif

// The best engine this CPU can run.
Crc32Engine SelectEngine();

}  // namespace checker
