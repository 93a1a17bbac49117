// The streaming inflaters of members. zlib's is the reference that
// every other inflater of members is held to, read for read (same bytes, same counts, same
// answers), by the tests and the differential fuzz target.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

int StartZlibInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

// Our own streaming inflate, for members of a MiB or more: it inflates for as long as
// the stream is plainly sound, and at the first thing that is not (corrupt data, data cut short,
// a failed read, a code that only zlib's rules decide) zlib inflates the member again from its
// start, passes over what was given, and answers from there, so that every read answers as
// zlib's would.
int StartFastInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

}  // namespace platform::containers
