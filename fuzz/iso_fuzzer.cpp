// The ISO 9660 and High Sierra kind on any bytes taken for a disc: see kind_fuzz.h.
#include <cstdint>

#include "fuzz/kind_fuzz.h"

namespace platform::containers {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kind_fuzz::Run(platform::containers::IsoKind, data, size);
  return 0;
}
