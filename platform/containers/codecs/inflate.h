// Deflated members, inflated as they are read. Every answer is zlib's: the bytes, the count of
// every read and every failure. A stream some other inflater would take where zlib refuses it (a
// code deflate leaves unused, too many codes in a block's header) is corrupt here too, since the
// format's own tools refuse it.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

// A raw deflate stream that must end exactly where the member's `size` bytes do: a stream that
// would give more, or that goes on past them without its end, is DataError. `variant` is unused.
int StartInflate(const Source& compressed, std::uint64_t size, std::uint32_t variant,
                 Decoder& decoder);

}  // namespace platform::containers
