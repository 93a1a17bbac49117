// The stages an ARC member's stored bytes pass through before the run-length unpacking that
// most methods end with: the stored bytes a buffer at a time, the Huffman tree of a squeezed
// member, the LZW codes of a crunched or squashed one. Each stage keeps all it needs in fixed
// arrays, so that its memory is set by the method alone, and picks up where the last call left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/containers/core/source.h"

namespace platform::containers {

// The stored bytes, read ahead a buffer at a time.
struct ArcInput {
  Source stored;
  std::uint64_t offset = 0;  // the next stored byte to read into the buffer
  std::size_t at = 0;        // the next byte of the buffer to take
  std::size_t length = 0;    // the bytes the buffer holds
  std::array<unsigned char, 16384> buffer{};
};

// Reads the buffer full again; `length` is 0 once the stored bytes are used up.
int RefillArcInput(ArcInput& input);

// The next stored byte, or `ended` set where the stored bytes end.
inline int NextStoredByte(ArcInput& input, unsigned& byte, bool& ended) {
  if (input.at == input.length) {
    if (const int error = RefillArcInput(input)) return error;
    if (input.length == 0) {
      ended = true;
      return 0;
    }
  }
  byte = input.buffer[input.at++];
  return 0;
}

// A squeezed member: a count of nodes, the nodes' two children each (a node's number, or a
// leaf's value v stored as -(v + 1), 256 ending the stream), then the codes, lowest bit first.
struct SqueezeStage {
  static constexpr std::size_t MaxNodes = 256;
  bool started = false;
  bool ended = false;
  std::size_t nodes = 0;
  std::array<std::array<std::int16_t, 2>, MaxNodes> children{};
  // Where each 8 bits lead from the root: a leaf and the bits it took, or the node after 8.
  struct Step {
    std::int16_t child = 0;
    std::uint8_t bits = 0;
  };
  std::array<Step, 256> from_root{};
  std::uint32_t bits = 0;  // bits read ahead, the next lowest
  unsigned bits_left = 0;  // how many
  bool input_ended = false;
};

// An LZW stream in the style of Unix compress: codes of 9 bits growing to `max_bits`, read in
// groups of as many bytes as a code has bits; code 256 clears the table.
struct LzwStage {
  static constexpr unsigned MostBits = 13;
  static constexpr std::size_t TableSize = std::size_t{1} << MostBits;
  unsigned max_bits = 12;
  bool bits_stored = false;  // the stream's first byte repeats `max_bits`
  bool started = false;
  bool ended = false;
  bool clear_pending = false;  // the next code starts a new group of 9 bits
  unsigned code_bits = 9;
  unsigned max_code = 511;  // the largest code at `code_bits` before they grow
  unsigned free_code = 257;
  unsigned old_code = 0;
  unsigned final_byte = 0;                          // the first byte of the last string decoded
  std::array<unsigned char, MostBits + 3> group{};  // the bytes of the group, read ahead
  std::size_t group_at = 0;                         // the next code's first bit in the group
  std::size_t group_end = 0;                        // where a code may still start in the group
  std::array<std::uint16_t, TableSize> prefix{};
  std::array<unsigned char, TableSize> suffix{};
  std::array<std::uint16_t, TableSize> length{};  // of each entry's string
  // A string decoded that did not fit the room it was decoded for, and what of it is handed on.
  std::array<unsigned char, TableSize + 1> pending{};
  std::size_t pending_at = 0;
  std::size_t pending_end = 0;
};

// ARC 4's crunching (methods 5 to 7): LZW of 12-bit codes, two codes in three bytes, high bits
// first, into a table of 4096 strings placed by a hash of their last byte and the string
// before it, collisions chained. The table starts with the 256 single bytes; nothing is ever
// taken out of it.
struct OldLzwStage {
  static constexpr std::size_t TableSize = 4096;
  static constexpr std::uint16_t NoPrefix = 0xFFFF;
  bool fast_hash = false;  // method 7's multiplying hash, not the mid-square of 5 and 6
  bool started = false;
  bool ended = false;
  std::size_t free_entries = TableSize;
  std::array<bool, TableSize> used{};
  std::array<std::uint16_t, TableSize> next{};  // the chain of entries that hashed alike; 0 ends
  std::array<std::uint16_t, TableSize> prefix{};
  std::array<unsigned char, TableSize> suffix{};
  bool half = false;  // the next code starts in the low half of `held`
  unsigned held = 0;  // the byte a code shares with the one before
  unsigned old_code = 0;
  unsigned final_byte = 0;  // the first byte of the last string decoded
  // A string decoded, its first byte last, and what of it is still to be handed on.
  std::array<unsigned char, TableSize + 1> stack{};
  std::size_t stacked = 0;
};

// Up to `room` bytes of the stage's output into `into`; `made` 0 where its stream ends (an
// ending code, or the stored bytes used up). DataError for a stream that is not the method's.
int ProduceSqueezed(SqueezeStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
                    std::size_t& made);
int ProduceLzw(LzwStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
               std::size_t& made);
int ProduceOldLzw(OldLzwStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
                  std::size_t& made);

}  // namespace platform::containers
