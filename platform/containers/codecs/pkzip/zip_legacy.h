// The ZIP methods of PKZIP 1.x, which DOS-era archives still hold: Shrink (method 1), an LZW
// with partial clearing, and Implode (method 6), a sliding dictionary coded with Shannon-Fano
// trees. Each is a StartDecoder for ZipMethods, its `variant` the member's general-purpose
// flags. Memory is fixed by the method: one state, allocated once when the decoder starts.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"

namespace platform::containers {

// Shrink takes nothing from the flags.
int StartShrink(const Source& stored, std::uint64_t size, std::uint32_t flags, Decoder& decoder);

// Implode: flag bit 1 set is an 8 KiB dictionary (else 4 KiB), bit 2 set is three trees with
// literals coded (else two, with literals stored as plain bytes).
int StartImplode(const Source& stored, std::uint64_t size, std::uint32_t flags, Decoder& decoder);

}  // namespace platform::containers
