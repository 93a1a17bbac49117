// FAT12, FAT16 and FAT32 volumes, read the way DOS reads them, with each entry's date and time
// exactly as stored. The disks they sit on (a partition table, a VHD) are layers of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "platform/containers/core/source.h"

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

FatEntry FatRoot(const FatVolume& volume);

// A file fits the volume when its size is at most the data area: a larger one cannot be held by
// any chain, and is malformed before a cluster is read. A chain that covers a size that fits
// walks at most as many clusters as the volume has, whether it loops or not.
bool FitsVolume(const FatVolume& volume, const FatEntry& file);

// Looks `name` up in `folder`: a short name (8.3, padding dropped, code page 437) or a VFAT long
// name whose checksum matches its short entry, compared as SameName does. Answers 0 with the
// entry, FileNotFound when the folder holds no such name or the first entry of that name is a
// file that does not fit the volume, or the code of a failing read. The first entry that
// answers to the name counts, as DOS finds it. "." and ".." are never matched: paths resolve
// them.
int FindInFatFolder(const FatVolume& volume, const FatEntry& folder, std::string_view name,
                    FatEntry& found);

// Every name in `folder`, in the order stored, as FindInFatFolder sees them: the short name and
// the long name ("" when there is none, or when its checksum fails), until `visit` answers
// false. The "." and ".." entries that open a subfolder are left out; any other entry of those
// names is handed on, for its caller to tell. Answers 0, the code of a failing read, or
// DataError for a folder that holds more than 65536 entries (the FAT limit, in DOS and every
// FAT driver since) or whose chain comes back to a cluster it has passed: what came before is
// handed on all the same.
using FatVisitor = bool (*)(void* context, std::string_view short_name, std::string_view long_name,
                            const FatEntry& entry);
int ListFatFolder(const FatVolume& volume, const FatEntry& folder, FatVisitor visit, void* context);

// The FAT's blocks read last, 4 KiB each, in FatCacheSlots slots chosen by the block's place:
// a FAT12 or FAT16 FAT (at most 128 KiB) is then held whole once read, so a chain that leaps
// between places reads each block once; a FAT32 chain keeps 128 KiB of the FAT at the most,
// and the FAT is never read whole. A slot's room is taken when first used.
inline constexpr std::uint64_t NoFatBlock = ~std::uint64_t{0};
inline constexpr std::size_t FatBlockSize = 4096;
inline constexpr std::size_t FatCacheSlots = 32;
struct FatBlock {
  std::uint64_t offset = NoFatBlock;  // the first byte's place in the FAT
  std::size_t length = 0;             // the bytes read there, fewer where the image ends
  std::unique_ptr<unsigned char[]> bytes;
};
struct FatCache {
  std::array<FatBlock, FatCacheSlots> blocks;
};

// The FAT itself: the chain links between clusters, read 4 KiB of the FAT at a time.

// Clusters 2 to cluster_count + 1 hold data; every other number in a FAT entry (free, reserved,
// bad, an end mark, or past the data area) ends a chain.
inline bool IsDataCluster(const FatVolume& volume, std::uint32_t cluster) {
  return cluster >= 2 && cluster - 2 < volume.cluster_count;
}

// The first byte of a data cluster, within the image.
inline std::uint64_t ClusterOffset(const FatVolume& volume, std::uint32_t cluster) {
  return volume.base + volume.data_offset + std::uint64_t{cluster - 2} * volume.bytes_per_cluster;
}

// The cluster that follows `cluster` in its chain, or 0 when the chain ends or breaks there,
// including where the FAT cannot be read whole. Answers 0 or the code of a failing read.
int NextCluster(const FatVolume& volume, FatCache& cache, std::uint32_t cluster,
                std::uint32_t& next);

// A stretch of a file's chain whose clusters follow one another on the volume.
struct FatRun {
  std::uint64_t start = 0;    // the file offset of its first byte
  std::uint32_t cluster = 0;  // its first cluster
  std::uint32_t clusters = 0;
};

// Room that starts on a page, which the kernel copies a cached image into about three times as
// fast as into where new[] puts a block of tens of KiB.
inline constexpr std::align_val_t FatPageAlignment{4096};
struct FatPageRelease {
  void operator()(unsigned char* room) const { ::operator delete[](room, FatPageAlignment); }
};

// A piece of one read: `length` bytes at `image` in the image, for `into` bytes into the read.
struct FatPiece {
  std::uint64_t image = 0;
  std::size_t into = 0;
  std::size_t length = 0;
};

// A file's content as a source, read as DOS reads it: its cluster chain for the size in its
// entry. A chain that ends, or names a free, reserved, bad or out-of-range cluster, before the
// size is covered reads short there. The chain is walked once, as far as reads reach, into a
// list of runs, so a read at any offset (a container inside the file reads anywhere) finds its
// clusters without walking again, and each run is one read of the image. The state must
// outlive the source.
struct FatFileState {
  const FatVolume* volume = nullptr;
  FatEntry entry;
  std::unique_ptr<FatRun[]> runs;
  std::size_t run_count = 0;
  std::size_t run_capacity = 0;
  std::uint64_t mapped = 0;  // the file's bytes that the runs cover
  bool chain_ended = false;
  FatCache fat;
  // A read that spans several runs: its pieces, and room for those that lie side by side in
  // the image, which are read as one.
  std::unique_ptr<FatPiece[]> pieces;
  std::size_t piece_capacity = 0;
  std::unique_ptr<unsigned char[], FatPageRelease> joined;
  std::size_t joined_capacity = 0;
  // Or, where the image reads spans, the places of those pieces in the read.
  std::unique_ptr<SourceSpan[]> spans;
  std::size_t span_capacity = 0;
};
// Starts the state's walk afresh; `state.volume` and `state.entry` are set by the caller.
Source FatFileSource(FatFileState& state);

}  // namespace platform::containers
