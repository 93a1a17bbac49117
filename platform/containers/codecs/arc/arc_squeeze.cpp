// Squeezed ARC members: a Huffman tree stored before the codes. The tree is checked before the
// first code is read: every child is a node of the tree or a value up to 256, and every node
// but the root is the child of exactly one node, so that from the root each code reaches a leaf
// within as many steps as the tree has nodes.
#include <array>

#include "platform/containers/codecs/arc/arc_stages.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr int EndValue = 256;  // the leaf that ends the stream

// A stored 16-bit word, or `ended` set where the stored bytes end first.
int NextWord(ArcInput& input, unsigned& word, bool& ended) {
  unsigned low = 0;
  unsigned high = 0;
  if (const int error = NextStoredByte(input, low, ended); error != 0 || ended) return error;
  if (const int error = NextStoredByte(input, high, ended); error != 0 || ended) return error;
  word = low | high << 8;
  return 0;
}

bool TreeHolds(const SqueezeStage& stage) {
  std::array<unsigned char, SqueezeStage::MaxNodes> parents{};
  for (std::size_t node = 0; node < stage.nodes; ++node) {
    for (const std::int16_t child : stage.children[node]) {
      if (child < -(EndValue + 1)) return false;
      if (child < 0) continue;
      const auto index = static_cast<std::size_t>(child);
      if (index == 0 || index >= stage.nodes || parents[index] != 0) return false;
      parents[index] = 1;
    }
  }
  for (std::size_t node = 1; node < stage.nodes; ++node) {
    if (parents[node] == 0) return false;
  }
  return true;
}

// Reads and checks the tree; `ended` where the stored bytes end inside it.
int ReadTree(SqueezeStage& stage, ArcInput& input, bool& ended) {
  unsigned count = 0;
  if (const int error = NextWord(input, count, ended); error != 0 || ended) return error;
  if (count > SqueezeStage::MaxNodes) return DataError;
  stage.nodes = count;
  for (std::size_t node = 0; node < stage.nodes; ++node) {
    for (std::int16_t& child : stage.children[node]) {
      unsigned word = 0;
      if (const int error = NextWord(input, word, ended); error != 0 || ended) return error;
      child = static_cast<std::int16_t>(word >= 0x8000 ? static_cast<int>(word) - 0x10000
                                                       : static_cast<int>(word));
    }
  }
  return TreeHolds(stage) ? 0 : DataError;
}

// The steps of 8 bits from the root, so that most codes take one look.
void MapFromRoot(SqueezeStage& stage) {
  for (unsigned pattern = 0; pattern < stage.from_root.size(); ++pattern) {
    SqueezeStage::Step step{0, 8};
    for (unsigned bit = 0; bit < 8; ++bit) {
      step.child = stage.children[static_cast<std::size_t>(step.child)][(pattern >> bit) & 1];
      if (step.child < 0) {
        step.bits = static_cast<std::uint8_t>(bit + 1);
        break;
      }
    }
    stage.from_root[pattern] = step;
  }
}

// Reads bytes ahead while the bits have room for one more.
int Fill(SqueezeStage& stage, ArcInput& input) {
  while (stage.bits_left <= 24 && !stage.input_ended) {
    unsigned byte = 0;
    if (const int error = NextStoredByte(input, byte, stage.input_ended)) return error;
    if (stage.input_ended) break;
    stage.bits |= static_cast<std::uint32_t>(byte) << stage.bits_left;
    stage.bits_left += 8;
  }
  return 0;
}

}  // namespace

int ProduceSqueezed(SqueezeStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
                    std::size_t& made) {
  made = 0;
  if (!stage.started) {
    stage.started = true;
    if (const int error = ReadTree(stage, input, stage.ended)) return error;
    // A tree of no nodes ends the stream at once.
    if (stage.nodes == 0) stage.ended = true;
    if (!stage.ended) MapFromRoot(stage);
  }
  while (made < room && !stage.ended) {
    if (stage.bits_left < 8) {
      if (const int error = Fill(stage, input)) return error;
    }
    int child = 0;  // the root, or where the 8 bits led
    if (stage.bits_left >= 8) {
      const SqueezeStage::Step step = stage.from_root[stage.bits & 0xFF];
      stage.bits >>= step.bits;
      stage.bits_left -= step.bits;
      child = step.child;
    }
    // On a bit at a time: the tree was checked to reach a leaf within its count of nodes.
    while (child >= 0) {
      if (stage.bits_left == 0) {
        if (const int error = Fill(stage, input)) return error;
        if (stage.bits_left == 0) {
          stage.ended = true;
          return 0;
        }
      }
      child = stage.children[static_cast<std::size_t>(child)][stage.bits & 1];
      stage.bits >>= 1;
      --stage.bits_left;
    }
    const int value = -(child + 1);
    if (value == EndValue) {
      stage.ended = true;
    } else {
      into[made++] = static_cast<unsigned char>(value);
    }
  }
  return 0;
}

}  // namespace platform::containers
