// LHA's -lh1- (LHarc's method): literals and lengths in the adaptive code of lh1_tree.h, and a
// match's distance as the top 6 of its 12 bits in a fixed code, the low 6 bits as they are, in
// a 4 KiB window.
#include <array>

#include "platform/containers/codecs/lzh/lh1_tree.h"
#include "platform/containers/codecs/lzh/lz_huffman.h"
#include "platform/containers/codecs/lzh/lz_stream.h"
#include "platform/containers/codecs/lzh/lzh_decode.h"

namespace platform::containers {

namespace {

constexpr std::uint32_t Window = 4096;
constexpr unsigned MinMatch = 3;
constexpr unsigned LowDistanceBits = 6;
constexpr std::size_t HighDistances = 64;
constexpr std::size_t SymbolBytes = 64;

struct Lh1State {
  BitInput input;
  LzWindow window;
  AdaptiveTree tree;
  HuffmanTable distances;
};

// The fixed code of a distance's top 6 bits: 3 bits for 0, 4 for 1 to 3, 5 for 4 to 11, 6 for
// 12 to 23, 7 for 24 to 47 and 8 for 48 to 63.
void BuildDistanceCode(HuffmanTable& table) {
  std::array<std::uint8_t, HighDistances> lengths{};
  constexpr std::array<unsigned, 6> firsts = {0, 1, 4, 12, 24, 48};
  for (unsigned top = 0; top < HighDistances; ++top) {
    unsigned length = 3;
    for (std::size_t k = 1; k < firsts.size(); ++k) {
      if (top >= firsts[k]) length = static_cast<unsigned>(3 + k);
    }
    lengths[top] = static_cast<std::uint8_t>(length);
  }
  BuildHuffman(table, lengths.data(), lengths.size(), 8);
}

int NextLh1(Lh1State& state, LzSymbol& symbol) {
  BitInput& in = state.input;
  if (const int error = Need(in, SymbolBytes)) return error;
  // A path from the root takes a bit a node, never more than there are nodes.
  unsigned node = state.tree.child[AdaptiveRoot];
  for (unsigned steps = 0; node < AdaptiveNodes; ++steps) {
    if (steps == AdaptiveNodes) return DataError;
    node = state.tree.child[node + TakeBits(in, 1)];
  }
  const unsigned code = node - AdaptiveNodes;
  RaiseAdaptiveWeight(state.tree, code);
  if (code < 256) {
    symbol.byte = static_cast<unsigned char>(code);
    return 0;
  }
  symbol.literal = false;
  symbol.length = code - 256 + MinMatch;
  unsigned top = 0;
  if (!DecodeHuffman(state.distances, in, top)) return DataError;
  symbol.distance = (top << LowDistanceBits | TakeBits(in, LowDistanceBits)) + 1;
  return 0;
}

int ReadLh1(void* state, char* into, std::size_t count, std::size_t& got) {
  return ReadLz<Lh1State, NextLh1>(StateOf<Lh1State>(state), into, count, got);
}

}  // namespace

int StartLh1(const Source& stored, std::uint64_t size, std::uint32_t /*variant*/,
             Decoder& decoder) {
  Owned owned = NoState();
  Lh1State* state = Make<Lh1State>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  StartWindow(state->window, Window, Window, size, ' ');
  StartAdaptiveTree(state->tree);
  BuildDistanceCode(state->distances);
  HandOverLzDecoder<Lh1State, ReadLh1>(std::move(owned), decoder);
  return 0;
}

}  // namespace platform::containers
