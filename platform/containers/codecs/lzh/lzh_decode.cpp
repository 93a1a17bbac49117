// LHA's -lh4- to -lh7- and ARJ's methods 1 to 3: blocks, each a count of symbols and three sets
// of code lengths (those that send the literal and length lengths, those, and the distance
// codes' lengths) before the symbols themselves.
#include "platform/containers/codecs/lzh/lzh_decode.h"

#include <array>

#include "platform/containers/codecs/lzh/lz_huffman.h"
#include "platform/containers/codecs/lzh/lz_stream.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned MinMatch = 3;
constexpr std::size_t LiteralCodes = 510;  // 256 bytes and match lengths 3 to 256
constexpr unsigned LiteralCountBits = 9;
constexpr std::size_t LengthCodes = 19;  // the codes that send the literal codes' lengths
constexpr unsigned LengthCountBits = 5;
constexpr std::size_t ZerosAfter = 3;  // after the third length, two bits of zero lengths follow
constexpr unsigned LiteralLookupBits = 12;
constexpr unsigned SmallLookupBits = 8;
constexpr std::size_t MaxDistanceCodes = 17;

// All a block's tables take stays below this; a symbol below the next.
constexpr std::size_t BlockHeaderBytes = 4096;
constexpr std::size_t SymbolBytes = 64;

constexpr std::uint32_t ArjWindow = 26624;
constexpr std::uint32_t ArjRing = 32768;

struct StaticState {
  BitInput input;
  LzWindow window;
  std::size_t distance_codes = 0;
  unsigned distance_count_bits = 0;
  std::uint32_t block_left = 0;
  HuffmanTable literals;
  HuffmanTable lengths;
  HuffmanTable distances;
  std::array<std::uint8_t, LiteralCodes> code_lengths{};
};

// The lengths of the length codes or of the distance codes: 3 bits each, 7 and more in unary
// after them.
bool ReadSmallLengths(BitInput& in, HuffmanTable& table, std::size_t symbols, unsigned count_bits,
                      std::size_t zeros_after, std::uint8_t* lengths) {
  const std::uint32_t sent = TakeBits(in, count_bits);
  if (sent == 0) {
    const std::uint32_t only = TakeBits(in, count_bits);
    if (only >= symbols) return false;
    SetSingle(table, only);
    return true;
  }
  if (sent > symbols) return false;
  std::fill(lengths, lengths + symbols, 0);
  std::size_t at = 0;
  while (at < sent) {
    unsigned length = PeekBits(in, 3);
    if (length == 7) {
      const std::uint32_t peek = PeekBits(in, MaxCodeLength);
      for (std::uint32_t mask = 1U << 12; (peek & mask) != 0; mask >>= 1) ++length;
      if (length > MaxCodeLength) return false;
    }
    SkipBits(in, length < 7 ? 3 : length - 3);
    lengths[at++] = static_cast<std::uint8_t>(length);
    if (at == zeros_after) {
      const std::uint32_t zeros = TakeBits(in, 2);
      if (zeros > symbols - at) return false;
      at += zeros;  // already zero
    }
  }
  return BuildHuffman(table, lengths, symbols, SmallLookupBits);
}

bool ReadLiteralLengths(StaticState& state) {
  BitInput& in = state.input;
  const std::uint32_t sent = TakeBits(in, LiteralCountBits);
  if (sent == 0) {
    const std::uint32_t only = TakeBits(in, LiteralCountBits);
    if (only >= LiteralCodes) return false;
    SetSingle(state.literals, only);
    return true;
  }
  if (sent > LiteralCodes) return false;
  std::uint8_t* lengths = state.code_lengths.data();
  std::fill(lengths, lengths + LiteralCodes, 0);
  std::size_t at = 0;
  while (at < sent) {
    unsigned code = 0;
    if (!DecodeHuffman(state.lengths, in, code)) return false;
    if (code <= 2) {
      std::uint32_t zeros = 1;
      if (code == 1) zeros = TakeBits(in, 4) + 3;
      if (code == 2) zeros = TakeBits(in, LiteralCountBits) + 20;
      if (zeros > LiteralCodes - at) return false;
      at += zeros;
    } else {
      lengths[at++] = static_cast<std::uint8_t>(code - 2);
    }
  }
  return BuildHuffman(state.literals, lengths, LiteralCodes, LiteralLookupBits);
}

int StartBlock(StaticState& state) {
  BitInput& in = state.input;
  if (const int error = Need(in, BlockHeaderBytes)) return error;
  state.block_left = TakeBits(in, 16);
  std::array<std::uint8_t, MaxDistanceCodes + 2> small{};
  const bool read =
      state.block_left != 0 &&
      ReadSmallLengths(in, state.lengths, LengthCodes, LengthCountBits, ZerosAfter, small.data()) &&
      ReadLiteralLengths(state) &&
      ReadSmallLengths(in, state.distances, state.distance_codes, state.distance_count_bits, 0,
                       small.data());
  if (!read) {
    state.block_left = 0;
    return DataError;
  }
  return 0;
}

int NextStatic(StaticState& state, LzSymbol& symbol) {
  if (state.block_left == 0) {
    if (const int error = StartBlock(state)) return error;
    if (state.input.overrun) return 0;
  }
  BitInput& in = state.input;
  if (const int error = Need(in, SymbolBytes)) return error;
  --state.block_left;
  unsigned code = 0;
  if (!DecodeHuffman(state.literals, in, code)) return DataError;
  if (code < 256) {
    symbol.byte = static_cast<unsigned char>(code);
    return 0;
  }
  symbol.literal = false;
  symbol.length = code - 256 + MinMatch;
  unsigned top = 0;
  if (!DecodeHuffman(state.distances, in, top)) return DataError;
  symbol.distance = top == 0 ? 1 : (1U << (top - 1)) + TakeBits(in, top - 1) + 1;
  return 0;
}

int ReadStatic(void* state, char* into, std::size_t count, std::size_t& got) {
  return ReadLz<StaticState, NextStatic>(StateOf<StaticState>(state), into, count, got);
}

int Start(const Source& stored, std::uint64_t size, std::uint32_t ring, std::uint32_t window,
          std::size_t distance_codes, unsigned distance_count_bits, Decoder& decoder) {
  Owned owned = NoState();
  StaticState* state = Make<StaticState>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  StartWindow(state->window, ring, window, size, ' ');
  state->distance_codes = distance_codes;
  state->distance_count_bits = distance_count_bits;
  HandOverLzDecoder<StaticState, ReadStatic>(std::move(owned), decoder);
  return 0;
}

}  // namespace

int StartLhaStatic(const Source& stored, std::uint64_t size, std::uint32_t variant,
                   Decoder& decoder) {
  // -lh4- and -lh5- send 14 distance codes in 4-bit counts, -lh6- 16 and -lh7- 17 in 5 bits.
  // -lh4-'s distances reach as far as -lh5-'s, and lhasa follows them: so does this window.
  const std::uint32_t bits = variant < 13 ? 13 : variant > 16 ? 16 : variant;
  const std::size_t codes = bits <= 13 ? 14 : bits + 1;
  const unsigned count_bits = bits <= 13 ? 4 : 5;
  return Start(stored, size, 1U << bits, 1U << bits, codes, count_bits, decoder);
}

int StartArjStatic(const Source& stored, std::uint64_t size, std::uint32_t /*variant*/,
                   Decoder& decoder) {
  return Start(stored, size, ArjRing, ArjWindow, MaxDistanceCodes, 5, decoder);
}

}  // namespace platform::containers
