// Prefix codes as LHA and ARJ send them: code lengths per symbol, the codes assigned in order of
// length and then of symbol, shorter codes first. A table is built only from lengths that form
// a complete code; a code no longer than the lookup's width is found with one look, a longer
// one is walked a length at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/containers/codecs/lzh/lz_stream.h"

namespace platform::containers {

inline constexpr unsigned MaxCodeLength = 16;
inline constexpr std::size_t MaxSymbols = 510;  // the literal and length codes
inline constexpr unsigned MaxLookupBits = 12;

struct HuffmanTable {
  // Symbol times 32 plus the code's length; 0 for a prefix of a longer code.
  std::array<std::uint16_t, std::size_t{1} << MaxLookupBits> lookup{};
  std::array<std::uint16_t, MaxCodeLength + 1> counts{};  // codes of each length
  std::array<std::uint16_t, MaxSymbols> sorted{};         // symbols by code
  unsigned lookup_bits = 0;
  int single = -1;    // a table of one symbol sent with no bits at all
  bool empty = true;  // no codes: any symbol read from it is corrupt
};

inline void SetSingle(HuffmanTable& table, unsigned symbol) {
  table.single = static_cast<int>(symbol);
  table.empty = false;
}

// Builds the table of `symbols` lengths (each at most 16; 0 for a symbol not sent). False for
// lengths that claim more codes than there are, or leave some unassigned; all zero makes an
// empty table.
inline bool BuildHuffman(HuffmanTable& table, const std::uint8_t* lengths, std::size_t symbols,
                         unsigned lookup_bits) {
  table.single = -1;
  table.empty = true;
  table.lookup_bits = lookup_bits;
  table.counts.fill(0);
  if (symbols > MaxSymbols || lookup_bits > MaxLookupBits) return false;
  for (std::size_t k = 0; k < symbols; ++k) {
    if (lengths[k] > MaxCodeLength) return false;
    ++table.counts[lengths[k]];
  }
  table.counts[0] = 0;
  std::int32_t left = 1;
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    left = left * 2 - table.counts[length];
    if (left < 0) return false;
  }
  if (left == std::int32_t{1} << MaxCodeLength) return true;  // no codes at all
  if (left != 0) return false;
  std::array<std::uint16_t, MaxCodeLength + 2> offsets{};
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + table.counts[length]);
  }
  for (std::size_t k = 0; k < symbols; ++k) {
    if (lengths[k] != 0) table.sorted[offsets[lengths[k]]++] = static_cast<std::uint16_t>(k);
  }
  const std::size_t entries = std::size_t{1} << lookup_bits;
  std::fill(table.lookup.begin(), table.lookup.begin() + static_cast<std::ptrdiff_t>(entries), 0);
  std::uint32_t code = 0;
  std::size_t index = 0;
  for (unsigned length = 1; length <= lookup_bits; ++length) {
    for (unsigned k = 0; k < table.counts[length]; ++k, ++code) {
      const std::uint16_t symbol = table.sorted[index++];
      const std::size_t first = std::size_t{code} << (lookup_bits - length);
      const std::size_t span = std::size_t{1} << (lookup_bits - length);
      for (std::size_t at = first; at < first + span; ++at) {
        table.lookup[at] = static_cast<std::uint16_t>(std::uint32_t{symbol} << 5U | length);
      }
    }
    code <<= 1;
  }
  table.empty = false;
  return true;
}

// The next symbol; false when the table is empty.
inline bool DecodeHuffman(const HuffmanTable& table, BitInput& in, unsigned& symbol) {
  if (table.single >= 0) {
    symbol = static_cast<unsigned>(table.single);
    return true;
  }
  if (table.empty) return false;
  const std::uint32_t peek = PeekBits(in, MaxCodeLength);
  const std::uint16_t entry = table.lookup[peek >> (MaxCodeLength - table.lookup_bits)];
  if ((entry & 31U) != 0) {
    SkipBits(in, entry & 31U);
    symbol = entry >> 5U;
    return true;
  }
  std::uint32_t code = 0;
  std::uint32_t first = 0;
  std::uint32_t index = 0;
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    code |= (peek >> (MaxCodeLength - length)) & 1U;
    const std::uint32_t count = table.counts[length];
    if (code - first < count) {
      SkipBits(in, length);
      symbol = table.sorted[index + code - first];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;  // a complete code always ends above
}

}  // namespace platform::containers
