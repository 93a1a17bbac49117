// MAME's compressed hunks of data (CHD), shared by its layer (chd.cpp), its hunk map
// (chd_map.cpp) and its codecs (chd_codecs.cpp). A CHD holds a disk or a disc cut into hunks
// of one size, each stored whole, compressed by one of up to four codecs the header names, a
// copy of another hunk of the file, a stretch of a parent CHD, or nothing (zeros).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/containers/core/source.h"
#include "platform/containers/disks/chd_huffman.h"

namespace platform::containers {

// What a hunk is, once the map is read: the compressed map's own types, its shorthands
// (repeats, the copy of the last hunk copied, or of the one after it) resolved.
enum class HunkKind : std::uint8_t {
  Codec0 = 0,  // compressed with the header's first codec; Codec1..Codec3 follow it
  Codec1 = 1,
  Codec2 = 2,
  Codec3 = 3,
  Stored = 4,  // the hunk's bytes as they are
  Self = 5,    // the same bytes as the hunk `offset`
  Parent = 6,  // the parent's bytes from unit `offset` on
  Zeros = 15,  // never written, and no parent: zeros (an uncompressed map's 0)
};

// One hunk of the map, 12 bytes as MAME lays them out (its CRC-16 covers them so): the kind,
// the length in 24 bits, the offset in 48, the CRC-16 of the hunk's bytes.
constexpr std::size_t MapEntrySize = 12;

struct MapEntry {
  HunkKind kind = HunkKind::Zeros;
  std::uint32_t length = 0;
  std::uint64_t offset = 0;
  std::uint16_t crc = 0;
  bool checked = false;  // the CRC holds for the hunk's bytes
};

// The header's fields that reading needs, in every version.
struct ChdHeader {
  std::uint32_t version = 0;
  std::uint32_t header_size = 0;
  std::array<std::uint32_t, 4> codecs{};  // v5's four-character codes; 0: none
  std::uint64_t logical_bytes = 0;
  std::uint64_t map_offset = 0;
  std::uint64_t meta_offset = 0;
  std::uint32_t hunk_bytes = 0;
  std::uint32_t unit_bytes = 0;
  std::uint64_t hunks = 0;
  bool has_parent = false;
  std::array<unsigned char, 20> sha1{};         // of the data and metadata
  std::array<unsigned char, 20> parent_sha1{};  // the parent's `sha1`
  std::uint32_t v34_compression = 0;            // v3 and v4: one codec for every hunk
};

// Hunks are at most this large (chdman's own limit), so that a hunk, its compressed bytes and
// a few cached hunks stay a few MiB.
constexpr std::uint32_t MaxHunkBytes = 1U << 20;
// The map is kept whole, 12 bytes a hunk: at most 2^22 hunks (48 MiB), a 16 GiB disk in
// chdman's 4 KiB hunks, a whole DVD in a CD's 19584-byte ones.
constexpr std::uint64_t MaxHunks = std::uint64_t{1} << 22;

constexpr std::uint32_t FourCc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The header at the start of `file`: found, not found, or the code of a read that failed.
int ReadChdHeader(const Source& file, ChdHeader& header, bool& found);

// The map of `header`'s hunks, `header.hunks` entries of MapEntrySize bytes, read and checked:
// every stored or compressed hunk lies within the file, every copy names a hunk of the map,
// every codec named is one the header gives, and the CRC-16 of v5's compressed map holds.
// 0 with `found`, 0 without it for a map that is not so, or the code of a failed read.
int ReadChdMap(const Source& file, const ChdHeader& header, std::unique_ptr<unsigned char[]>& map,
               bool& found);
MapEntry MapAt(const unsigned char* map, std::uint64_t hunk);

// The state the codecs keep between hunks.
struct ChdCodecs;
struct ChdCodecsDeleter {
  void operator()(ChdCodecs* codecs) const;
};
using ChdCodecsOwned = std::unique_ptr<ChdCodecs, ChdCodecsDeleter>;
ChdCodecsOwned MakeChdCodecs();

// Whether this build decodes the codec `code`.
bool ChdCodecKnown(std::uint32_t code);
// `in_size` bytes of `in`, decoded by `code` into exactly `out_size` bytes at `out`: 0,
// DataError for bytes that do not decode so, AccessDenied for a codec this build lacks.
int DecodeChdHunk(ChdCodecs& codecs, std::uint32_t code, const unsigned char* in,
                  std::size_t in_size, unsigned char* out, std::size_t out_size);

// MAME's CRC-16 (CCITT: x^16 + x^12 + x^5 + 1, from all ones, not reflected).
std::uint16_t Crc16(const unsigned char* bytes, std::size_t size);

}  // namespace platform::containers
