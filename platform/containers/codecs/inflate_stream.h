// The two streaming inflaters of members too large to inflate whole: zlib's, which every build
// has and which decides what a damaged stream answers, and ISA-L's, faster, on builds that
// link it. Both keep the contract of StartInflate (inflate.h) read for read.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

int StartZlibInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

#if defined(ZOZIRI_HAVE_ISAL)
// ISA-L inflates for as long as the stream is sound; at the first sign that it is not (corrupt
// data, data cut short, a failed read, a stream that would go past the size) zlib inflates the
// member again from its start, passes over what ISA-L gave, and answers from there, so that
// every read answers as zlib's would.
int StartIsalInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);
#endif

}  // namespace platform::containers
