// The RawSectorsLayer on any bytes: see layer_fuzz.h. A cue sheet's .bin is the same input
// again, which the layer may open in three cases of its name.
#include "fuzz/layer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return layer_fuzz::Fuzz(platform::containers::RawSectorsLayer, 3, data, size);
}
