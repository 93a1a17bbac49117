// Method 6, Implode: a sliding dictionary of 4 or 8 KiB whose output is coded with Shannon-Fano
// trees, stored at the start of the data as run-length lists of code lengths.
//
// Each item of the stream starts with a bit: 1 for a literal byte (coded by the literal tree
// when the member has three trees, else eight plain bits), 0 for a match: the distance's low 6
// bits (7 with the 8 KiB dictionary) as they are, its high 6 bits by the distance tree, then the
// length by the length tree, eight more plain bits added for its last code, and the minimum
// match (3 with a literal tree, else 2). A match may reach back past the start of the member:
// what lies there reads as zeros. PKZIP's documentation of the method says so, and Info-ZIP's
// unzip writes zeros there too instead of calling the member corrupt; this decoder does the
// same, so that every member they pass passes here.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/containers/codecs/pkzip/bit_input.h"
#include "platform/containers/codecs/pkzip/zip_legacy.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::uint32_t LargeDictionaryFlag = 1U << 1;
constexpr std::uint32_t LiteralTreeFlag = 1U << 2;

constexpr unsigned MaxCodeLength = 16;
constexpr unsigned LiteralSymbols = 256;
constexpr unsigned LengthSymbols = 64;
constexpr unsigned DistanceSymbols = 64;
constexpr unsigned LongLengthSymbol = 63;  // eight plain bits follow, to add
constexpr unsigned LongLengthBits = 8;
constexpr unsigned LiteralBits = 8;

// The longest item: its flag, low distance bits, two codes and the long length's extra bits.
constexpr unsigned MaxItemBits = 1 + 7 + 2 * MaxCodeLength + LongLengthBits;

constexpr std::size_t WindowSize = 8192;  // both dictionaries; never written slots read as zeros
constexpr std::size_t WindowMask = WindowSize - 1;

// A tree as a table of every `bits`-bit run of the stream: each entry is the symbol whose code
// that run starts with, and the code's length above it; 0 where no code starts the run.
struct Tree {
  unsigned bits = 0;
  std::array<std::uint16_t, 1U << MaxCodeLength> table{};
};
constexpr unsigned EntryLengthShift = 8;
constexpr unsigned EntrySymbolMask = (1U << EntryLengthShift) - 1;

struct ImplodeState {
  low_bit_first::BitInput input;
  std::uint64_t size = 0;
  std::uint64_t produced = 0;  // bytes handed out, and written to the window, so far
  int failure = 0;             // a corrupt stream stays corrupt
  bool trees_read = false;
  bool literal_tree = false;
  unsigned low_distance_bits = 6;
  unsigned minimum_match = 2;
  std::size_t match_left = 0;  // of the match being copied
  std::size_t distance = 0;
  Tree literals;
  Tree lengths;
  Tree distances;
  std::array<unsigned char, WindowSize> window{};
  std::array<unsigned char, LiteralSymbols> code_lengths{};  // scratch while reading a tree
};

unsigned Reversed(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned bit = 0; bit < length; ++bit)
    reversed |= ((code >> bit) & 1U) << (length - 1 - bit);
  return reversed;
}

// Gives the symbols their codes as PKZIP does: ordered by length, shortest first and by value
// within a length, the last of that order gets code 0 and each earlier one the code after the
// one behind it, all left-aligned in 16 bits. For a set that leaves room in the code space this
// is no longer a prefix code once a shorter length starts off its own boundary: such a set, and
// one that needs more than the code space, cannot be decoded.
int BuildTree(const unsigned char* lengths, unsigned symbols, Tree& tree) {
  std::array<unsigned, MaxCodeLength + 1> counts{};
  for (unsigned symbol = 0; symbol < symbols; ++symbol) ++counts[lengths[symbol]];
  tree.bits = 0;
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    if (counts[length] != 0) tree.bits = length;
  }
  const std::size_t entries = std::size_t{1} << tree.bits;
  std::fill_n(tree.table.begin(), entries, std::uint16_t{0});
  std::uint32_t code = 0;
  for (unsigned length = tree.bits; length >= 1; --length) {
    const std::uint32_t step = std::uint32_t{1} << (MaxCodeLength - length);
    if (counts[length] == 0) continue;
    if ((code & (step - 1)) != 0) return DataError;
    for (unsigned symbol = symbols; symbol-- > 0;) {
      if (lengths[symbol] != length) continue;
      if (code + step > (std::uint32_t{1} << MaxCodeLength)) return DataError;
      const unsigned first = Reversed(code >> (MaxCodeLength - length), length);
      const auto entry = static_cast<std::uint16_t>(length << EntryLengthShift | symbol);
      for (std::size_t run = first; run < entries; run += std::size_t{1} << length) {
        tree.table[run] = entry;
      }
      code += step;
    }
  }
  return 0;
}

// One tree from the stream: a byte for how many bytes follow, less one, and those bytes, each
// a run of (high nibble + 1) symbols whose codes are (low nibble + 1) bits long, in symbol
// order. The runs must give every symbol a length, and no more.
int ReadTree(ImplodeState& state, unsigned symbols, Tree& tree) {
  low_bit_first::BitInput& input = state.input;
  if (const int error = FillBits(input, LiteralBits)) return error;
  const unsigned runs = TakeBits(input, LiteralBits) + 1;
  unsigned filled = 0;
  for (unsigned run = 0; run < runs; ++run) {
    if (const int error = FillBits(input, LiteralBits)) return error;
    const unsigned byte = TakeBits(input, LiteralBits);
    if (input.overran) return 0;
    const unsigned count = (byte >> 4) + 1;
    if (count > symbols - filled) return DataError;
    std::fill_n(state.code_lengths.begin() + filled, count,
                static_cast<unsigned char>((byte & 0xF) + 1));
    filled += count;
  }
  if (input.overran) return 0;
  if (filled != symbols) return DataError;
  return BuildTree(state.code_lengths.data(), symbols, tree);
}

int ReadTrees(ImplodeState& state) {
  if (state.literal_tree) {
    if (const int error = ReadTree(state, LiteralSymbols, state.literals)) return error;
  }
  if (const int error = ReadTree(state, LengthSymbols, state.lengths)) return error;
  if (const int error = ReadTree(state, DistanceSymbols, state.distances)) return error;
  state.trees_read = !state.input.overran;
  return 0;
}

// The next symbol by `tree`. An entry of 0 means no code: the stream is corrupt, unless the run
// looked up already reached past the stored data, which is then only short.
int DecodeSymbol(low_bit_first::BitInput& input, const Tree& tree, unsigned& symbol) {
  const std::uint16_t entry = tree.table[PeekBits(input, tree.bits)];
  if (entry == 0) {
    if (input.count < tree.bits) {
      input.overran = true;
      return 0;
    }
    return DataError;
  }
  symbol = entry & EntrySymbolMask;
  DropBits(input, entry >> EntryLengthShift);
  return 0;
}

void Put(ImplodeState& state, char* into, std::size_t& got, unsigned char byte) {
  state.window[state.produced & WindowMask] = byte;
  ++state.produced;
  into[got++] = static_cast<char>(byte);
}

// Reads one item: a literal goes out at once, a match is left in match_left and distance.
int DecodeItem(ImplodeState& state, char* into, std::size_t& got) {
  low_bit_first::BitInput& input = state.input;
  if (const int error = FillBits(input, MaxItemBits)) return error;
  if (TakeBits(input, 1) != 0) {
    unsigned byte = 0;
    if (state.literal_tree) {
      if (const int error = DecodeSymbol(input, state.literals, byte)) return error;
    } else {
      byte = TakeBits(input, LiteralBits);
    }
    if (!input.overran) Put(state, into, got, static_cast<unsigned char>(byte));
    return 0;
  }
  const unsigned low = TakeBits(input, state.low_distance_bits);
  unsigned high = 0;
  unsigned length = 0;
  if (const int error = DecodeSymbol(input, state.distances, high)) return error;
  if (input.overran) return 0;
  if (const int error = DecodeSymbol(input, state.lengths, length)) return error;
  if (length == LongLengthSymbol) length += TakeBits(input, LongLengthBits);
  if (input.overran) return 0;
  length += state.minimum_match;
  if (length > state.size - state.produced) return DataError;  // more than the member holds
  state.match_left = length;
  state.distance = (static_cast<std::size_t>(high) << state.low_distance_bits | low) + 1;
  return 0;
}

void CopyMatch(ImplodeState& state, char* into, std::size_t count, std::size_t& got) {
  const std::size_t step = std::min(count - got, state.match_left);
  std::size_t from = static_cast<std::size_t>(state.produced - state.distance) & WindowMask;
  std::size_t to = static_cast<std::size_t>(state.produced) & WindowMask;
  for (std::size_t left = step; left > 0; --left) {
    const unsigned char byte = state.window[from];
    state.window[to] = byte;
    into[got++] = static_cast<char>(byte);
    from = (from + 1) & WindowMask;
    to = (to + 1) & WindowMask;
  }
  state.produced += step;
  state.match_left -= step;
}

int ReadImploded(void* opaque, char* into, std::size_t count, std::size_t& got) {
  ImplodeState& state = StateOf<ImplodeState>(opaque);
  got = 0;
  if (state.failure != 0) return state.failure;
  if (!state.trees_read && !state.input.overran && state.produced < state.size) {
    if (const int error = ReadTrees(state)) {
      if (error == DataError) state.failure = error;
      return error;
    }
  }
  while (got < count) {
    if (state.match_left > 0) {
      CopyMatch(state, into, count, got);
      continue;
    }
    if (state.produced == state.size || state.input.overran) break;
    if (const int error = DecodeItem(state, into, got)) {
      if (error == DataError) state.failure = error;
      if (got > 0) return 0;  // the bytes before the fault first
      return error;
    }
  }
  return 0;
}

}  // namespace

int StartImplode(const Source& stored, std::uint64_t size, std::uint32_t flags, Decoder& decoder) {
  Owned owned = NoState();
  ImplodeState* state = Make<ImplodeState>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  state->size = size;
  state->literal_tree = (flags & LiteralTreeFlag) != 0;
  state->minimum_match = state->literal_tree ? 3 : 2;
  state->low_distance_bits = (flags & LargeDictionaryFlag) != 0 ? 7 : 6;
  decoder.read = ReadImploded;
  decoder.state = std::move(owned);
  return 0;
}

}  // namespace platform::containers
