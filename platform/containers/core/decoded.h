// A compressed member as bytes that can be read at any offset, for a container stored inside
// it. A member of up to HeldWhole bytes is decoded as far as reads reach and kept, each byte
// decoded once. A larger one keeps at most HeldWhole bytes of decoded chunks, the ones read
// last, and an access point every AccessSpan bytes (the decoder's state there, 32 KiB window
// and all, as zlib's zran example keeps them): a read of a chunk no longer held decodes again
// from the nearest point before it. Its memory is then bounded by its size / AccessSpan
// points, whatever the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The first and the last EndKept bytes of a member larger than HeldWhole, kept by a reader that
// has just decoded all of it without fault (a scan that checked it), so that the recognisers'
// looks at its start and end are answered without decoding it again.
inline constexpr std::size_t EndKept = std::size_t{1} << 20;
struct KeptEnds {
  std::unique_ptr<unsigned char[]> bytes;  // the first EndKept, then the last EndKept
  std::uint64_t size = 0;                  // the member's
};

// Room for the ends of a member of `size` bytes; false (nothing kept) for one of HeldWhole or
// less, which is held whole instead, or when the room cannot be had.
bool StartKeeping(KeptEnds& ends, std::uint64_t size);
// Keeps what of the ends the block of `count` bytes at `position` holds.
void KeepEnds(KeptEnds& ends, std::uint64_t position, const unsigned char* block,
              std::size_t count);

// Takes `content` over and answers its decoded bytes in `bytes`, read through `state`; reads
// that lie within `ends`, when they are kept, are answered from them and decode nothing.
// DecodedMemory of the member's size is taken from `budget` at once: FileNotFound when it does
// not fit. Answers 0, FileNotFound or NotEnoughMemory.
int StartDecoded(Content& content, DecodeBudget& budget, Owned& state, Source& bytes,
                 KeptEnds ends = {});

}  // namespace platform::containers
