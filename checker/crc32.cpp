#include "checker/crc32.h"

namespace checker {

std::uint32_t AdvanceCrc32(std::uint32_t reg, const unsigned char* bytes, std::uint16_t count) {
  if (count == 0) return reg;
  return AdvanceCrc32Bytewise(reg, bytes, count);
}

}  // namespace checker
