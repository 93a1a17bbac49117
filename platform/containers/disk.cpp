// The disks a FAT volume sits on: the volume alone (a floppy or partition image), an MBR with
// primary partitions and the logical drives of an extended partition, and a fixed-size VHD
// around either.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/containers/fat.h"
#include "platform/containers/fat_boot.h"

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

void AddDrive(Drives& drives, std::uint64_t disk_size, std::uint64_t first, std::uint64_t count) {
  if (drives.count == drives.partitions.size()) return;
  Partition& partition = drives.partitions[drives.count++];
  partition.start = first * SectorSize;
  partition.length =
      partition.start >= disk_size ? 0 : std::min(count * SectorSize, disk_size - partition.start);
}

// The logical drives, in chain order: each table's first entry is a drive relative to that
// table, its second the next table relative to the extended partition's start.
void AddLogicalDrives(const Source& image, std::uint64_t disk_size, std::uint64_t extended,
                      Drives& drives) {
  std::uint64_t table_sector = extended;
  for (int link = 0; link < MaxChainLinks && drives.count < MaxDrives; ++link) {
    Sector table{};
    if (table_sector * SectorSize + SectorSize > disk_size ||
        ReadExact(image, table_sector * SectorSize, table.data(), table.size()) != 0 ||
        !HasSignature(table)) {
      return;
    }
    const TableEntry drive = EntryAt(table, 0);
    if (IsFatPartition(drive.type)) {
      AddDrive(drives, disk_size, table_sector + drive.first, drive.count);
    }
    const TableEntry next = EntryAt(table, 1);
    if (!IsExtendedPartition(next.type) || next.first == 0) return;
    table_sector = extended + next.first;
  }
}

// DOS order: C: is the first primary FAT partition, the logical drives follow, then the other
// primary FAT partitions.
Drives ListDrives(const Source& image, std::uint64_t disk_size, const Sector& mbr) {
  Drives drives;
  int first_primary = -1;
  for (int k = 0; k < 4 && first_primary < 0; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (!IsFatPartition(entry.type)) continue;
    first_primary = k;
    AddDrive(drives, disk_size, entry.first, entry.count);
  }
  for (int k = 0; k < 4; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (!IsExtendedPartition(entry.type) || entry.first == 0) continue;
    AddLogicalDrives(image, disk_size, entry.first, drives);
    break;  // DOS knows one extended partition
  }
  for (int k = first_primary + 1; k < 4 && first_primary >= 0; ++k) {
    const TableEntry entry = EntryAt(mbr, k);
    if (IsFatPartition(entry.type)) AddDrive(drives, disk_size, entry.first, entry.count);
  }
  return drives;
}

// "C:" to "Z:", either case, as the whole first component: its drive's place from C:, or -1.
int DriveIndex(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return -1;
  if (path.size() > 2 && path[2] != '/' && path[2] != '\\') return -1;
  const char letter =
      path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
  return letter >= 'C' && letter <= 'Z' ? letter - 'C' : -1;
}

void DropDrive(std::string_view& path) {
  path.remove_prefix(2);
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
}

bool MountPartition(const Source& image, std::uint64_t disk_size, std::string_view& path,
                    FatVolume& volume) {
  Sector mbr{};
  if (disk_size < SectorSize || ReadExact(image, 0, mbr.data(), mbr.size()) != 0 || !IsMbr(mbr)) {
    return false;
  }
  const Drives drives = ListDrives(image, disk_size, mbr);
  const int letter = DriveIndex(path);
  const auto index = static_cast<std::size_t>(letter < 0 ? 0 : letter);
  if (index >= drives.count) return false;
  const Partition& partition = drives.partitions[index];
  if (!ReadBootSector(image, partition.start, partition.length, volume)) return false;
  if (letter >= 0) DropDrive(path);
  return true;
}

// A disk of `disk_size` bytes from the image's start: a volume, else a partitioned disk.
bool MountDisk(const Source& image, std::uint64_t disk_size, std::string_view& path,
               FatVolume& volume) {
  return ReadBootSector(image, 0, disk_size, volume) || ReadDos1Floppy(image, disk_size, volume) ||
         MountPartition(image, disk_size, path, volume);
}

constexpr std::uint32_t FixedVhd = 2;

std::uint32_t Be32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

bool MountFat(const Source& image, std::string_view& path, FatVolume& volume) {
  volume = FatVolume{};
  // A VHD's footer fills its last 512 bytes; a fixed one holds the disk before it. Dynamic and
  // differencing VHDs keep their blocks elsewhere and are not read.
  Sector footer{};
  if (image.size >= 2 * footer.size() &&
      ReadExact(image, image.size - footer.size(), footer.data(), footer.size()) == 0 &&
      std::memcmp(footer.data(), "conectix", 8) == 0) {
    return Be32(footer.data() + 60) == FixedVhd &&
           MountDisk(image, image.size - footer.size(), path, volume);
  }
  return MountDisk(image, image.size, path, volume);
}

}  // namespace platform::containers
