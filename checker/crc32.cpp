#include "checker/crc32.h"

#include "checker/crc32_engines.h"

namespace checker {

Crc32Engine SelectEngine() {
#if defined(__x86_64__)
  if (CanUseVpclmul()) return AdvanceCrc32Vpclmul;
  if (CanUsePclmul()) return AdvanceCrc32Pclmul;
#elif defined(__aarch64__)
  if (CanUseArm64Crc32()) return AdvanceCrc32Arm64;
#endif
  return AdvanceCrc32Slice8;
}

// The engine is chosen once, at the first call, from what the CPU reports, so one binary runs at
// its best on any machine of its architecture.
std::uint32_t AdvanceCrc32(std::uint32_t reg, const unsigned char* bytes, std::uint16_t count) {
  static const Crc32Engine engine = SelectEngine();
  if (count == 0) return reg;
  return engine(reg, bytes, count);
}

}  // namespace checker
