// Floppy images kept track by track (ImageDisk, TeleDisk): each track as it was read, its
// sectors in the order they passed the head, each stored whole, as one repeated byte, packed,
// or not at all. The disk is presented as DOS reads it: tracks by cylinder then head, each
// track's sectors by their numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/containers/disks/blocks.h"

namespace platform::containers {

enum class SectorKind : std::uint8_t {
  Data,        // stored whole at `at`
  Fill,        // every byte `fill`
  Packed,      // `stored` bytes at `at` that the format's decoder unpacks
  Zeros,       // left out by the imaging program as unused
  Unreadable,  // the drive could not read it: a DataError
};

struct FloppySector {
  std::uint64_t at = 0;
  std::uint32_t stored = 0;
  unsigned char number = 0;
  unsigned char fill = 0;
  unsigned char method = 0;  // Packed: the format's own
  SectorKind kind = SectorKind::Unreadable;
};

struct FloppyTrack {
  std::uint64_t start = 0;  // on the disk presented
  std::uint32_t first = 0;  // its first sector in Floppy::sectors
  std::uint32_t count = 0;
  std::uint32_t size = 0;  // each sector's
  unsigned char cylinder = 0;
  unsigned char head = 0;
};

// 256 cylinders of two heads of up to 255 sectors, as the formats' fields can hold.
constexpr std::size_t MaxFloppyTracks = 512;
constexpr std::size_t MaxFloppySectors = MaxFloppyTracks * 255;
constexpr std::uint32_t MaxFloppySectorSize = 8192;

// The sector unpacked last, and the bytes it was packed in.
struct FloppyCache {
  const FloppySector* sector = nullptr;
  std::array<unsigned char, MaxFloppySectorSize> bytes{};
  std::array<unsigned char, 65536> packed{};
};

struct Floppy {
  BlockDisk disk;
  std::array<FloppyTrack, MaxFloppyTracks> tracks{};
  std::size_t track_count = 0;
  std::unique_ptr<FloppySector[]> sectors;
  std::size_t sector_capacity = 0;
  std::size_t sector_count = 0;
  // Unpacks a Packed sector of `size` bytes from its `packed` bytes; DataError when they do not
  // make one.
  int (*decode)(const FloppySector& sector, const unsigned char* packed, std::size_t length,
                unsigned char* into, std::uint32_t size) = nullptr;
  std::unique_ptr<FloppyCache> cache;
};

// Room for `sectors` more; false when the image would hold more than it can.
bool RoomForSectors(const Floppy& floppy, std::size_t sectors);

// Sorts the tracks and their sectors, gives each track its place and the disk its size, and
// makes `floppy` a BlockDisk over `file`; false when two tracks claim one place or there is
// none.
bool ArrangeFloppy(const Source& file, Floppy& floppy);

// A Floppy whose sectors take at least `least` bytes each of the `left` bytes of the file.
int NewFloppy(Owned& owned, std::uint64_t left, std::uint64_t least, Floppy*& floppy);

}  // namespace platform::containers
