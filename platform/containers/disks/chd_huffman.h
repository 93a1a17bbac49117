// The bit reader and the canonical Huffman decoder of MAME's compressed hunks of data: the hunk
// map's compression types are coded with them, and so is the "huff" codec's every byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::containers {

// Bits taken most significant first; bits past the end read as zeros, and `Overrun` says that
// some were taken.
struct BitReader {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::uint64_t bit = 0;
};

// The next `count` bits (at most 32), left in place.
std::uint32_t PeekBits(const BitReader& reader, int count);
inline std::uint32_t ReadBits(BitReader& reader, int count) {
  const std::uint32_t bits = PeekBits(reader, count);
  reader.bit += static_cast<unsigned>(count);
  return bits;
}
inline bool Overrun(const BitReader& reader) { return reader.bit > std::uint64_t{reader.size} * 8; }

// A decoder of at most 256 codes of at most 16 bits, made from the code lengths alone.
constexpr int MaxHuffmanCodes = 256;
struct Huffman {
  int codes = 0;
  int max_bits = 0;
  std::array<std::uint8_t, MaxHuffmanCodes> lengths{};
  // Every `max_bits` pattern: the code it starts with << 5 | its length; 0 where none does.
  std::unique_ptr<std::uint16_t[]> lookup;
};

// A decoder of `codes` codes of at most `max_bits` bits, or false when memory runs out.
bool MakeHuffman(Huffman& huffman, int codes, int max_bits);
// The lengths as the hunk map stores them: a run-length coding of fixed-width fields.
bool ReadLengthsRle(Huffman& huffman, BitReader& reader);
// The lengths as the "huff" codec stores them: themselves coded by a small Huffman tree.
bool ReadLengthsHuffman(Huffman& huffman, BitReader& reader);
// The next symbol, or -1 where the bits start no code.
inline int DecodeSymbol(const Huffman& huffman, BitReader& reader) {
  const std::uint16_t entry = huffman.lookup[PeekBits(reader, huffman.max_bits)];
  if ((entry & 0x1F) == 0) return -1;
  reader.bit += entry & 0x1FU;
  return entry >> 5;
}

}  // namespace platform::containers
