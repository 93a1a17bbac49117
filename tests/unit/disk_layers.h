// What the disk image layers' tests share: a FAT disk made by sfdisk, mkfs.fat and mtools, which
// qemu-img converts into each format (DiskLayers), images opened through a layer from memory
// with the files they name beside them, and the places of the formats' fields.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/codecs/lzh/td0_lzhuf.h"
#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/crc32c.h"
#include "platform/dos_codes.h"
#include "platform/host_mount.h"
#include "scan/reasons.h"
#include "tests/support/fat_images.h"
#include "tests/support/lzh_encoders.h"

namespace zoziri_test::disk_layers {

namespace containers = platform::containers;
using zoziri_test::ReadBytes;
using zoziri_test::Shell;

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The files an image names, opened from the folder the image lies in and read from memory that
// the layer owns: a layer that let go of it too early reads freed memory.
struct Folder {
  std::string path;
  std::vector<std::string> asked;  // every name the layer asked for
};

struct HeldFile {
  std::string bytes;
  containers::MemoryState memory;
};

inline int OpenInFolder(void* context, std::string_view name, containers::Owned& state,
                        containers::Source& file) {
  auto& folder = *static_cast<Folder*>(context);
  folder.asked.emplace_back(name);
  const std::string path =
      !name.empty() && name[0] == '/' ? std::string(name) : folder.path + "/" + std::string(name);
  if (!Shell("test -f " + Quote(path))) return platform::FileNotFound;
  HeldFile* held = containers::Make<HeldFile>(state);
  if (held == nullptr) return platform::NotEnoughMemory;
  held->bytes = ReadBytes(path);
  held->memory = {reinterpret_cast<const unsigned char*>(held->bytes.data()), held->bytes.size()};
  file = containers::MemorySource(held->memory);
  return 0;
}

// An image file, opened through a layer.
struct Opened {
  std::string bytes;
  containers::MemoryState memory;
  Folder folder;
  containers::Owned state = containers::NoState();
  containers::Source inner;
  bool found = false;
  int error = 0;
};

inline void Open(const containers::Layer& layer, const std::string& folder, std::string bytes,
                 Opened& opened) {
  opened.bytes = std::move(bytes);
  opened.memory = {reinterpret_cast<const unsigned char*>(opened.bytes.data()),
                   opened.bytes.size()};
  opened.folder.path = folder;
  containers::LayerContext context;
  context.related = {OpenInFolder, &opened.folder};
  opened.error = layer.open(containers::MemorySource(opened.memory), context, opened.state,
                            opened.inner, opened.found);
}

// The whole inner source, in pieces of an odd size that fall across every block's end; stops
// at the first short read.
inline std::string ReadWhole(const containers::Source& source,
                             std::size_t piece = 65536 + 1536 + 7) {
  std::string whole;
  std::vector<char> buffer(piece);
  while (whole.size() < source.size) {
    std::size_t got = 0;
    if (containers::ReadAt(source, whole.size(), buffer.data(), piece, got) != 0) break;
    whole.append(buffer.data(), got);
    if (got < piece) break;
  }
  return whole;
}

inline constexpr std::uint64_t DiskMiB = 24;

class DiskLayers : public testing::Test {
 protected:
  // One disk for all: an MBR, a FAT16 volume from sector 2048 with a few files, one of them
  // 3 MiB of noise so that the images hold many blocks, and a stretch never written.
  static void SetUpTestSuite() {
    dir_ = zoziri_test::MakeTempFolder();
    const std::string disk = dir_ + "/disk.raw";
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(DiskMiB) + "M " + Quote(disk)));
    ASSERT_TRUE(Shell("echo 'start=2048, size=16384, type=6' | sfdisk " + Quote(disk)));
    ASSERT_TRUE(Shell("mkfs.fat --offset 2048 " + Quote(disk) + " 8192"));
    ASSERT_TRUE(zoziri_test::WriteBytes(dir_ + "/noise.bin", zoziri_test::NoiseBytes(3 << 20, 7)));
    ASSERT_TRUE(zoziri_test::WriteBytes(dir_ + "/game.exe", "MZ a game\r\n"));
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && mcopy -m -i " + Quote(disk) +
                      "@@1048576 noise.bin game.exe ::/"));
    raw_ = ReadBytes(disk);
    ASSERT_EQ(raw_.size(), DiskMiB << 20);
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Quote(dir_)); }

  static std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // `qemu-img convert` of the raw disk with `options` into `name`; its bytes.
  static std::string Convert(const std::string& options, const std::string& name) {
    EXPECT_TRUE(Shell("qemu-img convert -f raw " + options + " " + Quote(Path("disk.raw")) + " " +
                      Quote(Path(name))));
    return ReadBytes(Path(name));
  }
  // What qemu-img reads from the image `name`, as a raw disk.
  static std::string QemuReads(const std::string& name) {
    EXPECT_TRUE(
        Shell("qemu-img convert -O raw " + Quote(Path(name)) + " " + Quote(Path(name + ".raw"))));
    return ReadBytes(Path(name + ".raw"));
  }

  inline static std::string dir_;
  inline static std::string raw_;
};

struct Made {
  const char* name;
  const containers::Layer* layer;
  const char* options;
};

inline const Made MadeByQemu[] = {
    {"dynamic.vhd", &containers::DynamicVhdLayer, "-O vpc -o subformat=dynamic"},
    {"normal.vdi", &containers::VdiLayer, "-O vdi"},
    {"fixed.vdi", &containers::VdiLayer, "-O vdi -o static=on"},
    {"plain.qcow2", &containers::Qcow2Layer, "-O qcow2"},
    {"v2.qcow2", &containers::Qcow2Layer, "-O qcow2 -o compat=0.10,cluster_size=4096"},
    {"deflated.qcow2", &containers::Qcow2Layer, "-O qcow2 -c"},
    {"small.qcow2", &containers::Qcow2Layer, "-O qcow2 -c -o cluster_size=512"},
    {"zstd.qcow2", &containers::Qcow2Layer, "-O qcow2 -c -o compression_type=zstd"},
    {"sparse.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=monolithicSparse"},
    {"stream.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=streamOptimized"},
    {"split.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=twoGbMaxExtentSparse"},
    {"flat.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=monolithicFlat"},
    {"splitflat.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=twoGbMaxExtentFlat"},
    {"dynamic.vhdx", &containers::VhdxLayer, "-O vhdx"},
    {"fixed.vhdx", &containers::VhdxLayer, "-O vhdx -o subformat=fixed"},
    {"small.vhdx", &containers::VhdxLayer, "-O vhdx -o block_size=1M,log_size=1M"},
};

inline const containers::Layer* const AllLayers[] = {
    &containers::DynamicVhdLayer, &containers::VdiLayer, &containers::Qcow2Layer,
    &containers::VmdkLayer,       &containers::ImdLayer, &containers::Td0Layer,
    &containers::VhdxLayer};

inline std::uint32_t Be32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k)
    value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}
inline std::uint64_t Be64At(const std::string& bytes, std::size_t at) {
  return std::uint64_t{Be32At(bytes, at)} << 32 | Be32At(bytes, at + 4);
}
inline std::uint64_t Le64At(const std::string& bytes, std::size_t at) {
  return zoziri_test::Le32At(bytes, at) | std::uint64_t{zoziri_test::Le32At(bytes, at + 4)} << 32;
}
inline void PutBe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}
inline void PutBe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  PutBe32(bytes, at, static_cast<std::uint32_t>(value >> 32));
  PutBe32(bytes, at + 4, static_cast<std::uint32_t>(value));
}
inline void PutLe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  zoziri_test::PutLe32(bytes, at, static_cast<std::uint32_t>(value));
  zoziri_test::PutLe32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// VHDX's structures where the format puts them, for the tests to change: the headers, the
// first region table, the regions it places, and the items of the metadata table.
inline constexpr std::size_t VhdxHeaders[] = {64 << 10, 128 << 10};
inline constexpr std::size_t VhdxRegionTables[] = {192 << 10, 256 << 10};
inline constexpr std::size_t VhdxLog = 1
                                       << 20;  // where qemu-img puts the log, which it leaves there
inline constexpr std::uint32_t VhdxBat = 0x2DC27766;  // each GUID by its first group
inline constexpr std::uint32_t VhdxMetadata = 0x8B7CA206;
inline constexpr std::uint32_t VhdxFileParameters = 0xCAA16737;

inline std::size_t NewerVhdxHeader(const std::string& image) {
  return Le64At(image, VhdxHeaders[1] + 8) > Le64At(image, VhdxHeaders[0] + 8) ? VhdxHeaders[1]
                                                                               : VhdxHeaders[0];
}
inline std::size_t VhdxRegion(const std::string& image, std::uint32_t guid) {
  const std::size_t table = VhdxRegionTables[0];
  for (std::uint32_t k = 0; k < zoziri_test::Le32At(image, table + 8); ++k) {
    const std::size_t entry = table + 16 + 32 * k;
    if (zoziri_test::Le32At(image, entry) == guid) {
      return static_cast<std::size_t>(Le64At(image, entry + 16));
    }
  }
  return image.size();
}
inline std::size_t VhdxItem(const std::string& image, std::uint32_t guid) {
  const std::size_t metadata = VhdxRegion(image, VhdxMetadata);
  for (std::uint32_t k = 0; k < zoziri_test::Le32At(image, metadata + 8) >> 16; ++k) {
    const std::size_t entry = metadata + 32 + 32 * k;
    if (zoziri_test::Le32At(image, entry) == guid) {
      return metadata + zoziri_test::Le32At(image, entry + 16);
    }
  }
  return image.size();
}
// The CRC-32C of the `size` bytes at `at`, written into their checksum field at `at` + 4.
inline void ResealVhdx(std::string& image, std::size_t at, std::size_t size) {
  zoziri_test::PutLe32(image, at + 4, 0);
  zoziri_test::PutLe32(
      image, at + 4,
      containers::Crc32c(reinterpret_cast<const unsigned char*>(image.data()) + at, size));
}
// One more entry in both region tables (resealed) or in the metadata table (which has no
// checksum): an unknown GUID that says it must be understood.
inline void AddRequiredVhdxRegion(std::string& image) {
  for (const std::size_t table : VhdxRegionTables) {
    const std::uint32_t count = zoziri_test::Le32At(image, table + 8);
    const std::size_t entry = table + 16 + 32 * count;
    image.replace(entry, 16, "zoziri-region-id");
    PutLe64(image, entry + 16, std::uint64_t{64} << 20);
    zoziri_test::PutLe32(image, entry + 24, 1 << 20);
    zoziri_test::PutLe32(image, entry + 28, 1);
    zoziri_test::PutLe32(image, table + 8, count + 1);
    ResealVhdx(image, table, 64 << 10);
  }
}
inline void AddRequiredVhdxItem(std::string& image) {
  const std::size_t metadata = VhdxRegion(image, VhdxMetadata);
  const std::uint32_t count = zoziri_test::Le32At(image, metadata + 8) >> 16;
  const std::size_t entry = metadata + 32 + 32 * count;
  image.replace(entry, 16, "zoziri-item-id!!");
  zoziri_test::PutLe32(image, entry + 16, 128 << 10);
  zoziri_test::PutLe32(image, entry + 20, 8);
  zoziri_test::PutLe32(image, entry + 24, 4);  // IsRequired
  image[metadata + 10] = static_cast<char>(count + 1);
}

#if defined(ZOZIRI_ZSTD)
inline constexpr bool HasZstd = true;
#else
inline constexpr bool HasZstd = false;  // the cross builds here: their targets have no libzstd
#endif

}  // namespace zoziri_test::disk_layers
