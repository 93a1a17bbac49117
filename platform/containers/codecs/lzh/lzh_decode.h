// The decoders of LHA's and ARJ's methods. Each decodes a member's stored bytes into its
// content with a window and tables fixed by the method; `variant` tells which method.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

// LHA's -lh4- to -lh7-: `variant` is the window's bits (12, 13, 15 or 16).
int StartLhaStatic(const Source& stored, std::uint64_t size, std::uint32_t variant,
                   Decoder& decoder);
// ARJ's methods 1 to 3, the same blocks of codes in a 26 KiB window; `variant` is unused.
int StartArjStatic(const Source& stored, std::uint64_t size, std::uint32_t variant,
                   Decoder& decoder);
// ARJ's method 4, "fastest": lengths and distances in codes of their own, no tables.
int StartArjFastest(const Source& stored, std::uint64_t size, std::uint32_t variant,
                    Decoder& decoder);
// LHA's -lh1-: adaptive codes for literals and lengths, a fixed one for the distance's top.
int StartLh1(const Source& stored, std::uint64_t size, std::uint32_t variant, Decoder& decoder);
// LArc's -lzs- (`variant` 0) and -lz5- (`variant` 1).
int StartLarc(const Source& stored, std::uint64_t size, std::uint32_t variant, Decoder& decoder);

}  // namespace platform::containers
