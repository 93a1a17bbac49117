// Disk images for the FAT reader's tests: made by mkfs.fat, mtools and sfdisk, then changed
// where no tool goes (raw stamps, broken and cyclic chains, a boot sector wiped) by this small
// reader of its own, written apart from the product's so that the two can disagree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zoziri_test {

// Runs `command` under sh with MTOOLS_SKIP_CHECK=1, quietly; true when it exits with 0.
bool Shell(const std::string& command);

// A fresh, empty folder for one test's files.
std::string MakeTempFolder();

std::string ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::string& bytes);

// `size` pseudo-random bytes from `seed`.
std::string NoiseBytes(std::size_t size, std::uint32_t seed);

// Where a FAT volume's parts lie, from its boot sector at `base` of `image`.
struct FatGeometry {
  std::uint64_t base = 0;
  int type = 0;  // as the caller made it
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t bytes_per_cluster = 0;
  std::uint32_t fats = 0;
  std::uint64_t fat_bytes = 0;  // one FAT's
  std::uint64_t fat_offset = 0;
  std::uint64_t root_offset = 0;  // FAT12/16
  std::uint32_t root_entries = 0;
  std::uint64_t data_offset = 0;
  std::uint32_t cluster_count = 0;
};
FatGeometry ReadGeometry(const std::string& image, std::uint64_t base, int type);

std::uint64_t ClusterAt(const FatGeometry& geometry, std::uint32_t cluster);
std::uint32_t GetFatEntry(const std::string& image, const FatGeometry& geometry,
                          std::uint32_t cluster);
// Writes the entry into every copy of the FAT.
void SetFatEntry(std::string& image, const FatGeometry& geometry, std::uint32_t cluster,
                 std::uint32_t value);

// The offset in `image` of the directory entry whose 11-byte short name is `name` ("NAME
// EXT" padded with blanks), among the `count` entries from `offset`; npos when none.
std::size_t FindEntry(const std::string& image, std::uint64_t offset, std::size_t count,
                      std::string_view name);

inline std::uint32_t Le16At(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
inline std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
  return Le16At(bytes, at) | Le16At(bytes, at + 2) << 16;
}
void PutLe16(std::string& bytes, std::size_t at, std::uint32_t value);
void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value);

// The first cluster of the entry at `entry`, with FAT32's high word.
std::uint32_t EntryCluster(const std::string& image, std::size_t entry, int type);

// A fixed VHD footer (disk type 2) or a dynamic one (3) for a disk of `disk_size` bytes, with
// its checksum.
std::string VhdFooter(std::uint64_t disk_size, std::uint32_t disk_type);

}  // namespace zoziri_test
