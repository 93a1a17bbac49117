// The Implode decoder on any stored bytes: see legacy_zip_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/legacy_zip_fuzz.h"
#include "platform/containers/codecs/pkzip/zip_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return legacy_zip_fuzz::Check(platform::containers::StartImplode, data, size);
}
