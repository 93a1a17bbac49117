// The header and the hunk map of a CHD. Version 5's map is compressed: the hunks' types coded
// by a Huffman tree (with run lengths), then each hunk's fields in as few bits as the map's
// header says, offsets of compressed hunks following one another from the first's. It is
// checked by the CRC-16 of the map it decodes to, which is why the map is kept in that layout.
// Versions 3 and 4 store 16 bytes a hunk after the header, with one codec for all.
#include <cstring>

#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/chd.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t HeaderReadSize = 124;
constexpr std::size_t V5Size = 124;
constexpr std::size_t V4Size = 108;
constexpr std::size_t V3Size = 120;

constexpr std::size_t Chd_Tag = 0;
constexpr std::size_t Chd_Length = 8;
constexpr std::size_t Chd_Version = 12;
constexpr std::size_t V5_Codecs = 16;
constexpr std::size_t V5_LogicalBytes = 32;
constexpr std::size_t V5_MapOffset = 40;
constexpr std::size_t V5_MetaOffset = 48;
constexpr std::size_t V5_HunkBytes = 56;
constexpr std::size_t V5_UnitBytes = 60;
constexpr std::size_t V5_Sha1 = 84;
constexpr std::size_t V5_ParentSha1 = 104;
constexpr std::size_t V34_Flags = 16;
constexpr std::size_t V34_Compression = 20;
constexpr std::size_t V34_Hunks = 24;
constexpr std::size_t V34_LogicalBytes = 28;
constexpr std::size_t V34_MetaOffset = 36;
constexpr std::size_t V4_HunkBytes = 44;
constexpr std::size_t V4_Sha1 = 48;
constexpr std::size_t V4_ParentSha1 = 68;
constexpr std::size_t V3_HunkBytes = 76;
constexpr std::size_t V3_Sha1 = 80;
constexpr std::size_t V3_ParentSha1 = 100;
constexpr std::uint32_t V34_HasParent = 1;

constexpr std::size_t MapHeaderSize = 16;
constexpr std::size_t V34EntrySize = 16;

// The compressed map's types: the stored kinds, then the shorthands.
constexpr std::uint8_t RunShort = 7;     // the last type, 2 + the next symbol times more
constexpr std::uint8_t RunLong = 8;      // the last type, 2 + 16 + two symbols' worth more
constexpr std::uint8_t SelfSame = 9;     // a copy of the hunk the last copy copied
constexpr std::uint8_t SelfNext = 10;    // a copy of the hunk after it
constexpr std::uint8_t ParentHere = 11;  // the parent's bytes at this hunk's own place
constexpr std::uint8_t ParentSame = 12;  // the parent's bytes the last parent hunk read
constexpr std::uint8_t ParentNext = 13;  // the parent's bytes after them

void PutEntry(unsigned char* at, std::uint8_t kind, std::uint32_t length, std::uint64_t offset,
              std::uint16_t crc) {
  at[0] = kind;
  for (int k = 0; k < 3; ++k) at[1 + k] = static_cast<unsigned char>(length >> (16 - 8 * k));
  for (int k = 0; k < 6; ++k) at[4 + k] = static_cast<unsigned char>(offset >> (40 - 8 * k));
  at[10] = static_cast<unsigned char>(crc >> 8);
  at[11] = static_cast<unsigned char>(crc);
}

bool ParseV5(const unsigned char* bytes, ChdHeader& header) {
  for (std::size_t k = 0; k < 4; ++k) header.codecs[k] = Be32(bytes + V5_Codecs + 4 * k);
  header.logical_bytes = Be64(bytes + V5_LogicalBytes);
  header.map_offset = Be64(bytes + V5_MapOffset);
  header.meta_offset = Be64(bytes + V5_MetaOffset);
  header.hunk_bytes = Be32(bytes + V5_HunkBytes);
  header.unit_bytes = Be32(bytes + V5_UnitBytes);
  std::memcpy(header.sha1.data(), bytes + V5_Sha1, 20);
  std::memcpy(header.parent_sha1.data(), bytes + V5_ParentSha1, 20);
  header.has_parent = false;
  for (const unsigned char byte : header.parent_sha1) header.has_parent |= byte != 0;
  return true;
}

bool ParseV34(const unsigned char* bytes, ChdHeader& header) {
  const bool v4 = header.version == 4;
  header.v34_compression = Be32(bytes + V34_Compression);
  // zlib and zlib+ are both raw deflate; AV codecs (3) are not read.
  if (header.v34_compression == 1 || header.v34_compression == 2) {
    header.codecs[0] = FourCc("zlib");
  } else if (header.v34_compression != 0) {
    return false;
  }
  header.hunks = Be32(bytes + V34_Hunks);
  header.logical_bytes = Be64(bytes + V34_LogicalBytes);
  header.meta_offset = Be64(bytes + V34_MetaOffset);
  header.map_offset = header.header_size;
  header.hunk_bytes = Be32(bytes + (v4 ? V4_HunkBytes : V3_HunkBytes));
  header.unit_bytes = header.hunk_bytes;
  std::memcpy(header.sha1.data(), bytes + (v4 ? V4_Sha1 : V3_Sha1), 20);
  std::memcpy(header.parent_sha1.data(), bytes + (v4 ? V4_ParentSha1 : V3_ParentSha1), 20);
  header.has_parent = (Be32(bytes + V34_Flags) & V34_HasParent) != 0;
  return true;
}

}  // namespace

int ReadChdHeader(const Source& file, ChdHeader& header, bool& found) {
  found = false;
  std::array<unsigned char, HeaderReadSize> bytes{};
  if (file.size < V4Size) return 0;
  std::size_t got = 0;
  if (const int error =
          ReadFull(file, 0, reinterpret_cast<char*>(bytes.data()), bytes.size(), got)) {
    return error;
  }
  if (std::memcmp(bytes.data() + Chd_Tag, "MComprHD", 8) != 0) return 0;
  header = ChdHeader{};
  header.header_size = Be32(bytes.data() + Chd_Length);
  header.version = Be32(bytes.data() + Chd_Version);
  const std::size_t expected = header.version == 5   ? V5Size
                               : header.version == 4 ? V4Size
                               : header.version == 3 ? V3Size
                                                     : 0;
  if (expected == 0 || header.header_size != expected || got < expected) return 0;
  if (!(header.version == 5 ? ParseV5(bytes.data(), header) : ParseV34(bytes.data(), header))) {
    return 0;
  }
  const std::uint32_t hunk = header.hunk_bytes;
  const std::uint32_t unit = header.unit_bytes;
  if (hunk == 0 || hunk > MaxHunkBytes || unit == 0 || unit > hunk || hunk % unit != 0 ||
      header.logical_bytes == 0) {
    return 0;
  }
  const std::uint64_t hunks = header.logical_bytes / hunk + (header.logical_bytes % hunk != 0);
  if (header.version == 5) header.hunks = hunks;
  if (hunks > MaxHunks || header.hunks != hunks) return 0;
  found = true;
  return 0;
}

MapEntry MapAt(const unsigned char* map, std::uint64_t hunk) {
  const unsigned char* at = map + hunk * MapEntrySize;
  MapEntry entry;
  entry.kind = static_cast<HunkKind>(at[0]);
  entry.length =
      static_cast<std::uint32_t>(at[1]) << 16 | static_cast<std::uint32_t>(at[2]) << 8 | at[3];
  entry.offset = static_cast<std::uint64_t>(Be16(at + 4)) << 32 | Be32(at + 6);
  entry.crc = Be16(at + 10);
  return entry;
}

namespace {

// Every entry of `map` lies where the file and the header allow.
bool EntriesHold(const Source& file, const ChdHeader& header, const unsigned char* map) {
  for (std::uint64_t hunk = 0; hunk < header.hunks; ++hunk) {
    const MapEntry entry = MapAt(map, hunk);
    switch (entry.kind) {
      case HunkKind::Codec0:
      case HunkKind::Codec1:
      case HunkKind::Codec2:
      case HunkKind::Codec3:
        if (header.codecs[static_cast<std::size_t>(entry.kind)] == 0 || entry.length == 0 ||
            entry.length > 2 * std::uint64_t{header.hunk_bytes}) {
          return false;
        }
        [[fallthrough]];
      case HunkKind::Stored:
        if (entry.offset > file.size || file.size - entry.offset < entry.length) return false;
        break;
      case HunkKind::Self:
        if (entry.offset >= header.hunks || entry.offset == hunk) return false;
        break;
      case HunkKind::Parent:
        if (!header.has_parent) return false;
        break;
      case HunkKind::Zeros:
        break;
      default:
        return false;
    }
  }
  return true;
}

// v5 with no codec: a 32-bit hunk number a hunk, 0 for one never written.
int ReadPlainMap(const Source& file, const ChdHeader& header, unsigned char* map, bool& found) {
  const std::uint64_t size = header.hunks * 4;
  if (header.map_offset > file.size || file.size - header.map_offset < size) return 0;
  // Read into the map's own tail, then spread out from the front: entry k's 12 bytes never
  // reach the numbers of the entries after it.
  unsigned char* numbers = map + header.hunks * (MapEntrySize - 4);
  if (const int error =
          ReadExact(file, header.map_offset, numbers, static_cast<std::size_t>(size))) {
    return error == ReadPastEnd ? 0 : error;
  }
  for (std::uint64_t hunk = 0; hunk < header.hunks; ++hunk) {
    const std::uint32_t number = Be32(numbers + 4 * hunk);
    const std::uint64_t parent_unit = hunk * header.hunk_bytes / header.unit_bytes;
    const std::uint8_t kind = static_cast<std::uint8_t>(number != 0         ? HunkKind::Stored
                                                        : header.has_parent ? HunkKind::Parent
                                                                            : HunkKind::Zeros);
    PutEntry(map + hunk * MapEntrySize, kind, number != 0 ? header.hunk_bytes : 0,
             number != 0 ? std::uint64_t{number} * header.hunk_bytes : parent_unit, 0);
  }
  found = true;
  return 0;
}

// The types, one a hunk, with their runs.
bool ReadTypes(BitReader& bits, std::uint64_t hunks, unsigned char* map) {
  Huffman huffman;
  if (!MakeHuffman(huffman, 16, 8) || !ReadLengthsRle(huffman, bits)) return false;
  std::uint8_t last = 0;
  std::uint32_t repeat = 0;
  for (std::uint64_t hunk = 0; hunk < hunks; ++hunk) {
    unsigned char& kind = map[hunk * MapEntrySize];
    if (repeat > 0) {
      kind = last;
      --repeat;
      continue;
    }
    const int symbol = DecodeSymbol(huffman, bits);
    if (symbol < 0) return false;
    if (symbol == RunShort || symbol == RunLong) {
      kind = last;
      if (symbol == RunShort) {
        const int more = DecodeSymbol(huffman, bits);
        if (more < 0) return false;
        repeat = 2 + static_cast<std::uint32_t>(more);
      } else {
        const int high = DecodeSymbol(huffman, bits);
        const int low = DecodeSymbol(huffman, bits);
        if (high < 0 || low < 0) return false;
        repeat = 2 + 16 + (static_cast<std::uint32_t>(high) << 4) + static_cast<std::uint32_t>(low);
      }
    } else {
      kind = last = static_cast<std::uint8_t>(symbol);
    }
    if (Overrun(bits)) return false;
  }
  return true;
}

struct FieldWidths {
  int length = 0;
  int self = 0;
  int parent = 0;
};

// The fields of every hunk, after the types.
bool ReadFields(BitReader& bits, const ChdHeader& header, std::uint64_t first, FieldWidths widths,
                unsigned char* map) {
  std::uint64_t next = first;
  std::uint64_t last_self = 0;
  std::uint64_t last_parent = 0;
  const std::uint64_t units_a_hunk = header.hunk_bytes / header.unit_bytes;
  for (std::uint64_t hunk = 0; hunk < header.hunks; ++hunk) {
    unsigned char* at = map + hunk * MapEntrySize;
    std::uint8_t kind = at[0];
    std::uint64_t offset = next;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
        length = ReadBits(bits, widths.length);
        next += length;
        crc = static_cast<std::uint16_t>(ReadBits(bits, 16));
        break;
      case static_cast<std::uint8_t>(HunkKind::Stored):
        length = header.hunk_bytes;
        next += length;
        crc = static_cast<std::uint16_t>(ReadBits(bits, 16));
        break;
      case static_cast<std::uint8_t>(HunkKind::Self):
        last_self = offset = ReadBits(bits, widths.self);
        break;
      case static_cast<std::uint8_t>(HunkKind::Parent):
        last_parent = offset = ReadBits(bits, widths.parent);
        break;
      case SelfNext:
      case SelfSame:
        if (kind == SelfNext) ++last_self;
        kind = static_cast<std::uint8_t>(HunkKind::Self);
        offset = last_self;
        break;
      case ParentHere:
        kind = static_cast<std::uint8_t>(HunkKind::Parent);
        last_parent = offset = hunk * header.hunk_bytes / header.unit_bytes;
        break;
      case ParentNext:
      case ParentSame:
        if (kind == ParentNext) last_parent += units_a_hunk;
        kind = static_cast<std::uint8_t>(HunkKind::Parent);
        offset = last_parent;
        break;
      default:
        return false;
    }
    // A field that does not fit its place in the entry is no map chdman writes.
    if (offset >> 48 != 0 || length >> 24 != 0) return false;
    PutEntry(at, kind, length, offset, crc);
  }
  return !Overrun(bits);
}

int ReadCompressedMap(const Source& file, const ChdHeader& header, unsigned char* map,
                      bool& found) {
  std::array<unsigned char, MapHeaderSize> head{};
  if (header.map_offset > file.size || file.size - header.map_offset < MapHeaderSize) return 0;
  if (const int error = ReadExact(file, header.map_offset, head.data(), head.size())) return error;
  const std::uint32_t bytes = Be32(head.data());
  const std::uint64_t first =
      static_cast<std::uint64_t>(Be16(head.data() + 4)) << 32 | Be32(head.data() + 6);
  const std::uint16_t crc = Be16(head.data() + 10);
  const FieldWidths widths{head[12], head[13], head[14]};
  if (widths.length > 24 || widths.self > 32 || widths.parent > 32 ||
      file.size - header.map_offset - MapHeaderSize < bytes) {
    return 0;
  }
  auto compressed = MakeArray<unsigned char>(std::size_t{bytes} + 1);
  if (compressed == nullptr) return NotEnoughMemory;
  if (const int error =
          ReadExact(file, header.map_offset + MapHeaderSize, compressed.get(), bytes)) {
    return error;
  }
  BitReader bits{compressed.get(), bytes, 0};
  if (!ReadTypes(bits, header.hunks, map) || !ReadFields(bits, header, first, widths, map) ||
      Crc16(map, static_cast<std::size_t>(header.hunks * MapEntrySize)) != crc) {
    return 0;
  }
  found = true;
  return 0;
}

// v3 and v4: offset, CRC-32, length in 24 bits and the type in the low half of the flags.
int ReadV34Map(const Source& file, const ChdHeader& header, unsigned char* map, bool& found) {
  const std::uint64_t size = header.hunks * V34EntrySize;
  if (header.map_offset > file.size || file.size - header.map_offset < size) return 0;
  auto entries = MakeArray<unsigned char>(static_cast<std::size_t>(size));
  if (entries == nullptr) return NotEnoughMemory;
  if (const int error =
          ReadExact(file, header.map_offset, entries.get(), static_cast<std::size_t>(size))) {
    return error;
  }
  for (std::uint64_t hunk = 0; hunk < header.hunks; ++hunk) {
    const unsigned char* at = entries.get() + hunk * V34EntrySize;
    const std::uint64_t offset = Be64(at);
    const std::uint32_t length = Be16(at + 12) | static_cast<std::uint32_t>(at[14]) << 16;
    HunkKind kind = HunkKind::Zeros;
    std::uint64_t where = offset;
    switch (at[15] & 0x0F) {
      case 1:
        kind = HunkKind::Codec0;
        break;
      case 2:
        kind = HunkKind::Stored;
        break;
      case 4:
        kind = HunkKind::Self;
        break;
      case 5:
        kind = HunkKind::Parent;
        where = offset * header.hunk_bytes / header.unit_bytes;
        break;
      default:
        // A "mini" hunk (8 bytes repeated) and the unknown types are not read.
        return 0;
    }
    if (where >> 48 != 0 || (kind == HunkKind::Stored && length != header.hunk_bytes)) return 0;
    PutEntry(map + hunk * MapEntrySize, static_cast<std::uint8_t>(kind), length, where, 0);
  }
  found = true;
  return 0;
}

}  // namespace

int ReadChdMap(const Source& file, const ChdHeader& header, std::unique_ptr<unsigned char[]>& map,
               bool& found) {
  found = false;
  map = MakeArray<unsigned char>(static_cast<std::size_t>(header.hunks * MapEntrySize));
  if (map == nullptr) return NotEnoughMemory;
  int error = 0;
  if (header.version != 5) {
    error = ReadV34Map(file, header, map.get(), found);
  } else if (header.codecs[0] == 0) {
    error = ReadPlainMap(file, header, map.get(), found);
  } else {
    error = ReadCompressedMap(file, header, map.get(), found);
  }
  if (error != 0 || !found) return error;
  found = EntriesHold(file, header, map.get());
  return 0;
}

namespace {

// Sixteen tables, so that sixteen bytes take one step (a byte at a time would bound a hunk's
// read at a few hundred MiB/s, below the codecs): table k gives a byte's CRC followed by k
// zeros.
constexpr std::size_t Slices = 16;
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, Slices>;
constexpr Crc16Tables MakeCrc16Tables() {
  Crc16Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1;
    tables[0][byte] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < Slices; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint16_t last = tables[k - 1][byte];
      tables[k][byte] = static_cast<std::uint16_t>((last << 8 & 0xFFFF) ^ tables[0][last >> 8]);
    }
  }
  return tables;
}
constexpr Crc16Tables Crc16Table = MakeCrc16Tables();

}  // namespace

std::uint16_t Crc16(const unsigned char* bytes, std::size_t size) {
  const auto& t = Crc16Table;
  std::uint32_t crc = 0xFFFF;
  std::size_t k = 0;
  for (; k + Slices <= size; k += Slices) {
    const unsigned char* at = bytes + k;
    std::uint32_t next =
        t[Slices - 1][(crc >> 8 ^ at[0]) & 0xFF] ^ t[Slices - 2][(crc ^ at[1]) & 0xFF];
    for (std::size_t j = 2; j < Slices; ++j) next ^= t[Slices - 1 - j][at[j]];
    crc = next;
  }
  for (; k < size; ++k) crc = (crc << 8 ^ t[0][(crc >> 8 ^ bytes[k]) & 0xFF]) & 0xFFFF;
  return static_cast<std::uint16_t>(crc);
}

}  // namespace platform::containers
