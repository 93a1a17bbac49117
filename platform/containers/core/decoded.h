// A compressed member as bytes that can be read at any offset, for a container stored inside
// it. A member of up to HeldWhole bytes is decoded as far as reads reach and kept, each byte
// decoded once. A larger one keeps at most HeldWhole bytes of decoded chunks, the ones read
// last, and an access point every AccessSpan bytes (the decoder's state there, 32 KiB window
// and all, as zlib's zran example keeps them): a read of a chunk no longer held decodes again
// from the nearest point before it. Its memory is then bounded by its size / AccessSpan
// points, whatever the size.
#pragma once

#include <cstdint>

#include "platform/containers/core/format.h"

namespace platform::containers {

inline constexpr std::uint64_t HeldWhole = std::uint64_t{32} << 20;
inline constexpr std::uint64_t AccessSpan = std::uint64_t{4} << 20;

// What may be held decoded at once by every level of one way into containers together, so
// that archives nested in archives cannot multiply it.
inline constexpr std::uint64_t LargestDecodedContainers = std::uint64_t{1} << 30;

struct DecodeBudget {
  std::uint64_t left = LargestDecodedContainers;
};

// What decoding a member of `size` bytes may hold at most: its bytes while they fit HeldWhole,
// else the chunks held and an access point for every span (about 110 KiB each for deflate).
std::uint64_t DecodedMemory(std::uint64_t size);

// Takes `content` over and answers its decoded bytes in `bytes`, read through `state`.
// DecodedMemory of the member's size is taken from `budget` at once: FileNotFound when it does
// not fit. Answers 0, FileNotFound or NotEnoughMemory.
int StartDecoded(Content& content, DecodeBudget& budget, Owned& state, Source& bytes);

}  // namespace platform::containers
