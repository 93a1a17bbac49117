// TeleDisk floppy images (.TD0): a 12-byte header whose CRC must hold, an optional comment,
// then each track (sector count, cylinder, head, CRC) and its sectors, each a header and, unless
// its flags say none was kept, a data block stored raw, as repeated 2-byte patterns, or
// run-length encoded. In an image of advanced compression ("td" for "TD") all that follows the
// header is one LZHUF stream (td0_lzhuf.h): it is decoded whole into memory, a floppy being
// small, and read from there as a normal image is read from the file. Teledisk 1.x packed its
// advanced images with LZW instead, which is not read. A sector Teledisk skipped as unused by
// DOS reads as zeros; one with an ID but no data fails as DataError; duplicates and sectors with
// no ID field are left out, as DOS would never reach them.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/containers/codecs/lzh/td0_lzhuf.h"
#include "platform/containers/core/format.h"
#include "platform/containers/disks/floppy.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t HeaderSize = 12;
constexpr std::size_t Td_Version = 4;  // in tens: 21 is 2.1
constexpr std::size_t Td_Stepping = 7;
constexpr std::size_t Td_Crc = 10;
constexpr unsigned char FirstLzhufVersion = 20;
constexpr unsigned char CommentFlag = 0x80;
constexpr std::size_t CommentHeaderSize = 10;
constexpr std::size_t Comment_Length = 2;
constexpr std::size_t TrackHeaderSize = 4;
constexpr unsigned char EndOfTracks = 0xFF;
constexpr std::size_t SectorHeaderSize = 6;
constexpr std::size_t Sector_Number = 2;
constexpr std::size_t Sector_SizeCode = 3;
constexpr std::size_t Sector_Flags = 4;
constexpr unsigned char DuplicateFlag = 0x01;
constexpr unsigned char UnusedFlag = 0x10;  // skipped as DOS did not allocate it
constexpr unsigned char NoDataFlag = 0x20;
constexpr unsigned char NoIdFlag = 0x40;
constexpr unsigned char MaxSizeCode = 6;
constexpr unsigned char Raw = 0;
constexpr unsigned char Pattern = 1;
constexpr unsigned char RunLength = 2;

// CRC-16 of polynomial A097, preset 0, most significant bit first.
std::uint16_t Crc(const unsigned char* bytes, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t k = 0; k < size; ++k) {
    crc ^= std::uint32_t{bytes[k]} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// Method 1: (count, 2-byte pattern) pairs; method 2: a literal run (0, n, n bytes) or a pattern
// of 2 * l bytes repeated r times (l, r, pattern). Either until the sector is full.
int Decode(const FloppySector& sector, const unsigned char* packed, std::size_t length,
           unsigned char* into, std::uint32_t size) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (out < size) {
    std::size_t unit = 0;
    std::size_t repeats = 0;
    if (sector.method == Pattern) {
      if (length - in < 4) return DataError;
      repeats = Le16(packed + in);
      unit = 2;
      in += 2;
    } else if (length - in < 2) {
      return DataError;
    } else if (packed[in] == 0) {
      unit = packed[in + 1];
      repeats = 1;
      in += 2;
    } else {
      unit = std::size_t{packed[in]} * 2;
      repeats = packed[in + 1];
      in += 2;
    }
    if (length - in < unit) return DataError;
    for (std::size_t k = 0; k < repeats && out < size; ++k) {
      const std::size_t part = std::min<std::size_t>(unit, size - out);
      std::memcpy(into + out, packed + in, part);
      out += part;
    }
    in += unit;
  }
  return 0;
}

// The header, if it is TeleDisk's and its CRC holds: `advanced` for the signature of advanced
// compression, which is read from file format 2.0 on.
int ReadHeader(const Source& file, std::array<unsigned char, HeaderSize>& header, bool& advanced,
               bool& found) {
  found = false;
  if (file.size < header.size()) return 0;
  if (const int error = ReadExact(file, 0, header.data(), header.size())) return error;
  advanced = std::memcmp(header.data(), "td", 2) == 0;
  if ((!advanced && std::memcmp(header.data(), "TD", 2) != 0) ||
      (advanced && header[Td_Version] < FirstLzhufVersion) ||
      Crc(header.data(), Td_Crc) != Le16(header.data() + Td_Crc)) {
    return 0;
  }
  found = true;
  return 0;
}

// Past the comment, if the header says there is one, from `at`; false where it is cut off.
int SkipComment(const Source& file, const std::array<unsigned char, HeaderSize>& header,
                std::uint64_t& at, bool& whole) {
  whole = true;
  if ((header[Td_Stepping] & CommentFlag) == 0) return 0;
  std::array<unsigned char, CommentHeaderSize> comment{};
  if (const int error = ReadExact(file, at, comment.data(), comment.size())) {
    whole = false;
    return error == ReadPastEnd ? 0 : error;
  }
  at += CommentHeaderSize + Le16(comment.data() + Comment_Length);
  return 0;
}

// One sector's header and data block from `at`, into `sector` unless it is to be left out.
int ReadSector(const Source& file, std::uint64_t& at, FloppySector& sector, std::uint32_t& size,
               bool& kept, bool& valid) {
  valid = false;
  kept = false;
  std::array<unsigned char, SectorHeaderSize> header{};
  if (const int error = ReadExact(file, at, header.data(), header.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  at += SectorHeaderSize;
  const unsigned char flags = header[Sector_Flags];
  if (header[Sector_SizeCode] > MaxSizeCode) return 0;
  size = 128U << header[Sector_SizeCode];
  sector = {};
  sector.number = header[Sector_Number];
  sector.kind = (flags & UnusedFlag) != 0 ? SectorKind::Zeros : SectorKind::Unreadable;
  if ((flags & (UnusedFlag | NoDataFlag)) == 0) {
    std::array<unsigned char, 3> data{};
    if (const int error = ReadExact(file, at, data.data(), data.size())) {
      return error == ReadPastEnd ? 0 : error;
    }
    const std::uint32_t block = Le16(data.data());  // the method byte and the data
    if (block == 0 || data[2] > RunLength) return 0;
    sector.at = at + 3;
    sector.stored = block - 1;
    sector.method = data[2];
    sector.kind = data[2] == Raw ? SectorKind::Data : SectorKind::Packed;
    at += 2 + block;
  }
  kept = (flags & (DuplicateFlag | NoIdFlag)) == 0;
  valid = true;
  return 0;
}

// The next track from `at`; `ended` at the end mark or the file's end.
int ReadTrack(const Source& file, std::uint64_t& at, Floppy& floppy, bool& ended, bool& valid) {
  valid = false;
  std::array<unsigned char, TrackHeaderSize> header{};
  ended = at >= file.size;
  if (!ended) {
    if (const int error = ReadExact(file, at, header.data(), 1)) return error;
    ended = header[0] == EndOfTracks;
  }
  if (ended) {
    valid = true;
    return 0;
  }
  if (const int error = ReadExact(file, at, header.data(), header.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  if ((Crc(header.data(), 3) & 0xFF) != header[3] || !RoomForSectors(floppy, header[0])) return 0;
  at += TrackHeaderSize;
  FloppyTrack& track = floppy.tracks[floppy.track_count];
  track = {0,         static_cast<std::uint32_t>(floppy.sector_count), 0, 0,
           header[1], static_cast<unsigned char>(header[2] & 1)};
  for (unsigned k = 0; k < header[0]; ++k) {
    FloppySector sector;
    std::uint32_t size = 0;
    bool kept = false;
    if (const int error = ReadSector(file, at, sector, size, kept, valid)) return error;
    if (!valid) return 0;
    if (!kept) continue;
    // One size a track: DOS formats no other.
    if (track.count > 0 && size != track.size) return 0;
    track.size = size;
    floppy.sectors[track.first + track.count++] = sector;
  }
  if (track.count > 0) ++floppy.track_count;
  floppy.sector_count += track.count;
  valid = true;
  return 0;
}

// The tracks of `file` from `at` as a floppy that `owned` keeps; not `found` where they do
// not make one.
int ReadTracks(const Source& file, std::uint64_t at, Owned& owned, Source& inner, bool& found) {
  found = false;
  Floppy* floppy = nullptr;
  // Every sector kept takes a 6-byte header of the file.
  if (const int error = NewFloppy(owned, file.size, SectorHeaderSize, floppy)) return error;
  floppy->decode = Decode;
  for (std::size_t k = 0; k <= MaxFloppyTracks; ++k) {
    bool ended = false;
    bool valid = false;
    if (const int error = ReadTrack(file, at, *floppy, ended, valid)) return error;
    if (!valid) return 0;
    if (ended) break;
  }
  if (!ArrangeFloppy(file, *floppy)) return 0;
  inner = BlockDiskSource(floppy->disk);
  found = true;
  return 0;
}

// An image of advanced compression: the decoded stream, and the floppy that lies in it (let go
// of first).
struct Decoded {
  std::unique_ptr<unsigned char[]> bytes;
  MemoryState memory;
  Owned floppy = NoState();
};

// The stream after the header decoded into `decoded`; not `found` for one that is corrupt or
// holds more than a floppy.
int DecodeStream(const Source& image, Decoded& decoded, bool& found) {
  found = false;
  WindowState stream{image, HeaderSize, image.size - HeaderSize};
  std::size_t size = 0;
  bool fits = false;
  const int error =
      DecodeTd0Advanced(WindowSource(stream), MaxTd0Decoded, decoded.bytes, size, fits);
  if (error == DataError) return 0;
  if (error != 0) return error;
  decoded.memory = {decoded.bytes.get(), size};
  found = fits;
  return 0;
}

int OpenTd0(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  static_cast<void>(context);
  found = false;
  std::array<unsigned char, HeaderSize> header{};
  bool advanced = false;
  bool valid = false;
  if (const int error = ReadHeader(image, header, advanced, valid)) return error;
  if (!valid) return 0;
  Owned owned = NoState();
  Owned* floppy = &owned;
  Source body = image;
  std::uint64_t at = HeaderSize;
  if (advanced) {
    Decoded* decoded = Make<Decoded>(owned);
    if (decoded == nullptr) return NotEnoughMemory;
    if (const int error = DecodeStream(image, *decoded, valid)) return error;
    if (!valid) return 0;
    floppy = &decoded->floppy;
    body = MemorySource(decoded->memory);
    at = 0;
  }
  if (const int error = SkipComment(body, header, at, valid)) return error;
  if (!valid) return 0;
  if (const int error = ReadTracks(body, at, *floppy, inner, valid)) return error;
  if (!valid) return 0;
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer Td0Layer = {OpenTd0};

}  // namespace platform::containers
