// ARJ's method 4: each symbol starts with a length in a unary-prefixed code (0 for a literal
// byte that follows in 8 bits), and a match's distance follows in a code of the same shape.
#include "platform/containers/codecs/lzh/lz_stream.h"
#include "platform/containers/codecs/lzh/lzh_decode.h"

namespace platform::containers {

namespace {

constexpr unsigned MinMatch = 3;
constexpr unsigned LengthPrefixes = 7;      // at most 7 ones, then 0 to 7 bits
constexpr unsigned DistanceFirstWidth = 9;  // 9 bits after no ones, up to 13 after four
constexpr unsigned DistanceLastWidth = 13;
constexpr std::size_t SymbolBytes = 16;

constexpr std::uint32_t ArjWindow = 26624;
constexpr std::uint32_t ArjRing = 32768;

struct FastestState {
  BitInput input;
  LzWindow window;
};

// Ones, each adding the next power of two from 2^first and widening the value that follows by
// one bit, up to `last` bits; a zero (not sent once `last` is reached) ends them.
std::uint32_t PrefixedValue(BitInput& in, unsigned first, unsigned last) {
  std::uint32_t plus = 0;
  std::uint32_t power = 1U << first;
  unsigned width = first;
  for (; width < last; ++width) {
    if (TakeBits(in, 1) == 0) break;
    plus += power;
    power <<= 1;
  }
  return plus + TakeBits(in, width);
}

int NextFastest(FastestState& state, LzSymbol& symbol) {
  BitInput& in = state.input;
  if (const int error = Need(in, SymbolBytes)) return error;
  const std::uint32_t length = PrefixedValue(in, 0, LengthPrefixes);
  if (length == 0) {
    symbol.byte = static_cast<unsigned char>(TakeBits(in, 8));
    return 0;
  }
  symbol.literal = false;
  symbol.length = length - 1 + MinMatch;
  symbol.distance = PrefixedValue(in, DistanceFirstWidth, DistanceLastWidth) + 1;
  return 0;
}

int ReadFastest(void* state, char* into, std::size_t count, std::size_t& got) {
  return ReadLz<FastestState, NextFastest>(StateOf<FastestState>(state), into, count, got);
}

}  // namespace

int StartArjFastest(const Source& stored, std::uint64_t size, std::uint32_t /*variant*/,
                    Decoder& decoder) {
  Owned owned = NoState();
  FastestState* state = Make<FastestState>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  StartWindow(state->window, ArjRing, ArjWindow, size, 0);
  HandOverLzDecoder<FastestState, ReadFastest>(std::move(owned), decoder);
  return 0;
}

}  // namespace platform::containers
