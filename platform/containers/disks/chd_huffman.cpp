// MAME's Huffman coding, from the code lengths alone: codes are canonical, handed out from the
// longest length down, each length's codes counting up from where the longer ones end. A set of
// lengths that does not fill its code space exactly (the single shortest length aside, as the
// coder writes a tree of one symbol) is refused.
#include "platform/containers/disks/chd_huffman.h"

#include <new>

namespace platform::containers {

std::uint32_t PeekBits(const BitReader& reader, int count) {
  if (count == 0) return 0;
  const std::uint64_t byte = reader.bit >> 3;
  const auto skip = static_cast<int>(reader.bit & 7);
  std::uint64_t window = 0;
  if (byte + 5 <= reader.size) {
    for (int k = 0; k < 5; ++k)
      window = window << 8 | reader.bytes[byte + static_cast<unsigned>(k)];
  } else {
    for (std::uint64_t k = 0; k < 5; ++k) {
      window = window << 8 | (byte + k < reader.size ? reader.bytes[byte + k] : 0U);
    }
  }
  // 40 bits from `byte` on: the wanted ones lie below the `skip` first.
  return static_cast<std::uint32_t>((window >> (40 - skip - count)) &
                                    ((std::uint64_t{1} << count) - 1));
}

bool MakeHuffman(Huffman& huffman, int codes, int max_bits) {
  huffman.codes = codes;
  huffman.max_bits = max_bits;
  huffman.lengths.fill(0);
  if (huffman.lookup == nullptr) {
    huffman.lookup.reset(new (std::nothrow) std::uint16_t[std::size_t{1} << 16]);
  }
  return huffman.lookup != nullptr;
}

namespace {

// Gives each length its codes and fills the lookup table; false for lengths that cannot be.
bool BuildLookup(Huffman& huffman) {
  std::array<std::uint32_t, 33> first{};
  for (int code = 0; code < huffman.codes; ++code) {
    const std::uint8_t length = huffman.lengths[static_cast<std::size_t>(code)];
    if (length > huffman.max_bits) return false;
    ++first[length];
  }
  std::uint32_t start = 0;
  for (int length = 32; length > 0; --length) {
    const std::uint32_t sum = start + first[static_cast<std::size_t>(length)];
    if (length != 1 && (sum & 1) != 0) return false;
    first[static_cast<std::size_t>(length)] = start;
    start = sum >> 1;
  }
  const std::size_t patterns = std::size_t{1} << huffman.max_bits;
  std::fill(huffman.lookup.get(), huffman.lookup.get() + patterns, std::uint16_t{0});
  for (int code = 0; code < huffman.codes; ++code) {
    const std::uint8_t length = huffman.lengths[static_cast<std::size_t>(code)];
    if (length == 0) continue;
    const std::uint32_t bits = first[length]++;
    const int shift = huffman.max_bits - length;
    // A code of `length` bits past the code space: lengths the checks above let through only
    // at the shortest length.
    if ((std::size_t{bits} + 1) << shift > patterns) return false;
    const auto entry = static_cast<std::uint16_t>(code << 5 | length);
    std::fill(huffman.lookup.get() + (std::size_t{bits} << shift),
              huffman.lookup.get() + ((std::size_t{bits} + 1) << shift), entry);
  }
  return true;
}

}  // namespace

bool ReadLengthsRle(Huffman& huffman, BitReader& reader) {
  const int width = huffman.max_bits >= 16 ? 5 : huffman.max_bits >= 8 ? 4 : 3;
  int code = 0;
  while (code < huffman.codes) {
    auto length = ReadBits(reader, width);
    if (length != 1) {
      huffman.lengths[static_cast<std::size_t>(code++)] = static_cast<std::uint8_t>(length);
      continue;
    }
    // 1 escapes: 1 again is a length of 1, anything else a length repeated 3 or more times.
    length = ReadBits(reader, width);
    if (length == 1) {
      huffman.lengths[static_cast<std::size_t>(code++)] = 1;
      continue;
    }
    const std::uint32_t repeat = ReadBits(reader, width) + 3;
    if (repeat > static_cast<std::uint32_t>(huffman.codes - code)) return false;
    for (std::uint32_t k = 0; k < repeat; ++k) {
      huffman.lengths[static_cast<std::size_t>(code++)] = static_cast<std::uint8_t>(length);
    }
  }
  return BuildLookup(huffman) && !Overrun(reader);
}

bool ReadLengthsHuffman(Huffman& huffman, BitReader& reader) {
  // The small tree of 24 symbols: 0 is a run of the last length, n + 1 the length n.
  Huffman small;
  if (!MakeHuffman(small, 24, 6)) return false;
  small.lengths[0] = static_cast<std::uint8_t>(ReadBits(reader, 3));
  const std::uint32_t start = ReadBits(reader, 3) + 1;
  std::uint32_t last_read = 0;
  for (std::uint32_t symbol = 1; symbol < 24; ++symbol) {
    if (symbol < start || last_read == 7) continue;  // a 7 ends the lengths given
    last_read = ReadBits(reader, 3);
    small.lengths[symbol] = static_cast<std::uint8_t>(last_read == 7 ? 0 : last_read);
  }
  if (!BuildLookup(small)) return false;
  int run_bits = 0;
  for (auto left = static_cast<std::uint32_t>(huffman.codes - 9); left != 0; left >>= 1) ++run_bits;
  int code = 0;
  std::uint8_t last = 0;
  while (code < huffman.codes) {
    const int symbol = DecodeSymbol(small, reader);
    if (symbol < 0 || Overrun(reader)) return false;
    if (symbol != 0) {
      last = static_cast<std::uint8_t>(symbol - 1);
      huffman.lengths[static_cast<std::size_t>(code++)] = last;
      continue;
    }
    std::uint32_t count = ReadBits(reader, 3) + 2;
    if (count == 9) count += ReadBits(reader, run_bits);
    for (; count != 0 && code < huffman.codes; --count) {
      huffman.lengths[static_cast<std::size_t>(code++)] = last;
    }
  }
  return BuildLookup(huffman) && !Overrun(reader);
}

}  // namespace platform::containers
