// A partitioned hard disk as a layer: the MBR's primary partitions and the logical drives of
// its extended partition, given drive letters in DOS order. The bytes it presents are the
// volume a drive-letter component of the path picks, C: when there is none.
#include <algorithm>
#include <array>

#include "platform/containers/core/format.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::uint64_t SectorSize = 512;  // what partition tables count in

// The FAT partition types: 01 FAT12, 04 and 06 FAT16, 0B and 0C FAT32, 0E FAT16 by LBA, and
// each of those hidden (10 added).
constexpr bool IsFatPartition(unsigned char type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
      return true;
    default:
      return false;
  }
}

// 05 the DOS extended partition, 0F the same by LBA, 85 Linux's.
constexpr bool IsExtendedPartition(unsigned char type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

struct Partition {
  std::uint64_t start = 0;   // bytes from the disk's start
  std::uint64_t length = 0;  // bytes, cut to what the disk holds
};

// C: to Z:, in the order DOS gives them letters.
constexpr std::size_t MaxDrives = 24;
struct Drives {
  std::array<Partition, MaxDrives> partitions{};
  std::size_t count = 0;
};

// The extended chain links one table to the next; a chain that loops, or goes on past what any
// DOS could give letters to, is followed no further than this.
constexpr int MaxChainLinks = 256;

using Sector = std::array<unsigned char, 512>;

struct TableEntry {
  unsigned char type = 0;
  std::uint64_t first = 0;  // sectors, relative as the table says
  std::uint64_t count = 0;
};

TableEntry EntryAt(const Sector& table, int k) {
  const unsigned char* at = table.data() + 446 + std::size_t{16} * static_cast<std::size_t>(k);
  return {at[4], Le32(at + 8), Le32(at + 12)};
}

bool HasSignature(const Sector& sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A boot sector that is no FAT volume also ends in 55 AA; an MBR's four boot flags are 00 or 80.
bool IsMbr(const Sector& sector) {
  if (!HasSignature(sector)) return false;
  for (int k = 0; k < 4; ++k) {
    const unsigned char flag = sector[446 + 16 * static_cast<std::size_t>(k)];
    if (flag != 0x00 && flag != 0x80) return false;
  }
  return true;
}

// False for a drive already listed: an extended chain that comes back to one of its drives
// would give every later letter the same volume.
bool AddDrive(Drives& drives, std::uint64_t disk_size, std::uint64_t first, std::uint64_t count) {
  if (drives.count == drives.partitions.size()) return false;
  const std::uint64_t start = first * SectorSize;
  for (std::size_t k = 0; k < drives.count; ++k) {
    if (drives.partitions[k].start == start) return false;
  }
  Partition& partition = drives.partitions[drives.count++];
  partition.start = start;
  partition.length = start >= disk_size ? 0 : std::min(count * SectorSize, disk_size - start);
  return true;
}

// The logical drives, in chain order: each table's first entry is a drive relative to that
// table, its second the next table relative to the extended partition's start.
int AddLogicalDrives(const Source& image, std::uint64_t disk_size, std::uint64_t extended,
                     Drives& drives) {
  std::uint64_t table_sector = extended;
  for (int link = 0; link < MaxChainLinks && drives.count < MaxDrives; ++link) {
    Sector table{};
    if (table_sector * SectorSize + SectorSize > disk_size) return 0;
    if (const int error = ReadExact(image, table_sector * SectorSize, table.data(), table.size())) {
      return error == ReadPastEnd ? 0 : error;
    }
    if (!HasSignature(table)) return 0;
    const TableEntry drive = EntryAt(table, 0);
    if (IsFatPartition(drive.type) &&
        !AddDrive(drives, disk_size, table_sector + drive.first, drive.count)) {
      return 0;
    }
    const TableEntry next = EntryAt(table, 1);
    if (!IsExtendedPartition(next.type) || next.first == 0) return 0;
    table_sector = extended + next.first;
  }
  return 0;
}

// DOS order: C: is the first primary FAT partition, the logical drives follow, then the other
// primary FAT partitions.
int ListDrives(const Source& image, std::uint64_t disk_size, const Sector& mbr, Drives& drives) {
  int first_primary = -1;
  for (int k = 0; k < 4 && first_primary < 0; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (!IsFatPartition(entry.type)) continue;
    first_primary = k;
    (void)AddDrive(drives, disk_size, entry.first, entry.count);
  }
  for (int k = 0; k < 4; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (!IsExtendedPartition(entry.type) || entry.first == 0) continue;
    // DOS knows one extended partition.
    if (const int error = AddLogicalDrives(image, disk_size, entry.first, drives)) return error;
    break;
  }
  for (int k = first_primary + 1; k < 4 && first_primary >= 0; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (IsFatPartition(entry.type)) (void)AddDrive(drives, disk_size, entry.first, entry.count);
  }
  return 0;
}

struct MbrState {
  WindowState volume;
};

int Open(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  found = false;
  Sector mbr{};
  if (image.size < SectorSize) return 0;
  if (const int error = ReadExact(image, 0, mbr.data(), mbr.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  if (!IsMbr(mbr)) return 0;
  Drives drives;
  if (const int error = ListDrives(image, image.size, mbr, drives)) return error;
  const auto index = static_cast<std::size_t>(context.drive < 0 ? 0 : context.drive);
  if (index >= drives.count) return 0;
  auto* held = Make<MbrState>(state);
  if (held == nullptr) return NotEnoughMemory;
  const Partition& partition = drives.partitions[index];
  held->volume = {image, partition.start, partition.length};
  inner = WindowSource(held->volume);
  context.drive_taken = context.drive >= 0;
  context.drives = static_cast<int>(drives.count);
  found = true;
  return 0;
}

}  // namespace

const Layer MbrLayer = {Open};

}  // namespace platform::containers
