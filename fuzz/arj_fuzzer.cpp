// The ARJ kind and its decoders on any bytes taken for an archive: see kind_fuzz.h.
#include <cstdint>

#include "fuzz/kind_fuzz.h"

namespace platform::containers {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kind_fuzz::Run(platform::containers::ArjKind, data, size);
  return 0;
}
