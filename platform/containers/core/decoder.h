// A member's stored bytes turned into its content a piece at a time, with memory fixed by the
// method (a window and its tables), never by a field of the container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/containers/core/owned.h"
#include "platform/containers/core/source.h"

namespace platform::containers {

struct Decoder {
  // The next bytes of the content, up to `count`, and never more than the member's size in all.
  // `got` is 0 before the size only where the stored data ends early: the member reads short
  // there. A stream that is corrupt, or that would give more than the size, answers DataError,
  // and stays corrupt; a read of the stored bytes that fails answers its code.
  using ReadFunction = int (*)(void* state, char* into, std::size_t count, std::size_t& got);
  ReadFunction read = nullptr;
  Owned state = NoState();
  // Makes `copy` a decoder that goes on exactly from where this one stands, so that a reader
  // who comes back to a place can start there instead of at the first byte; null for a method
  // that cannot (its reader then starts it afresh). Answers 0 or NotEnoughMemory.
  using CopyFunction = int (*)(void* state, Decoder& copy);
  CopyFunction copy = nullptr;
};

// Starts decoding `stored` into the `size` bytes of a member. `variant` is what the container
// tells the method beyond its number (ZIP's general-purpose flags, a window's size). The source
// and its state must outlive the decoder. Answers 0 or NotEnoughMemory.
using StartDecoder = int (*)(const Source& stored, std::uint64_t size, std::uint32_t variant,
                             Decoder& decoder);

inline int ReadDecoded(Decoder& decoder, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  if (count == 0) return 0;
  return decoder.read(decoder.state.get(), into, count, got);
}

}  // namespace platform::containers
