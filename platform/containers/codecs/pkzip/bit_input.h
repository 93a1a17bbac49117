// A member's stored bytes read as one stream of bits, least significant bit of each byte first,
// as the PKZIP methods write them. The bits come through a buffer of fixed size, so a method's
// memory stays fixed whatever the member's size.
//
// Past the stored bytes' end the stream reads as zeros, and a method finds out whether a code
// it took reached that far by `overran`: it decodes a whole code first and asks afterwards, so
// that no code needs its own check of what is left.
//
// The LHA and ARJ decoders read their bits the other way round, through lz_stream.h's BitInput
// and TakeBits: these live in a namespace of their own so that each name has one definition in
// the program. Two inline functions of one name and different bodies are one function to the
// linker, which keeps either body for both (an unoptimised build calls them, not inlines).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/containers/core/source.h"

namespace platform::containers::low_bit_first {

// As large as the blocks a member is read in, so one host read feeds about one block out.
inline constexpr std::size_t BitInputBufferSize = 65536;

struct BitInput {
  Source stored;
  std::uint64_t consumed = 0;  // bytes of `stored` taken into `buffer` so far
  std::size_t at = 0;          // the next byte of `buffer` to take into `bits`
  std::size_t held = 0;        // how much of `buffer` the last read filled
  bool ended = false;          // `stored` gave no more bytes
  bool overran = false;        // a code took bits from past the end
  std::uint64_t bits = 0;      // the next bits of the stream, the first in bit 0
  unsigned count = 0;          // how many of `bits` are the stream's; those above are zeros
  unsigned char buffer[BitInputBufferSize];
};

// Tops `bits` up to at least `wanted` (57 at most) bits while the stored bytes last. Answers 0
// or the code of a read of `stored` that failed.
inline int FillBits(BitInput& input, unsigned wanted) {
  while (input.count < wanted) {
    if (input.at == input.held) {
      if (input.ended) return 0;
      std::size_t got = 0;
      if (const int error =
              ReadAt(input.stored, input.consumed, reinterpret_cast<char*>(input.buffer),
                     BitInputBufferSize, got)) {
        return error;
      }
      input.consumed += got;
      input.at = 0;
      input.held = got;
      if (got == 0) {
        input.ended = true;
        return 0;
      }
    }
    while (input.count <= 56 && input.at < input.held) {
      input.bits |= static_cast<std::uint64_t>(input.buffer[input.at++]) << input.count;
      input.count += 8;
    }
  }
  return 0;
}

inline unsigned PeekBits(const BitInput& input, unsigned count) {
  return static_cast<unsigned>(input.bits & ((std::uint64_t{1} << count) - 1));
}

// Drops `count` (at most 32) bits; taking more than the stream holds marks it overrun.
inline void DropBits(BitInput& input, unsigned count) {
  input.bits >>= count;
  if (count > input.count) {
    input.overran = true;
    input.count = 0;
  } else {
    input.count -= count;
  }
}

inline unsigned TakeBits(BitInput& input, unsigned count) {
  const unsigned value = PeekBits(input, count);
  DropBits(input, count);
  return value;
}

}  // namespace platform::containers::low_bit_first
