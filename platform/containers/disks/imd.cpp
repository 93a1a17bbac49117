// ImageDisk floppy images (.IMD): an ASCII header line and comment ended by 1A, then each track
// as it was read: mode, cylinder, head, sector count and size code, the sector numbering map
// (and cylinder and head maps where flagged), then each sector's record, stored whole or as one
// repeated byte. A sector the drive could not read fails as DataError.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/floppy.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::uint64_t MaxHeader = 64 << 10;  // the header line and the comment
constexpr unsigned char CommentEnd = 0x1A;
constexpr std::size_t TrackHeaderSize = 5;
constexpr std::size_t Track_Mode = 0;
constexpr std::size_t Track_Cylinder = 1;
constexpr std::size_t Track_Head = 2;
constexpr std::size_t Track_Sectors = 3;
constexpr std::size_t Track_SizeCode = 4;
constexpr unsigned char CylinderMapFlag = 0x80;
constexpr unsigned char HeadMapFlag = 0x40;
constexpr unsigned char MaxMode = 5;
constexpr unsigned char MaxSizeCode = 6;  // 128 << 6 = 8192 bytes
constexpr unsigned char MaxRecord = 8;

// Where the tracks start: just past the comment's end mark.
int FindTracks(const Source& file, std::uint64_t& at, bool& found) {
  found = false;
  std::array<char, 4> magic{};
  if (file.size < magic.size()) return 0;
  if (const int error = ReadExact(file, 0, magic.data(), magic.size())) return error;
  if (std::memcmp(magic.data(), "IMD ", 4) != 0) return 0;
  const auto size = static_cast<std::size_t>(std::min(file.size, MaxHeader));
  auto header = MakeArray<unsigned char>(size);
  if (header == nullptr) return NotEnoughMemory;
  if (const int error = ReadExact(file, 0, header.get(), size)) return error;
  const unsigned char* end = std::find(header.get(), header.get() + size, CommentEnd);
  if (end == header.get() + size) return 0;
  at = static_cast<std::uint64_t>(end - header.get()) + 1;
  found = true;
  return 0;
}

// The sector records of `track`, whose numbering map is `numbers`, from `at` on; `valid` false
// for a record of no known type. A record cut off by the file's end reads short.
int ReadRecords(const Source& file, std::uint64_t& at, Floppy& floppy, const FloppyTrack& track,
                const unsigned char* numbers, bool& valid) {
  valid = false;
  for (std::uint32_t k = 0; k < track.count; ++k) {
    FloppySector& sector = floppy.sectors[track.first + k];
    sector.number = numbers[k];
    if (at >= file.size) {
      sector.kind = SectorKind::Data;
      sector.at = at;
      continue;
    }
    std::array<unsigned char, 2> record{};
    const std::size_t wanted = file.size - at >= 2 ? 2 : 1;
    if (const int error = ReadExact(file, at, record.data(), wanted)) return error;
    if (record[0] > MaxRecord) return 0;
    if (record[0] == 0) {
      sector.kind = SectorKind::Unreadable;
      at += 1;
    } else if (record[0] % 2 == 0) {
      if (wanted < 2) return 0;
      sector.kind = SectorKind::Fill;
      sector.fill = record[1];
      at += 2;
    } else {
      sector.kind = SectorKind::Data;
      sector.at = at + 1;
      at += 1 + track.size;
    }
  }
  valid = true;
  return 0;
}

// The next track from `at`; `ended` at the file's end.
int ReadTrack(const Source& file, std::uint64_t& at, Floppy& floppy, bool& ended, bool& valid) {
  valid = false;
  ended = file.size - at < TrackHeaderSize;
  if (ended) {
    valid = true;
    return 0;
  }
  std::array<unsigned char, TrackHeaderSize> header{};
  if (const int error = ReadExact(file, at, header.data(), header.size())) return error;
  const unsigned char head = header[Track_Head];
  const unsigned char size_code = header[Track_SizeCode];
  const unsigned char count = header[Track_Sectors];
  if (header[Track_Mode] > MaxMode || (head & 0x3F) > 1 || size_code > MaxSizeCode ||
      !RoomForSectors(floppy, count)) {
    return 0;
  }
  at += TrackHeaderSize;
  std::array<unsigned char, 255> numbers{};
  if (const int error = ReadExact(file, at, numbers.data(), count)) {
    return error == ReadPastEnd ? 0 : error;
  }
  at += count;
  at += (head & CylinderMapFlag) != 0 ? count : 0;
  at += (head & HeadMapFlag) != 0 ? count : 0;
  FloppyTrack& track = floppy.tracks[floppy.track_count];
  track = {0,
           static_cast<std::uint32_t>(floppy.sector_count),
           count,
           128U << size_code,
           header[Track_Cylinder],
           static_cast<unsigned char>(head & 0x3F)};
  if (const int error = ReadRecords(file, at, floppy, track, numbers.data(), valid)) {
    return error;
  }
  if (!valid) return 0;
  if (count > 0) ++floppy.track_count;
  floppy.sector_count += count;
  return 0;
}

int OpenImd(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  static_cast<void>(context);
  found = false;
  std::uint64_t at = 0;
  bool tracks = false;
  if (const int error = FindTracks(image, at, tracks)) return error;
  if (!tracks) return 0;
  Owned owned = NoState();
  Floppy* floppy = nullptr;
  // Every sector takes at least a byte of the file.
  if (const int error = NewFloppy(owned, image.size - at, 1, floppy)) return error;
  for (std::size_t k = 0; k <= MaxFloppyTracks; ++k) {
    bool ended = false;
    bool valid = false;
    if (const int error = ReadTrack(image, at, *floppy, ended, valid)) return error;
    if (!valid) return 0;
    if (ended) break;
  }
  if (!ArrangeFloppy(image, *floppy)) return 0;
  inner = BlockDiskSource(floppy->disk);
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer ImdLayer = {OpenImd};

}  // namespace platform::containers
