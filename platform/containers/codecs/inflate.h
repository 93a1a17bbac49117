// Deflated members, inflated with zlib as they are read.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

// A raw deflate stream that must end exactly where the member's `size` bytes do: a stream that
// would give more, or that goes on past them without its end, is DataError. `variant` is unused.
int StartInflate(const Source& compressed, std::uint64_t size, std::uint32_t variant,
                 Decoder& decoder);

}  // namespace platform::containers
