// LArc's methods, which LHA reads too: -lzs- sends a flag bit, then a literal byte or an 11-bit
// place in a 2 KiB ring and a 4-bit length; -lz5- sends a flag byte for eight symbols, each a
// literal byte or two bytes of a 12-bit place in a 4 KiB ring and a 4-bit length. Places are
// absolute within the ring, which starts where the writers started it, filled as they filled
// it (lhasa reads it so).
#include <cstring>

#include "platform/containers/codecs/lzh/lz_stream.h"
#include "platform/containers/codecs/lzh/lzh_decode.h"

namespace platform::containers {

namespace {

constexpr std::uint32_t LzsRing = 2048;
constexpr std::uint32_t LzsStart = LzsRing - 17;
constexpr unsigned LzsPlaceBits = 11;
constexpr unsigned LzsLengthBits = 4;
constexpr std::uint32_t LzsMinMatch = 2;

constexpr std::uint32_t Lz5Ring = 4096;
constexpr std::uint32_t Lz5Start = Lz5Ring - 18;
constexpr std::uint32_t Lz5MinMatch = 3;
constexpr std::size_t RunLength = 13;  // -lz5-'s ring starts with 13 of each byte value

constexpr std::size_t SymbolBytes = 16;

struct LarcState {
  BitInput input;
  LzWindow window;
  bool lz5 = false;
  unsigned flags = 0;  // -lz5-: the flag byte's bits not yet used, lowest first
  unsigned flags_left = 0;
};

// A place in the ring as the distance back from the next byte: a place that is the next byte's
// own copies what the ring held there, a whole ring back.
std::uint32_t DistanceTo(const LzWindow& window, std::uint32_t place) {
  return ((window.position - place - 1) & window.mask) + 1;
}

int NextLzs(LarcState& state, LzSymbol& symbol) {
  BitInput& in = state.input;
  if (const int error = Need(in, SymbolBytes)) return error;
  if (TakeBits(in, 1) == 1) {
    symbol.byte = static_cast<unsigned char>(TakeBits(in, 8));
    return 0;
  }
  const std::uint32_t place = TakeBits(in, LzsPlaceBits);
  symbol.literal = false;
  symbol.length = TakeBits(in, LzsLengthBits) + LzsMinMatch;
  symbol.distance = DistanceTo(state.window, place);
  return 0;
}

int NextLz5(LarcState& state, LzSymbol& symbol) {
  BitInput& in = state.input;
  if (const int error = Need(in, SymbolBytes)) return error;
  if (state.flags_left == 0) {
    state.flags = TakeBits(in, 8);
    state.flags_left = 8;
  }
  const bool literal = (state.flags & 1U) != 0;
  state.flags >>= 1;
  --state.flags_left;
  if (literal) {
    symbol.byte = static_cast<unsigned char>(TakeBits(in, 8));
    return 0;
  }
  const std::uint32_t low = TakeBits(in, 8);
  const std::uint32_t high = TakeBits(in, 8);
  symbol.literal = false;
  symbol.length = (high & 0x0FU) + Lz5MinMatch;
  symbol.distance = DistanceTo(state.window, low | (high & 0xF0U) << 4);
  return 0;
}

int NextLarc(LarcState& state, LzSymbol& symbol) {
  return state.lz5 ? NextLz5(state, symbol) : NextLzs(state, symbol);
}

int ReadLarc(void* state, char* into, std::size_t count, std::size_t& got) {
  return ReadLz<LarcState, NextLarc>(StateOf<LarcState>(state), into, count, got);
}

// -lz5-'s ring: 13 of each byte value, each value once rising, once falling, 128 zeros, spaces
// up to where writing starts, and zeros in the 18 bytes from there to its end, as LArc leaves
// them: a stream may copy from any of the ring before writing over it.
void FillLz5Ring(LzWindow& window) {
  unsigned char* ring = window.ring.data();
  std::size_t at = 0;
  for (unsigned value = 0; value < 256; ++value, at += RunLength) {
    std::memset(ring + at, static_cast<int>(value), RunLength);
  }
  for (unsigned value = 0; value < 256; ++value) ring[at++] = static_cast<unsigned char>(value);
  for (unsigned value = 256; value-- > 0;) ring[at++] = static_cast<unsigned char>(value);
  std::memset(ring + at, 0, 128);
  at += 128;
  std::memset(ring + at, ' ', Lz5Start - at);
  std::memset(ring + Lz5Start, 0, Lz5Ring - Lz5Start);
}

}  // namespace

int StartLarc(const Source& stored, std::uint64_t size, std::uint32_t variant, Decoder& decoder) {
  Owned owned = NoState();
  LarcState* state = Make<LarcState>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  state->lz5 = variant == 1;
  const std::uint32_t ring = state->lz5 ? Lz5Ring : LzsRing;
  StartWindow(state->window, ring, ring, size, ' ');
  state->window.position = state->lz5 ? Lz5Start : LzsStart;
  if (state->lz5) FillLz5Ring(state->window);
  HandOverLzDecoder<LarcState, ReadLarc>(std::move(owned), decoder);
  return 0;
}

}  // namespace platform::containers
