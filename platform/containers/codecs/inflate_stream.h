// zlib's streaming inflate on its own, whatever the build inflates members with: the reference
// that every other inflater of members is held to, read for read (same bytes, same counts, same
// answers), by the tests and the differential fuzz target.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

int StartZlibInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

}  // namespace platform::containers
