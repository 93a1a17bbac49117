#include "platform/containers/fat/fat_boot.h"

#include <array>

#include "platform/containers/fat/fat_layout.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// What a boot sector says about the volume's layout, in sectors.
struct Layout {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t active_fat = 0;  // FAT32 with mirroring off names the one FAT kept current
  std::uint32_t root_entries = 0;
  std::uint64_t total = 0;
  std::uint64_t fat_size = 0;
  std::uint32_t root_cluster = 0;
};

constexpr std::uint32_t DirectoryEntrySize = 32;

constexpr bool IsPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

constexpr bool IsSectorSize(std::uint32_t bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

// F0 and F8 to FF are the only media descriptors DOS has known; a boot sector that holds any
// other byte there is most likely code or data.
constexpr bool IsMediaByte(unsigned char media) { return media == 0xF0 || media >= 0xF8; }

// Microsoft's FAT documentation: the type follows from the count of clusters, and nothing else.
constexpr int FatType(std::uint64_t clusters) {
  if (clusters < 4085) return 12;
  return clusters < 65525 ? 16 : 32;
}

// FAT32 numbers clusters in 28 bits, and 0x0FFFFFF7 up are the bad and end marks, so the
// highest data cluster is 0x0FFFFFF6.
constexpr std::uint64_t MaxFat32Clusters = 0x0FFFFFF5;

// The boot sector, the FATs and the fixed root folder must lie within the `available` bytes (the
// image's, the partition's or the disk's); the data area may end early, since imaging tools
// often drop a floppy's trailing empty sectors. A file whose clusters are missing reads short.
bool PlaceVolume(const Layout& layout, std::uint64_t available, FatVolume& volume) {
  const std::uint64_t bytes_per_sector = layout.bytes_per_sector;
  const std::uint64_t root_sectors =
      (std::uint64_t{layout.root_entries} * DirectoryEntrySize + bytes_per_sector - 1) /
      bytes_per_sector;
  const std::uint64_t fat_start = layout.reserved;
  const std::uint64_t root_start = fat_start + layout.fats * layout.fat_size;
  const std::uint64_t data_start = root_start + root_sectors;
  if (layout.total <= data_start || data_start * bytes_per_sector > available) return false;
  const std::uint64_t clusters = (layout.total - data_start) / layout.sectors_per_cluster;
  if (clusters == 0) return false;
  const int type = FatType(clusters);
  if (type == 32 && clusters > MaxFat32Clusters) return false;
  // Every cluster must have its entry in the FAT, the two reserved entries before them.
  const std::uint64_t entry_bits = type == 32 ? 32 : static_cast<std::uint64_t>(type);
  if (layout.fat_size * bytes_per_sector * 8 < (clusters + 2) * entry_bits) return false;
  if (type == 32) {
    if (layout.root_cluster < 2 || layout.root_cluster - 2 >= clusters) return false;
  } else if (layout.root_entries == 0) {
    return false;  // FAT12 and FAT16 keep the root in its fixed area, which must hold something
  }
  volume.length = layout.total * bytes_per_sector;
  volume.type = type;
  volume.bytes_per_sector = layout.bytes_per_sector;
  volume.bytes_per_cluster = layout.bytes_per_sector * layout.sectors_per_cluster;
  volume.fat_offset = (fat_start + layout.active_fat * layout.fat_size) * bytes_per_sector;
  volume.root_offset = root_start * bytes_per_sector;
  volume.root_entries = type == 32 ? 0 : layout.root_entries;
  volume.root_cluster = type == 32 ? layout.root_cluster : 0;
  volume.data_offset = data_start * bytes_per_sector;
  volume.cluster_count = static_cast<std::uint32_t>(clusters);
  return true;
}

// The BPB of DOS 2.0 and later, with the FAT32 fields where the counts of 16 bits are 0.
bool ParseBpb(const unsigned char* sector, Layout& layout) {
  layout.bytes_per_sector = Le16(sector + BPB_BytsPerSec);
  layout.sectors_per_cluster = sector[BPB_SecPerClus];
  layout.reserved = Le16(sector + BPB_RsvdSecCnt);
  layout.fats = sector[BPB_NumFATs];
  layout.root_entries = Le16(sector + BPB_RootEntCnt);
  layout.total =
      Le16(sector + BPB_TotSec16) != 0 ? Le16(sector + BPB_TotSec16) : Le32(sector + BPB_TotSec32);
  layout.fat_size =
      Le16(sector + BPB_FATSz16) != 0 ? Le16(sector + BPB_FATSz16) : Le32(sector + BPB_FATSz32);
  if (Le16(sector + BPB_FATSz16) == 0) {
    const std::uint16_t flags = Le16(sector + BPB_ExtFlags);
    const std::uint32_t active = flags & 0x0FU;
    if ((flags & 0x80U) != 0 && active < layout.fats) layout.active_fat = active;
    layout.root_cluster = Le32(sector + BPB_RootClus);
  }
  return IsSectorSize(layout.bytes_per_sector) && IsPowerOfTwo(layout.sectors_per_cluster) &&
         layout.reserved >= 1 && layout.fats >= 1 && layout.total != 0 && layout.fat_size != 0 &&
         IsMediaByte(sector[BPB_Media]);
}

// The formats of DOS 1.x, known by their size alone: IBM's 5.25-inch floppies, each with one
// reserved sector and two FATs.
struct Dos1Format {
  std::uint64_t size = 0;
  unsigned char media = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_size = 0;
  std::uint32_t root_entries = 0;
};
constexpr std::uint64_t KiB = 1024;
constexpr std::array<Dos1Format, 4> Dos1Formats = {{
    {160 * KiB, 0xFE, 1, 1, 64},   // single-sided, 8 sectors a track
    {180 * KiB, 0xFC, 1, 2, 64},   // single-sided, 9 sectors a track
    {320 * KiB, 0xFF, 2, 1, 112},  // double-sided, 8 sectors a track
    {360 * KiB, 0xFD, 2, 2, 112},  // double-sided, 9 sectors a track
}};

}  // namespace

int ReadBootSector(const Source& image, std::uint64_t base, std::uint64_t available,
                   FatVolume& volume, bool& found) {
  found = false;
  std::array<unsigned char, 512> sector{};
  if (available < sector.size()) return 0;
  if (const int error = ReadExact(image, base, sector.data(), sector.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  Layout layout;
  if (!ParseBpb(sector.data(), layout) || !PlaceVolume(layout, available, volume)) return 0;
  volume.image = image;
  volume.base = base;
  found = true;
  return 0;
}

int ReadDos1Floppy(const Source& image, std::uint64_t size, FatVolume& volume, bool& found) {
  found = false;
  for (const Dos1Format& format : Dos1Formats) {
    if (format.size != size) continue;
    // The first FAT entry is the media byte with the high bits set, the second an end mark.
    std::array<unsigned char, 3> fat_start{};
    if (const int error = ReadExact(image, 512, fat_start.data(), fat_start.size())) {
      return error == ReadPastEnd ? 0 : error;
    }
    if (fat_start[0] != format.media || fat_start[1] != 0xFF || fat_start[2] != 0xFF) {
      return 0;
    }
    Layout layout;
    layout.bytes_per_sector = 512;
    layout.sectors_per_cluster = format.sectors_per_cluster;
    layout.reserved = 1;
    layout.fats = 2;
    layout.root_entries = format.root_entries;
    layout.total = size / 512;
    layout.fat_size = format.fat_size;
    if (!PlaceVolume(layout, size, volume)) return 0;
    volume.image = image;
    volume.base = 0;
    found = true;
    return 0;
  }
  return 0;
}

}  // namespace platform::containers
