// FAT12, FAT16 and FAT32 volumes, and the disks they sit on: a bare volume image (a floppy, a
// partition), a partitioned hard disk (MBR, with logical drives in the extended chain), and a
// fixed-size VHD around either. Read the way DOS reads them, with each entry's date and time
// exactly as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/containers/source.h"

namespace platform::containers {

struct FatVolume {
  Source image;              // the whole image the volume was found in
  std::uint64_t base = 0;    // the volume's first byte within the image
  std::uint64_t length = 0;  // its bytes, as its boot sector counts them
  int type = 0;              // 12, 16 or 32
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t bytes_per_cluster = 0;
  std::uint64_t fat_offset = 0;     // the first FAT, from the volume's start
  std::uint64_t root_offset = 0;    // FAT12/16: the fixed root folder
  std::uint32_t root_entries = 0;   // FAT12/16: its entries
  std::uint32_t root_cluster = 0;   // FAT32: the root folder's first cluster
  std::uint64_t data_offset = 0;    // cluster 2, from the volume's start
  std::uint32_t cluster_count = 0;  // data clusters, numbered 2 to cluster_count + 1
};

// A directory entry, or the root folder.
struct FatEntry {
  bool folder = false;
  bool root = false;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;   // files only
  std::uint32_t stamp = 0;  // last-write time (bytes 22-23) low, date (24-25) high, as stored
};

// Finds the volume a path inside `image` starts in. A FAT boot sector (or a DOS 1.x floppy) at
// offset 0 is the volume itself; a fixed VHD is the disk before its footer; a partitioned disk
// starts in its first FAT partition, unless `path` begins with a drive-letter component ("C:",
// "d:"), which picks one in DOS order and is taken off `path`. False when `image` holds none of
// these, or when the letter names no partition; a failing read of the image answers false too.
bool MountFat(const Source& image, std::string_view& path, FatVolume& volume);

FatEntry FatRoot(const FatVolume& volume);

// Looks `name` up in `folder`: a short name (8.3, padding dropped, code page 437) or a VFAT long
// name whose checksum matches its short entry, compared as SameName does. Answers 0 with the
// entry, FileNotFound when the folder holds no such name, or the code of a failing read. A
// folder chain is followed through at most as many clusters as the volume has, and no folder is
// read past 65536 entries (the FAT limit). "." and ".." are never matched: paths resolve them.
int FindInFatFolder(const FatVolume& volume, const FatEntry& folder, std::string_view name,
                    FatEntry& found);

// Every name in `folder`, in the order stored, as FindInFatFolder sees them: the short name and
// the long name ("" when there is none, or when its checksum fails), until `visit` answers
// false. Answers 0 or the code of a failing read; bounded as FindInFatFolder is.
using FatVisitor = bool (*)(void* context, std::string_view short_name, std::string_view long_name,
                            const FatEntry& entry);
int ListFatFolder(const FatVolume& volume, const FatEntry& folder, FatVisitor visit, void* context);

// The stretch of the FAT read last: 4 KiB, so that a chain is followed with one read for each
// 1024 to 2730 entries, and the FAT is never read whole.
inline constexpr std::uint64_t NoFatBlock = ~std::uint64_t{0};
struct FatCache {
  std::uint64_t offset = NoFatBlock;  // the first byte's place in the FAT
  std::size_t length = 0;             // the bytes read there, fewer where the image ends
  std::array<unsigned char, 4096> bytes{};
};

// A file's content as a source, read as DOS reads it: its cluster chain for the size in its
// entry. A chain that ends, or names a free, reserved, bad or out-of-range cluster, before the
// size is covered reads short there. Consecutive clusters are read with one read of the image.
// The state keeps a cursor, so reading front to back walks the chain once; it must outlive the
// source.
struct FatFileState {
  const FatVolume* volume = nullptr;
  FatEntry entry;
  std::uint64_t cursor_offset = 0;   // the file offset of cursor_cluster's first byte
  std::uint32_t cursor_cluster = 0;  // 0: not started
  FatCache fat;
};
// Starts the state's cursor afresh; `state.volume` and `state.entry` are set by the caller.
Source FatFileSource(FatFileState& state);

}  // namespace platform::containers
