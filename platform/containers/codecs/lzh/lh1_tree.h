// -lh1-'s adaptive code for literals and match lengths: a Huffman tree kept in order of weight,
// each symbol's weight raised once it is sent and the tree put back in order, all weights
// halved and the tree rebuilt once the root's reaches 0x8000. Writer and reader keep the same
// tree, so it is never sent.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace platform::containers {

inline constexpr unsigned AdaptiveSymbols = 314;  // 256 bytes and match lengths 3 to 60
inline constexpr unsigned AdaptiveNodes = AdaptiveSymbols * 2 - 1;
inline constexpr unsigned AdaptiveRoot = AdaptiveNodes - 1;
inline constexpr std::uint16_t MaxRootWeight = 0x8000;

struct AdaptiveTree {
  std::array<std::uint16_t, AdaptiveNodes + 1> weight{};  // the last is a bound above them all
  // A node's children are child and child + 1 (taken by a 0 bit and a 1 bit); AdaptiveNodes
  // and above stand for the leaf of a symbol.
  std::array<std::uint16_t, AdaptiveNodes> child{};
  std::array<std::uint16_t, AdaptiveNodes + AdaptiveSymbols> parent{};  // leaves after nodes
};

// Each symbol weighs 1, paired off in order.
inline void StartAdaptiveTree(AdaptiveTree& tree) {
  for (unsigned k = 0; k < AdaptiveSymbols; ++k) {
    tree.weight[k] = 1;
    tree.child[k] = static_cast<std::uint16_t>(k + AdaptiveNodes);
    tree.parent[k + AdaptiveNodes] = static_cast<std::uint16_t>(k);
  }
  for (unsigned low = 0, node = AdaptiveSymbols; node <= AdaptiveRoot; low += 2, ++node) {
    tree.weight[node] = static_cast<std::uint16_t>(tree.weight[low] + tree.weight[low + 1]);
    tree.child[node] = static_cast<std::uint16_t>(low);
    tree.parent[low] = tree.parent[low + 1] = static_cast<std::uint16_t>(node);
  }
  tree.weight[AdaptiveNodes] = 0xFFFF;
  tree.parent[AdaptiveRoot] = 0;
}

inline void SetParents(AdaptiveTree& tree) {
  for (unsigned node = 0; node < AdaptiveNodes; ++node) {
    const unsigned below = tree.child[node];
    tree.parent[below] = static_cast<std::uint16_t>(node);
    if (below < AdaptiveNodes) tree.parent[below + 1] = static_cast<std::uint16_t>(node);
  }
}

// The leaves with their weights halved (rounding up), and the nodes above them built afresh,
// each put where its weight keeps the order.
inline void RebuildAdaptiveTree(AdaptiveTree& tree) {
  unsigned leaves = 0;
  for (unsigned node = 0; node < AdaptiveNodes; ++node) {
    if (tree.child[node] < AdaptiveNodes) continue;
    tree.weight[leaves] = static_cast<std::uint16_t>((tree.weight[node] + 1U) / 2);
    tree.child[leaves] = tree.child[node];
    ++leaves;
  }
  for (unsigned low = 0, node = AdaptiveSymbols; node < AdaptiveNodes; low += 2, ++node) {
    const auto sum = static_cast<std::uint16_t>(tree.weight[low] + tree.weight[low + 1]);
    unsigned at = node;
    while (at > 0 && sum < tree.weight[at - 1]) --at;  // stops at `low` at the latest
    std::memmove(&tree.weight[at + 1], &tree.weight[at], (node - at) * sizeof(std::uint16_t));
    std::memmove(&tree.child[at + 1], &tree.child[at], (node - at) * sizeof(std::uint16_t));
    tree.weight[at] = sum;
    tree.child[at] = static_cast<std::uint16_t>(low);
  }
  SetParents(tree);
}

// Raises the weight of `symbol`'s leaf and of every node above it, swapping each node that
// would outweigh the next with the last node of its old weight.
inline void RaiseAdaptiveWeight(AdaptiveTree& tree, unsigned symbol) {
  if (tree.weight[AdaptiveRoot] == MaxRootWeight) RebuildAdaptiveTree(tree);
  unsigned node = tree.parent[symbol + AdaptiveNodes];
  do {
    const std::uint16_t raised = ++tree.weight[node];
    if (raised > tree.weight[node + 1]) {
      unsigned last = node + 1;
      while (raised > tree.weight[last + 1]) ++last;  // the bound above them all stops it
      tree.weight[node] = tree.weight[last];
      tree.weight[last] = raised;
      const unsigned mine = tree.child[node];
      const unsigned theirs = tree.child[last];
      tree.parent[mine] = static_cast<std::uint16_t>(last);
      if (mine < AdaptiveNodes) tree.parent[mine + 1] = static_cast<std::uint16_t>(last);
      tree.parent[theirs] = static_cast<std::uint16_t>(node);
      if (theirs < AdaptiveNodes) tree.parent[theirs + 1] = static_cast<std::uint16_t>(node);
      tree.child[last] = static_cast<std::uint16_t>(mine);
      tree.child[node] = static_cast<std::uint16_t>(theirs);
      node = last;
    }
    node = tree.parent[node];
  } while (node != 0);
}

}  // namespace platform::containers
