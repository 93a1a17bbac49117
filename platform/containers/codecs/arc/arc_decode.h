// The methods of ARC and PAK archives that this build decodes, by the method byte of a
// member's header. Stored members (1 and 2) need no decoder: their stored bytes are the
// content.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

inline constexpr std::uint8_t ArcOldStored = 1;  // the short header, without an original size
inline constexpr std::uint8_t ArcStored = 2;
inline constexpr std::uint8_t ArcPacked = 3;             // runs of a byte packed after 0x90
inline constexpr std::uint8_t ArcSqueezed = 4;           // packed, then Huffman coded
inline constexpr std::uint8_t ArcOldCrunched = 5;        // ARC 4: LZW of 12-bit codes, not packed
inline constexpr std::uint8_t ArcOldPackedCrunched = 6;  // packed, then the same
inline constexpr std::uint8_t ArcFastCrunched = 7;       // packed, then the same with a faster hash
inline constexpr std::uint8_t ArcCrunched = 8;           // packed, then LZW of 9 to 12 bits
inline constexpr std::uint8_t ArcSquashed = 9;           // LZW of 9 to 13 bits, not packed

// True for a method that StartArcDecoder decodes.
bool ArcMethodDecodes(std::uint8_t method);

// The decoder of a member; `variant` is its method byte, one that ArcMethodDecodes takes.
int StartArcDecoder(const Source& stored, std::uint64_t size, std::uint32_t variant,
                    Decoder& decoder);

}  // namespace platform::containers
