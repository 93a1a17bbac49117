// What the LHA and ARJ decoders share: a member's stored bits read first bit first through a
// bounded buffer, and a ring window that matches are copied from. Every method fills a state
// that starts with these two, so its memory is fixed by the method alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/containers/core/decoder.h"
#include "platform/containers/core/owned.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"

namespace platform::containers {

// The stored bytes, most significant bit first. Past the stored data's end the bits read as
// zeros, as the archivers' own decoders feed them; a symbol that takes any of them marks the
// stream as ended early.
struct BitInput {
  Source stored;
  std::uint64_t next = 0;     // the next stored byte to buffer
  bool stored_ended = false;  // the stored data gave no more bytes
  std::array<unsigned char, 8192> buffer{};
  std::size_t start = 0;  // buffered bytes not yet in `bits`
  std::size_t end = 0;
  std::uint64_t bits = 0;  // the next bits, the first at the top
  unsigned count = 0;      // how many of `bits` are held
  unsigned padding = 0;    // how many of those, at the end, are zeros past the stored data
  bool overrun = false;    // a symbol took bits past the stored data
};

// Buffers at least `bytes` (at most the buffer's size) unless the stored data ends first, so
// that the symbols decoded next never wait for a read: a read that fails leaves the stream as
// it was, to be tried again.
inline int Need(BitInput& in, std::size_t bytes) {
  while (in.end - in.start < bytes && !in.stored_ended) {
    std::memmove(in.buffer.data(), in.buffer.data() + in.start, in.end - in.start);
    in.end -= in.start;
    in.start = 0;
    std::size_t got = 0;
    if (const int error =
            ReadAt(in.stored, in.next, reinterpret_cast<char*>(in.buffer.data()) + in.end,
                   in.buffer.size() - in.end, got)) {
      return error;
    }
    if (got == 0) in.stored_ended = true;
    in.next += got;
    in.end += got;
  }
  return 0;
}

inline void FillBits(BitInput& in) {
  while (in.count <= 56) {
    std::uint64_t byte = 0;
    if (in.start < in.end) {
      byte = in.buffer[in.start++];
    } else {
      // Either the stored data ended, or a symbol took more than Need made ready, which the
      // methods' bounds rule out: zeros in both cases, and the second is caught as overrun.
      in.padding += 8;
    }
    in.bits |= byte << (56 - in.count);
    in.count += 8;
  }
}

// The next `width` bits (at most 32) without taking them.
inline std::uint32_t PeekBits(BitInput& in, unsigned width) {
  if (in.count < width) FillBits(in);
  return width == 0 ? 0 : static_cast<std::uint32_t>(in.bits >> (64 - width));
}

inline void SkipBits(BitInput& in, unsigned width) {
  if (in.count < width) FillBits(in);
  if (width > in.count - in.padding) in.overrun = true;
  in.bits = width == 64 ? 0 : in.bits << width;
  in.count -= width;
  in.padding = std::min(in.padding, in.count);
}

inline std::uint32_t TakeBits(BitInput& in, unsigned width) {
  const std::uint32_t value = PeekBits(in, width);
  SkipBits(in, width);
  return value;
}

// The window of content already given out, and the match being copied from it.
struct LzWindow {
  std::array<unsigned char, 65536> ring{};
  std::uint32_t mask = 0;      // the ring's size, a power of two, less one
  std::uint32_t limit = 0;     // the method's window: the farthest a match reaches back
  std::uint32_t position = 0;  // where the next byte goes
  std::uint32_t copy_from = 0;
  std::uint32_t copy_left = 0;
  std::uint64_t size = 0;      // the member's content
  std::uint64_t produced = 0;  // bytes given out so far
  int failure = 0;             // a corrupt stream stays corrupt
  bool ended = false;          // the stored data ended before the content
};

// A ring of `ring_bytes` (a power of two up to 65536) filled with `fill`, which is what a match
// reaching back before the first byte copies.
inline void StartWindow(LzWindow& window, std::uint32_t ring_bytes, std::uint32_t limit,
                        std::uint64_t size, unsigned char fill) {
  window.mask = ring_bytes - 1;
  window.limit = limit;
  window.size = size;
  std::memset(window.ring.data(), fill, window.ring.size());
}

// What one step of a method decoded.
struct LzSymbol {
  bool literal = true;
  unsigned char byte = 0;
  std::uint32_t length = 0;    // a match: how many bytes
  std::uint32_t distance = 0;  // and how far back, 1 for the byte just given
};

// Copies `run` bytes of a match from `from` to `to` in the ring, and to `into`. Where the copy
// wraps in neither place and reaches back at least a word, it goes a word at a time: each word
// read was written before it, as a byte at a time would have it. A match that overlaps itself
// more closely (a distance shorter than a word) repeats what it has just written, a byte at a
// time.
inline void CopyMatch(unsigned char* ring, std::uint32_t mask, std::uint32_t& from,
                      std::uint32_t& to, std::uint32_t run, char* into) {
  constexpr std::uint32_t Word = sizeof(std::uint64_t);
  std::uint32_t k = 0;
  if (from + run <= mask + 1 && to + run <= mask + 1 && ((to - from) & mask) >= Word) {
    for (; k + Word <= run; k += Word) {
      std::uint64_t word = 0;
      std::memcpy(&word, ring + from + k, Word);
      std::memcpy(ring + to + k, &word, Word);
      std::memcpy(into + k, &word, Word);
    }
  }
  for (; k < run; ++k) {
    const unsigned char byte = ring[(from + k) & mask];
    ring[(to + k) & mask] = byte;
    into[k] = static_cast<char>(byte);
  }
  from = (from + run) & mask;
  to = (to + run) & mask;
}

// The decoder's read: symbols from `next` until `count` bytes or the content's end. A match
// that would run past the content's end is cut there, as the archivers' decoders stop at the
// stored size. `next` answers 0 with a symbol, a read's code, or DataError; it sets
// `input.overrun` when the symbol took bits past the stored data. The window's positions and
// the count given are held in locals while bytes are stored: a store through `into` (a char*)
// may alias any of the window's fields, which would otherwise be loaded and stored again for
// every byte. The position is put back before each symbol, which a method may look at.
template <class State, int (*Next)(State&, LzSymbol&)>
int ReadLz(State& state, char* into, std::size_t count, std::size_t& got) {
  LzWindow& window = state.window;
  unsigned char* const ring = window.ring.data();
  const std::uint32_t mask = window.mask;
  std::uint32_t position = window.position;
  std::uint32_t from = window.copy_from;
  std::uint32_t left = window.copy_left;
  const auto room =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, window.size - window.produced));
  std::size_t given = 0;
  int answer = 0;
  while (given < room) {
    if (left > 0) {
      const auto run = static_cast<std::uint32_t>(std::min<std::size_t>(left, room - given));
      CopyMatch(ring, mask, from, position, run, into + given);
      left -= run;
      given += run;
      continue;
    }
    if (window.failure != 0 || window.ended) break;
    window.position = position;
    LzSymbol symbol;
    if (const int error = Next(state, symbol)) {
      // Zeros past the stored data may well look corrupt: the data ended first.
      if (error == DataError && state.input.overrun) {
        window.ended = true;
        break;
      }
      if (error == DataError) window.failure = DataError;
      // The bytes so far first; the failure on the next read.
      if (given == 0) answer = error;
      break;
    }
    if (state.input.overrun) {
      window.ended = true;
      break;
    }
    if (symbol.literal) {
      ring[position] = symbol.byte;
      position = (position + 1) & mask;
      into[given++] = static_cast<char>(symbol.byte);
    } else if (symbol.distance == 0 || symbol.distance > window.limit) {
      window.failure = DataError;
    } else {
      from = (position - symbol.distance) & mask;
      left = symbol.length;
    }
  }
  window.position = position;
  window.copy_from = from;
  window.copy_left = left;
  window.produced += given;
  got = given;
  if (answer != 0) return answer;
  if (got == 0 && window.failure != 0) return window.failure;
  return 0;
}

// Hands `decoder` a state of the method's own, and the read and the copy that go with it.
// Every state is plain values (the window, the tables, the stored bytes' source), so a copy
// goes on exactly where the original stands.
template <class State, int (*Read)(void*, char*, std::size_t, std::size_t&)>
int CopyLz(void* state, Decoder& copy);

template <class State, int (*Read)(void*, char*, std::size_t, std::size_t&)>
void HandOverLzDecoder(Owned&& owned, Decoder& decoder) {
  decoder.read = Read;
  decoder.copy = CopyLz<State, Read>;
  decoder.state = std::move(owned);
}

template <class State, int (*Read)(void*, char*, std::size_t, std::size_t&)>
int CopyLz(void* state, Decoder& copy) {
  Owned owned = NoState();
  State* made = Make<State>(owned);
  if (made == nullptr) return NotEnoughMemory;
  *made = StateOf<State>(state);
  HandOverLzDecoder<State, Read>(std::move(owned), copy);
  return 0;
}

}  // namespace platform::containers
