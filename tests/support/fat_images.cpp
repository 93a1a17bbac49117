#include "tests/support/fat_images.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zoziri_test {

bool Shell(const std::string& command) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string quiet = "(" + command + ") >/dev/null 2>&1";
  return std::system(quiet.c_str()) == 0;
}

std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zoziri-fat-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761U + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void PutLe16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  PutLe16(bytes, at, value & 0xFFFF);
  PutLe16(bytes, at + 2, value >> 16);
}

FatGeometry ReadGeometry(const std::string& image, std::uint64_t base, int type) {
  const auto at = static_cast<std::size_t>(base);
  FatGeometry geometry;
  geometry.base = base;
  geometry.type = type;
  geometry.bytes_per_sector = Le16At(image, at + 11);
  const std::uint32_t sectors_per_cluster = static_cast<unsigned char>(image[at + 13]);
  geometry.bytes_per_cluster = geometry.bytes_per_sector * sectors_per_cluster;
  const std::uint32_t reserved = Le16At(image, at + 14);
  geometry.fats = static_cast<unsigned char>(image[at + 16]);
  geometry.root_entries = Le16At(image, at + 17);
  const std::uint32_t total =
      Le16At(image, at + 19) != 0 ? Le16At(image, at + 19) : Le32At(image, at + 32);
  const std::uint32_t fat_sectors =
      Le16At(image, at + 22) != 0 ? Le16At(image, at + 22) : Le32At(image, at + 36);
  geometry.fat_bytes = std::uint64_t{fat_sectors} * geometry.bytes_per_sector;
  geometry.fat_offset = base + std::uint64_t{reserved} * geometry.bytes_per_sector;
  geometry.root_offset = geometry.fat_offset + geometry.fats * geometry.fat_bytes;
  const std::uint64_t root_bytes = std::uint64_t{geometry.root_entries} * 32;
  const std::uint64_t sector = geometry.bytes_per_sector;
  geometry.data_offset = geometry.root_offset + (root_bytes + sector - 1) / sector * sector;
  const std::uint64_t data_sectors =
      total - (geometry.data_offset - base) / geometry.bytes_per_sector;
  geometry.cluster_count = static_cast<std::uint32_t>(data_sectors / sectors_per_cluster);
  return geometry;
}

std::uint64_t ClusterAt(const FatGeometry& geometry, std::uint32_t cluster) {
  return geometry.data_offset + std::uint64_t{cluster - 2} * geometry.bytes_per_cluster;
}

std::uint32_t GetFatEntry(const std::string& image, const FatGeometry& geometry,
                          std::uint32_t cluster) {
  const auto fat = static_cast<std::size_t>(geometry.fat_offset);
  if (geometry.type == 16) return Le16At(image, fat + cluster * 2);
  if (geometry.type == 32) return Le32At(image, fat + cluster * 4) & 0x0FFFFFFF;
  const std::uint32_t pair = Le16At(image, fat + cluster + cluster / 2);
  return cluster % 2 != 0 ? pair >> 4 : pair & 0xFFF;
}

void SetFatEntry(std::string& image, const FatGeometry& geometry, std::uint32_t cluster,
                 std::uint32_t value) {
  for (std::uint32_t copy = 0; copy < geometry.fats; ++copy) {
    const auto fat = static_cast<std::size_t>(geometry.fat_offset + copy * geometry.fat_bytes);
    if (geometry.type == 16) {
      PutLe16(image, fat + cluster * 2, value);
    } else if (geometry.type == 32) {
      PutLe32(image, fat + cluster * 4, value);
    } else {
      const std::size_t at = fat + cluster + cluster / 2;
      const std::uint32_t pair = Le16At(image, at);
      PutLe16(image, at, cluster % 2 != 0 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value);
    }
  }
}

std::size_t FindEntry(const std::string& image, std::uint64_t offset, std::size_t count,
                      std::string_view name) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto at = static_cast<std::size_t>(offset + k * 32);
    if (image.compare(at, 11, name) == 0) return at;
  }
  return std::string::npos;
}

std::uint32_t EntryCluster(const std::string& image, std::size_t entry, int type) {
  const std::uint32_t high = type == 32 ? Le16At(image, entry + 20) : 0;
  return high << 16 | Le16At(image, entry + 26);
}

std::string VhdFooter(std::uint64_t disk_size, std::uint32_t disk_type) {
  std::string footer(512, '\0');
  const auto put_be = [&](std::size_t at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      footer[at + static_cast<std::size_t>(k)] =
          static_cast<char>(value >> (8 * (bytes - 1 - k)) & 0xFF);
    }
  };
  footer.replace(0, 8, "conectix");
  put_be(8, 2, 4);                                          // features: reserved bit set
  put_be(12, 0x00010000, 4);                                // format version 1.0
  put_be(16, disk_type == 2 ? ~std::uint64_t{0} : 512, 8);  // the dynamic header's place
  footer.replace(28, 4, "ztst");
  footer.replace(36, 4, "Wi2k");
  put_be(40, disk_size, 8);   // original size
  put_be(48, disk_size, 8);   // current size
  put_be(56, 0x03C01011, 4);  // some geometry: cylinders, heads, sectors
  put_be(60, disk_type, 4);
  std::uint32_t sum = 0;
  for (const char byte : footer) sum += static_cast<unsigned char>(byte);
  put_be(64, ~sum, 4);
  return footer;
}

}  // namespace zoziri_test
