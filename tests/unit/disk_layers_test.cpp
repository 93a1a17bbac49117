// The disk image layers (dynamic VHD, VDI, qcow2, VMDK, VHDX) against qemu-img: a FAT disk made by
// sfdisk, mkfs.fat and mtools, converted by qemu-img into each format, must read through the
// layer byte for byte as the raw disk, and as qemu-img's own raw conversion of the image.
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

namespace {

namespace containers = platform::containers;
using zoziri_test::ReadBytes;
using zoziri_test::Shell;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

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

int OpenInFolder(void* context, std::string_view name, containers::Owned& state,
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

void Open(const containers::Layer& layer, const std::string& folder, std::string bytes,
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
std::string ReadWhole(const containers::Source& source, std::size_t piece = 65536 + 1536 + 7) {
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

constexpr std::uint64_t DiskMiB = 24;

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

  static std::string dir_;
  static std::string raw_;
};

std::string DiskLayers::dir_;
std::string DiskLayers::raw_;

struct Made {
  const char* name;
  const containers::Layer* layer;
  const char* options;
};

const Made MadeByQemu[] = {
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

const containers::Layer* const AllLayers[] = {&containers::DynamicVhdLayer, &containers::VdiLayer,
                                              &containers::Qcow2Layer,      &containers::VmdkLayer,
                                              &containers::ImdLayer,        &containers::Td0Layer,
                                              &containers::VhdxLayer};

std::uint32_t Be32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k)
    value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}
std::uint64_t Be64At(const std::string& bytes, std::size_t at) {
  return std::uint64_t{Be32At(bytes, at)} << 32 | Be32At(bytes, at + 4);
}
std::uint64_t Le64At(const std::string& bytes, std::size_t at) {
  return zoziri_test::Le32At(bytes, at) | std::uint64_t{zoziri_test::Le32At(bytes, at + 4)} << 32;
}
void PutBe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}
void PutBe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  PutBe32(bytes, at, static_cast<std::uint32_t>(value >> 32));
  PutBe32(bytes, at + 4, static_cast<std::uint32_t>(value));
}
void PutLe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  zoziri_test::PutLe32(bytes, at, static_cast<std::uint32_t>(value));
  zoziri_test::PutLe32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// VHDX's structures where the format puts them, for the tests to change: the headers, the
// first region table, the regions it places, and the items of the metadata table.
constexpr std::size_t VhdxHeaders[] = {64 << 10, 128 << 10};
constexpr std::size_t VhdxRegionTables[] = {192 << 10, 256 << 10};
constexpr std::size_t VhdxLog = 1 << 20;       // where qemu-img puts the log, which it leaves there
constexpr std::uint32_t VhdxBat = 0x2DC27766;  // each GUID by its first group
constexpr std::uint32_t VhdxMetadata = 0x8B7CA206;
constexpr std::uint32_t VhdxFileParameters = 0xCAA16737;

std::size_t NewerVhdxHeader(const std::string& image) {
  return Le64At(image, VhdxHeaders[1] + 8) > Le64At(image, VhdxHeaders[0] + 8) ? VhdxHeaders[1]
                                                                               : VhdxHeaders[0];
}
std::size_t VhdxRegion(const std::string& image, std::uint32_t guid) {
  const std::size_t table = VhdxRegionTables[0];
  for (std::uint32_t k = 0; k < zoziri_test::Le32At(image, table + 8); ++k) {
    const std::size_t entry = table + 16 + 32 * k;
    if (zoziri_test::Le32At(image, entry) == guid) {
      return static_cast<std::size_t>(Le64At(image, entry + 16));
    }
  }
  return image.size();
}
std::size_t VhdxItem(const std::string& image, std::uint32_t guid) {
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
void ResealVhdx(std::string& image, std::size_t at, std::size_t size) {
  zoziri_test::PutLe32(image, at + 4, 0);
  zoziri_test::PutLe32(
      image, at + 4,
      containers::Crc32c(reinterpret_cast<const unsigned char*>(image.data()) + at, size));
}
// One more entry in both region tables (resealed) or in the metadata table (which has no
// checksum): an unknown GUID that says it must be understood.
void AddRequiredVhdxRegion(std::string& image) {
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
void AddRequiredVhdxItem(std::string& image) {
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
constexpr bool HasZstd = true;
#else
constexpr bool HasZstd = false;  // the cross builds here: their targets have no libzstd
#endif

TEST_F(DiskLayers, EachFormatReadsAsTheRawDisk) {
  for (const Made& made : MadeByQemu) {
    SCOPED_TRACE(made.name);
    Opened opened;
    Open(*made.layer, dir_, Convert(made.options, made.name), opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    if (!HasZstd && std::string_view(made.name) == "zstd.qcow2") {
      // Its clusters are all compressed: the first read says why it cannot be had.
      std::vector<char> buffer(4096);
      std::size_t got = 0;
      EXPECT_EQ(containers::ReadAt(opened.inner, 0, buffer.data(), buffer.size(), got),
                platform::NoDecoderBuiltIn);
      EXPECT_EQ(scan::ReasonFor(platform::NoDecoderBuiltIn, scan::Origin::Member),
                "cannot be decoded: zstd compression, not in this build");
      continue;
    }
    const std::string qemu = QemuReads(made.name);
    EXPECT_EQ(opened.inner.size, qemu.size());
    const std::string whole = ReadWhole(opened.inner);
    EXPECT_TRUE(whole == qemu);
    ASSERT_GE(whole.size(), raw_.size());
    EXPECT_TRUE(std::string_view(whole).substr(0, raw_.size()) == raw_);
    EXPECT_EQ(whole.find_first_not_of('\0', raw_.size()), std::string::npos);
  }
}

// Where the first entry of each format's table lies, found as the format says, to be pointed
// past the file's end.
struct FirstEntry {
  const char* name;
  const containers::Layer* layer;
  const char* options;
  std::size_t (*place)(const std::string& image);
  void (*point_away)(std::string& image, std::size_t at);
  bool whole_disk;  // the first entry reaches over the whole disk (an L1 table's, here)
};

const FirstEntry FirstEntries[] = {
    {"hostile.vhd", &containers::DynamicVhdLayer, "-O vpc -o subformat=dynamic",
     [](const std::string& image) {
       return static_cast<std::size_t>(
           Be64At(image, static_cast<std::size_t>(Be64At(image, 16)) + 16));
     },
     [](std::string& image, std::size_t at) { PutBe32(image, at, 0xFFFFFF00); }, false},
    {"hostile.vdi", &containers::VdiLayer, "-O vdi",
     [](const std::string& image) { return std::size_t{zoziri_test::Le32At(image, 340)}; },
     [](std::string& image, std::size_t at) { zoziri_test::PutLe32(image, at, 0xFFFFFF00); },
     false},
    {"hostile.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](const std::string& image) { return static_cast<std::size_t>(Be64At(image, 40)); },
     [](std::string& image, std::size_t at) { PutBe64(image, at, 0x0000FFFFFFFF0000); }, true},
    {"hostile.vmdk", &containers::VmdkLayer, "-O vmdk -o subformat=monolithicSparse",
     [](const std::string& image) { return static_cast<std::size_t>(Le64At(image, 56) * 512); },
     [](std::string& image, std::size_t at) { zoziri_test::PutLe32(image, at, 0xFFFFFF00); }, true},
    // Fully present, at the highest offset the entry can hold: one that adds up past 2^64.
    {"hostile.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](const std::string& image) { return VhdxRegion(image, VhdxBat); },
     [](std::string& image, std::size_t at) { PutLe64(image, at, 0xFFFFFFFFFFF00006); }, false},
};

TEST_F(DiskLayers, TableEntryPastTheEndReadsShort) {
  for (const FirstEntry& made : FirstEntries) {
    SCOPED_TRACE(made.name);
    std::string image = Convert(made.options, made.name);
    made.point_away(image, made.place(image));
    Opened opened;
    Open(*made.layer, dir_, image, opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    std::vector<char> buffer(4096);
    std::size_t got = 4096;
    EXPECT_EQ(containers::ReadAt(opened.inner, 0, buffer.data(), buffer.size(), got), 0);
    EXPECT_EQ(got, 0U);
    if (made.whole_disk) continue;
    // The disk past the first table entry's reach still reads.
    const std::uint64_t far = opened.inner.size - 4096;
    EXPECT_EQ(containers::ReadAt(opened.inner, far, buffer.data(), buffer.size(), got), 0);
    EXPECT_EQ(got, 4096U);
  }
}

// Images made by qemu-img with one field changed: none is the format's image any more.
struct Spoiled {
  const char* name;
  const containers::Layer* layer;
  const char* options;
  void (*spoil)(std::string& image);
  const char* qemu_refuses = nullptr;  // the format qemu-img is told, to confirm the change
};

const Spoiled SpoiledImages[] = {
    // Both footers' checksums, then the dynamic header's.
    {"footers.vhd", &containers::DynamicVhdLayer, "-O vpc -o subformat=dynamic",
     [](std::string& image) {
       image[image.size() - 512 + 20] ^= 1;
       image[20] ^= 1;
     }},
    {"header.vhd", &containers::DynamicVhdLayer, "-O vpc -o subformat=dynamic",
     [](std::string& image) { image[static_cast<std::size_t>(Be64At(image, 16)) + 28] ^= 1; }},
    // A table of more entries than the file can hold.
    {"table.vhd", &containers::DynamicVhdLayer, "-O vpc -o subformat=dynamic",
     [](std::string& image) {
       const auto header = static_cast<std::size_t>(Be64At(image, 16));
       PutBe64(image, 48, std::uint64_t{1} << 40);  // the disk's size: 512 GiB of 2 MiB blocks
       PutBe64(image, image.size() - 512 + 48, std::uint64_t{1} << 40);
       PutBe32(image, header + 28, 0x40000);
       for (const std::size_t footer : {std::size_t{0}, image.size() - 512}) {
         PutBe32(image, footer + 64, 0);
         std::uint32_t sum = 0;
         for (std::size_t k = 0; k < 512; ++k) sum += static_cast<unsigned char>(image[footer + k]);
         PutBe32(image, footer + 64, ~sum);
       }
       PutBe32(image, header + 36, 0);
       std::uint32_t sum = 0;
       for (std::size_t k = 0; k < 1024; ++k) sum += static_cast<unsigned char>(image[header + k]);
       PutBe32(image, header + 36, ~sum);
     }},
    {"signature.vdi", &containers::VdiLayer, "-O vdi", [](std::string& image) { image[64] ^= 1; }},
    {"version.vdi", &containers::VdiLayer, "-O vdi", [](std::string& image) { image[70] = 2; }},
    {"map.vdi", &containers::VdiLayer, "-O vdi",
     [](std::string& image) { zoziri_test::PutLe32(image, 384, 0x10000000); }},
    {"magic.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { image[3] = 'x'; }},
    {"version.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe32(image, 4, 4); }},
    {"cluster.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe32(image, 20, 22); }},
    {"feature.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe64(image, 72, std::uint64_t{1} << 5); }},
    {"external.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe64(image, 72, std::uint64_t{1} << 2); }},
    {"encrypted.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe32(image, 32, 1); }},
    {"l1.qcow2", &containers::Qcow2Layer, "-O qcow2",
     [](std::string& image) { PutBe32(image, 36, 0x10000000); }},
    {"magic.vmdk", &containers::VmdkLayer, "-O vmdk", [](std::string& image) { image[0] = 'X'; }},
    {"grain.vmdk", &containers::VmdkLayer, "-O vmdk", [](std::string& image) { image[21] = 0x40; }},
    {"identifier.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) { image[4] = 'X'; }, "vhdx"},
    {"headers.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) {
       for (const std::size_t header : VhdxHeaders) image[header + 4] ^= 1;
     },
     "vhdx"},
    {"regions.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) {
       for (const std::size_t table : VhdxRegionTables) image[table + 4] ^= 1;
     },
     "vhdx"},
    // The current header names the log that qemu-img left behind: qemu-img wants it replayed.
    {"log.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) {
       const std::size_t header = NewerVhdxHeader(image);
       image.replace(header + 48, 16, image.substr(VhdxLog + 32, 16));
       ResealVhdx(image, header, 4096);
     },
     "vhdx"},
    {"parent.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) { image[VhdxItem(image, VhdxFileParameters) + 4] |= 2; }, "vhdx"},
    {"item.vhdx", &containers::VhdxLayer, "-O vhdx", AddRequiredVhdxItem, "vhdx"},
    {"region.vhdx", &containers::VhdxLayer, "-O vhdx", AddRequiredVhdxRegion, "vhdx"},
    {"block.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) {
       zoziri_test::PutLe32(image, VhdxItem(image, VhdxFileParameters), 3 << 20);
     },
     "vhdx"},
    // 64 TiB of 8 MiB blocks: a BAT of 64 MiB, in a region of 1 MiB.
    {"bat.vhdx", &containers::VhdxLayer, "-O vhdx",
     [](std::string& image) {
       PutLe64(image, VhdxItem(image, 0x2FA54224), std::uint64_t{64} << 40);
     },
     "vhdx"},
};

TEST_F(DiskLayers, WrongSignatureOrChecksumIsNotFound) {
  for (const Spoiled& made : SpoiledImages) {
    SCOPED_TRACE(made.name);
    std::string image = Convert(made.options, made.name);
    Opened good;
    Open(*made.layer, dir_, image, good);
    ASSERT_TRUE(good.found);
    made.spoil(image);
    if (made.qemu_refuses != nullptr) {
      ASSERT_TRUE(zoziri_test::WriteBytes(Path(made.name), image));
      EXPECT_FALSE(Shell("qemu-img info -f " + std::string(made.qemu_refuses) + " " +
                         Quote(Path(made.name)) + " >/dev/null 2>&1"));
    }
    Opened opened;
    Open(*made.layer, dir_, image, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.found);
  }
}

TEST_F(DiskLayers, ShortImageIsNotFound) {
  for (const Made& made : MadeByQemu) {
    SCOPED_TRACE(made.name);
    const std::string image = Convert(made.options, made.name);
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}}) {
      Opened opened;
      Open(*made.layer, dir_, image.substr(0, size), opened);
      EXPECT_EQ(opened.error, 0);
      EXPECT_FALSE(opened.found);
    }
  }
}

int FailingRead(void*, std::uint64_t, char*, std::size_t, std::size_t& got) {
  got = 0;
  return platform::ReadFault;
}

TEST_F(DiskLayers, ReadFaultDuringRecognitionIsTheOpensFailure) {
  for (const containers::Layer* layer : AllLayers) {
    const containers::Source failing = {FailingRead, nullptr, 1 << 20};
    containers::LayerContext context;
    containers::Owned state = containers::NoState();
    containers::Source inner;
    bool found = true;
    EXPECT_EQ(layer->open(failing, context, state, inner, found), platform::ReadFault);
    EXPECT_FALSE(found);
  }
}

}  // namespace

namespace {

// An overlay on the raw disk that qemu-io changed one sector of, and an overlay on that one:
// unwritten clusters come from the backing files, opened by the names the overlays keep.
TEST_F(DiskLayers, QcowOverlayReadsItsBackingFileBelowWhatItChanged) {
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f qcow2 -b disk.raw -F raw overlay.qcow2"
                    " && qemu-io -c 'write -P 0x55 1049088 512' overlay.qcow2"
                    " && qemu-img create -f qcow2 -b overlay.qcow2 -F qcow2 top.qcow2"
                    " && qemu-io -c 'write -P 0xAA 4096 1024' top.qcow2"));
  for (const char* name : {"overlay.qcow2", "top.qcow2"}) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(containers::Qcow2Layer, dir_, ReadBytes(Path(name)), opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    const std::string whole = ReadWhole(opened.inner);
    EXPECT_TRUE(whole == QemuReads(name));
    EXPECT_NE(whole, raw_);
    EXPECT_EQ(whole.substr(1049088, 512), std::string(512, '\x55'));
    EXPECT_EQ(whole.substr(1049088 + 512, 4096), raw_.substr(1049088 + 512, 4096));
  }
  Opened missing;
  Open(containers::Qcow2Layer, "/nonexistent", ReadBytes(Path("overlay.qcow2")), missing);
  EXPECT_EQ(missing.error, 0);
  EXPECT_FALSE(missing.found);
}

// A qcow2 image whose backing file is itself: the chain ends, and the image is not read.
TEST_F(DiskLayers, QcowBackingChainThatComesBackIsNotFound) {
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f qcow2 -b loop-b.qcow2 -F qcow2 -u loop-a.qcow2 24M"
                    " && qemu-img create -f qcow2 -b loop-a.qcow2 -F qcow2 -u loop-b.qcow2 24M"));
  Opened opened;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("loop-a.qcow2")), opened);
  EXPECT_EQ(opened.error, 0);
  EXPECT_FALSE(opened.found);
  EXPECT_LE(opened.folder.asked.size(), 16U);
}

// VMware's own stream writers put the grain directory after the grains, in a footer that
// repeats the header; qemu-img writes it up front. The test moves it: the header's directory
// offset becomes GD_AT_END, and a footer marker, the header with the real offset and an end of
// stream marker follow the file. qemu-img confirms the moved image first.
TEST_F(DiskLayers, StreamOptimizedTakesItsDirectoryFromTheFooter) {
  std::string image = Convert("-O vmdk -o subformat=streamOptimized", "moved.vmdk");
  std::string footer(1536, '\0');
  zoziri_test::PutLe32(footer, 0, 1);   // the footer's sectors
  zoziri_test::PutLe32(footer, 12, 3);  // the footer marker
  footer.replace(512, 512, image.substr(0, 512));
  for (std::size_t k = 56; k < 64; ++k) image[k] = '\xFF';
  image += footer;
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("moved.vmdk"), image));
  ASSERT_TRUE(Shell("qemu-img compare -f vmdk -F raw " + Quote(Path("moved.vmdk")) + " " +
                    Quote(Path("disk.raw"))));
  Opened opened;
  Open(containers::VmdkLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_TRUE(ReadWhole(opened.inner) == raw_);

  image[image.size() - 1536 + 12] = 2;  // no footer marker: no directory
  Opened broken;
  Open(containers::VmdkLayer, dir_, image, broken);
  EXPECT_EQ(broken.error, 0);
  EXPECT_FALSE(broken.found);
}

}  // namespace

namespace {

// qemu-img writes no differencing VHD (nor reads one as such): the test writes one of its own
// over a dynamic parent that qemu-img made, as Virtual PC lays one out, and 7-Zip confirms it.
// Block 0 holds two sectors of its own (their bitmap bits set) among sectors of 0xEE whose bits are
// clear; the rest comes from the parent.
struct Child {
  std::string bytes;
  static constexpr std::uint64_t OwnSector = 2049;
};

std::uint32_t ByteSum(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < size; ++k) sum += static_cast<unsigned char>(bytes[at + k]);
  return sum;
}

std::string Utf16Le(std::string_view text) {
  std::string units;
  for (const char c : text) units += std::string{c, '\0'};
  return units;
}

// `locators`: (platform code, path) pairs; `parent_id` the id the child names.
std::string DifferencingVhd(const std::string& parent, std::string_view parent_id,
                            const std::vector<std::pair<std::string, std::string>>& locators) {
  const std::string parent_footer = parent.substr(0, 512);
  const std::uint64_t size = Be64At(parent_footer, 48);
  constexpr std::uint64_t BlockSize = 2 << 20;
  const std::uint64_t entries = (size + BlockSize - 1) / BlockSize;
  const std::size_t table_at = 1536 + 512 * locators.size();
  const std::size_t block_at = table_at + (entries * 4 + 511) / 512 * 512;
  std::string image(block_at + 512 + BlockSize, '\0');
  std::string footer = parent_footer;
  PutBe32(footer, 60, 4);                      // differencing
  footer.replace(68, 16, "zoziri-child-id!");  // its own id
  PutBe32(footer, 64, 0);
  PutBe32(footer, 64, ~ByteSum(footer, 0, 512));
  image.replace(0, 512, footer);
  std::string header(1024, '\0');
  header.replace(0, 8, "cxsparse");
  PutBe64(header, 8, ~std::uint64_t{0});
  PutBe64(header, 16, table_at);
  PutBe32(header, 24, 0x00010000);
  PutBe32(header, 28, static_cast<std::uint32_t>(entries));
  PutBe32(header, 32, static_cast<std::uint32_t>(BlockSize));
  header.replace(40, 16, parent_id);
  for (std::size_t k = 0; k < locators.size(); ++k) {
    const auto& [code, path] = locators[k];
    const std::string data = code[0] == 'W' ? Utf16Le(path) : path;
    const std::size_t entry = 576 + 24 * k;
    header.replace(entry, 4, code);
    PutBe32(header, entry + 4, 512);
    PutBe32(header, entry + 8, static_cast<std::uint32_t>(data.size()));
    PutBe64(header, entry + 16, 1536 + 512 * k);
    image.replace(1536 + 512 * k, data.size(), data);
  }
  PutBe32(header, 36, ~ByteSum(header, 0, 1024));
  image.replace(512, 1024, header);
  for (std::uint64_t k = 0; k < entries; ++k) PutBe32(image, table_at + 4 * k, 0xFFFFFFFF);
  PutBe32(image, table_at, static_cast<std::uint32_t>(block_at / 512));
  image[block_at + Child::OwnSector / 8] = static_cast<char>(0xC0 >> (Child::OwnSector % 8));
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(block_at + 512), image.end(), '\xEE');
  image.replace(block_at + 512 + Child::OwnSector * 512, 1024, std::string(1024, '\x55'));
  return image + footer;
}

TEST_F(DiskLayers, DifferencingVhdTakesWhatItDoesNotHoldFromItsParent) {
  const std::string parent = Convert("-O vpc -o subformat=dynamic", "parent.vhd");
  const std::string id = parent.substr(68, 16);
  const std::string image =
      DifferencingVhd(parent, id, {{"W2ku", "C:\\nowhere\\parent.vhd"}, {"W2ru", ".\\parent.vhd"}});
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("child.vhd"), image));
  // 7-Zip reads differencing VHDs with their parents: the independent reader of this one.
  ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && 7z x -tvhd -so child.vhd >child.7z.raw"));
  const std::string by_7z = ReadBytes(Path("child.7z.raw"));
  std::string expected = raw_;
  expected.replace(Child::OwnSector * 512, 1024, std::string(1024, '\x55'));
  Opened opened;
  Open(containers::DynamicVhdLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.folder.asked.front(), "./parent.vhd");  // the relative locator first
  const std::string whole = ReadWhole(opened.inner, 4096 + 511);
  ASSERT_GE(whole.size(), raw_.size());
  EXPECT_TRUE(std::string_view(whole).substr(0, raw_.size()) == expected);
  EXPECT_TRUE(whole == by_7z);
}

// A parent that is missing leaves the child no image; one of another id is a parent that
// differs, which the child says.
TEST_F(DiskLayers, DifferencingVhdWithoutItsParentIsNotFound) {
  const std::string parent = Convert("-O vpc -o subformat=dynamic", "parent2.vhd");
  const std::string id = parent.substr(68, 16);
  const std::string child_id = "zoziri-child-id!";
  const struct {
    const char* name;
    std::string image;
    int error;
  } cases[] = {
      {"no such file", DifferencingVhd(parent, id, {{"W2ru", ".\\missing.vhd"}}), 0},
      {"another id", DifferencingVhd(parent, "0123456789abcdef", {{"W2ru", ".\\parent2.vhd"}}),
       platform::ParentDiffers},
      {"itself", DifferencingVhd(parent, child_id, {{"W2ru", ".\\self.vhd"}}), 0},
  };
  for (const auto& [name, image, error] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("self.vhd"), image));
    Opened opened;
    Open(containers::DynamicVhdLayer, dir_, image, opened);
    EXPECT_EQ(opened.error, error);
    EXPECT_FALSE(opened.found);
  }
}

}  // namespace

namespace {

// A 1.44 MB FAT12 floppy with a file, turned by dsktrans into ImageDisk's or TeleDisk's format,
// which floptool reads back to the same raw floppy; the layer must too.
class FloppyLayers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Shell("mkfs.fat -C " + Quote(Path("floppy.img")) + " 1440"));
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("numbers.txt"), zoziri_test::NoiseBytes(100000, 3)));
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && mcopy -m -i floppy.img numbers.txt ::/"));
    raw_ = ReadBytes(Path("floppy.img"));
  }
  void TearDown() override { Shell("rm -rf " + Quote(dir_)); }

  // dsktrans's image of the floppy in `type`, confirmed by floptool's reading of it.
  std::string Made(const std::string& type, const std::string& floptool_format,
                   const std::string& name) {
    EXPECT_TRUE(Shell("dsktrans -itype raw -otype " + type + " -format pcw1440 " +
                      Quote(Path("floppy.img")) + " " + Quote(Path(name))));
    EXPECT_TRUE(Shell("floptool flopconvert " + floptool_format + " pc " + Quote(Path(name)) + " " +
                      Quote(Path(name + ".img"))));
    EXPECT_TRUE(ReadBytes(Path(name + ".img")) == raw_);
    return ReadBytes(Path(name));
  }

  // The TeleDisk image of the floppy made one of advanced compression by our own writer,
  // confirmed by floptool's reading of it as the raw floppy.
  std::string Advanced(const std::string& name) {
    const std::string image = zoziri_test::Td0Advanced(Made("tele", "td0", name + ".normal"));
    EXPECT_EQ(image.substr(0, 2), "td");
    EXPECT_TRUE(zoziri_test::WriteBytes(Path(name), image));
    EXPECT_TRUE(Shell("floptool flopconvert td0 pc " + Quote(Path(name)) + " " +
                      Quote(Path(name + ".img"))));
    EXPECT_TRUE(ReadBytes(Path(name + ".img")) == raw_);
    return image;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_ = zoziri_test::MakeTempFolder();
  std::string raw_;
};

TEST_F(FloppyLayers, ImageDiskReadsAsTheRawFloppy) {
  const std::string image = Made("imd", "imd", "floppy.imd");
  ASSERT_LT(image.size(), raw_.size() / 2);  // the empty sectors are stored as one byte
  Opened opened;
  Open(containers::ImdLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.inner.size, raw_.size());
  EXPECT_TRUE(ReadWhole(opened.inner, 4096 + 3) == raw_);
}

// The first track's first record marked unreadable: the boot sector fails as a drive's CRC
// error does, the sectors after it still read.
// TeleDisk's normal compression keeps a sector raw, as repeated 2-byte patterns or run-length
// encoded; dsktrans writes every sector one of the last two ways. Advanced compression packs
// all that in one LZHUF stream after the header.
TEST_F(FloppyLayers, TeleDiskReadsAsTheRawFloppy) {
  const std::string normal = Made("tele", "td0", "floppy.td0");
  const struct {
    const char* name;
    std::string bytes;
  } images[] = {{"normal", normal}, {"advanced", Advanced("advanced.td0")}};
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    ASSERT_LT(image.size(), raw_.size() / 2);
    Opened opened;
    Open(containers::Td0Layer, dir_, image, opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    EXPECT_EQ(opened.inner.size, raw_.size());
    EXPECT_TRUE(ReadWhole(opened.inner, 4096 + 3) == raw_);
  }
  EXPECT_LT(images[1].bytes.size(), normal.size());
}

// Images that are no TeleDisk image this reads: the header's CRC broken, an advanced stream
// cut short in its first track or corrupt from its start, one that decodes to more than a
// floppy holds (a whole image followed by zeros, which but for the bound would read), and
// advanced compression of Teledisk 1.x, which was LZW.
TEST_F(FloppyLayers, TeleDiskThatIsNotWholeIsNotFound) {
  const std::string normal = Made("tele", "td0", "floppy.td0");
  const std::string advanced = Advanced("advanced.td0");
  std::string crc_broken = normal;
  crc_broken[5] ^= 1;
  std::string corrupt = advanced;
  corrupt[12 + 2] ^= 0x5A;
  std::string version_1 = normal;
  version_1[4] = 15;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header CRC", crc_broken},
      {"cut short", advanced.substr(0, 12 + 64)},
      {"corrupt", corrupt},
      {"more than a floppy",
       zoziri_test::Td0Advanced(normal + std::string(containers::MaxTd0Decoded, '\0'))},
      {"Teledisk 1.x", zoziri_test::Td0Advanced(version_1)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(containers::Td0Layer, dir_, bytes, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.found);
  }
}

// The decoder on a stream of -lh1-'s code: all of it within the bound, none of it past; cut
// short, the bytes before the cut and never one more.
TEST(Td0Advanced, DecodesWithinItsBoundAndEndsWhereTheStreamEnds) {
  const std::string content = zoziri_test::NoiseBytes(3000, 5) + std::string(5000, 'a');
  const std::vector<unsigned char> stream = zoziri_test::EncodeLh1(content);
  const auto decode = [&](std::size_t stored, std::size_t most, std::string& decoded) {
    containers::MemoryState memory{stream.data(), stored};
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    bool fits = false;
    EXPECT_EQ(
        containers::DecodeTd0Advanced(containers::MemorySource(memory), most, bytes, size, fits),
        0);
    decoded.assign(reinterpret_cast<const char*>(bytes.get()), size);
    return fits;
  };
  std::string decoded;
  EXPECT_TRUE(decode(stream.size(), content.size(), decoded));
  EXPECT_TRUE(decoded == content);
  EXPECT_FALSE(decode(stream.size(), content.size() - 1, decoded));
  EXPECT_TRUE(decode(stream.size() / 2, content.size(), decoded));
  EXPECT_GT(decoded.size(), 1000U);
  EXPECT_LT(decoded.size(), content.size());
  EXPECT_TRUE(decoded == content.substr(0, decoded.size()));
  EXPECT_TRUE(decode(0, content.size(), decoded));
  EXPECT_EQ(decoded, "");
}

TEST_F(FloppyLayers, ImageDiskSectorThatWasUnreadableIsADataError) {
  std::string image = Made("imd", "imd", "floppy.imd");
  const std::size_t tracks = image.find('\x1A') + 1;
  const std::size_t first_record = tracks + 5 + static_cast<unsigned char>(image[tracks + 3]);
  ASSERT_EQ(image[first_record], '\x01');  // stored whole
  image.erase(first_record + 1, 512);
  image[first_record] = '\0';
  Opened opened;
  Open(containers::ImdLayer, dir_, image, opened);
  ASSERT_TRUE(opened.found);
  std::vector<char> sector(512);
  std::size_t got = 0;
  EXPECT_EQ(containers::ReadAt(opened.inner, 0, sector.data(), sector.size(), got),
            platform::DataError);
  EXPECT_EQ(containers::ReadAt(opened.inner, 512, sector.data(), sector.size(), got), 0);
  EXPECT_EQ(got, 512U);
  EXPECT_TRUE(std::string_view(sector.data(), 512) == std::string_view(raw_).substr(512, 512));
}

TEST_F(FloppyLayers, ImageDiskWithoutItsCommentEndIsNotFound) {
  std::string image = Made("imd", "imd", "floppy.imd");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no end mark", image.substr(0, image.find('\x1A'))},
      {"another magic", "IMX" + image.substr(3)},
      {"a mode past 5",
       image.substr(0, image.find('\x1A') + 1) + "\x09" + image.substr(image.find('\x1A') + 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(containers::ImdLayer, dir_, bytes, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.found);
  }
}

}  // namespace

namespace {

// A VMDK delta disk over a sparse parent, as qemu-img makes one, with one sector qemu-io wrote:
// its unwritten grains are the parent's; a parent whose content id is not the one the child
// names is not its parent, and the child says so.
TEST_F(DiskLayers, VmdkDeltaDiskReadsItsParentBelowWhatItChanged) {
  Convert("-O vmdk -o subformat=monolithicSparse", "base.vmdk");
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f vmdk -b base.vmdk -F vmdk delta.vmdk"
                    " && qemu-io -c 'write -P 0x55 1049088 512' delta.vmdk"));
  std::string image = ReadBytes(Path("delta.vmdk"));
  Opened opened;
  Open(containers::VmdkLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.folder.asked, std::vector<std::string>{"base.vmdk"});
  const std::string whole = ReadWhole(opened.inner);
  EXPECT_TRUE(whole == QemuReads("delta.vmdk"));
  EXPECT_EQ(whole.substr(1049088, 512), std::string(512, '\x55'));
  EXPECT_TRUE(whole.substr(0, 1049088) == raw_.substr(0, 1049088));

  const std::size_t parent_cid = image.find("parentCID=");
  ASSERT_NE(parent_cid, std::string::npos);
  image[parent_cid + 10] = image[parent_cid + 10] == '0' ? '1' : '0';
  Opened other;
  Open(containers::VmdkLayer, dir_, image, other);
  EXPECT_EQ(other.error, platform::ParentDiffers);
  EXPECT_FALSE(other.found);
}

}  // namespace

namespace {

TEST(Crc32c, CheckValueAndCarryingOn) {
  const std::string_view text = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(containers::Crc32c(bytes, text.size()), 0xE3069283U);
  EXPECT_EQ(containers::Crc32c(bytes + 4, 5, containers::Crc32c(bytes, 4)), 0xE3069283U);
  EXPECT_EQ(containers::Crc32c(bytes, 0), 0U);
}

// The newer header's CRC broken, and a log named in it that would stop the image being read were
// the header believed: the older header counts, for qemu-img too, and the image reads as before.
TEST_F(DiskLayers, VhdxWithTheNewerHeaderDamagedReadsByTheOlder) {
  std::string image = Convert("-O vhdx", "older.vhdx");
  const std::size_t newer = NewerVhdxHeader(image);
  image.replace(newer + 48, 16, image.substr(VhdxLog + 32, 16));
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("older.vhdx"), image));
  ASSERT_TRUE(Shell("qemu-img compare -f vhdx -F raw " + Quote(Path("older.vhdx")) + " " +
                    Quote(Path("disk.raw"))));
  Opened opened;
  Open(containers::VhdxLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_TRUE(ReadWhole(opened.inner) == raw_);

  ResealVhdx(image, newer, 4096);  // now the newer header holds, and names the log
  Opened logged;
  Open(containers::VhdxLayer, dir_, image, logged);
  EXPECT_EQ(logged.error, 0);
  EXPECT_FALSE(logged.found);
}

// Blocks of 1 MiB over 512-byte sectors: a chunk is 4096 blocks, and the BAT's entry after the
// first chunk's is its sector bitmap's, so block 4096 has entry 4097. qemu-io writes either side
// of the chunk's end and reads what it wrote back.
TEST_F(DiskLayers, VhdxBlocksAfterTheFirstChunkSkipItsBitmapEntry) {
  constexpr std::uint64_t ChunkEnd = std::uint64_t{4} << 30;
  ASSERT_TRUE(
      Shell("cd " + Quote(dir_) +
            " && qemu-img create -q -f vhdx -o block_size=1M chunks.vhdx 6G"
            " && qemu-io -c 'write -P 0xAA " +
            std::to_string(ChunkEnd - 512) + " 512' -c 'write -P 0x55 " + std::to_string(ChunkEnd) +
            " 512' chunks.vhdx >/dev/null"
            " && qemu-io -c 'read -P 0xAA " +
            std::to_string(ChunkEnd - 512) + " 512' -c 'read -P 0x55 " + std::to_string(ChunkEnd) +
            " 512' chunks.vhdx | grep -c 'read 512/512' | grep -qx 2"));
  Opened opened;
  Open(containers::VhdxLayer, dir_, ReadBytes(Path("chunks.vhdx")), opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.inner.size, std::uint64_t{6} << 30);
  std::vector<char> bytes(2048);
  std::size_t got = 0;
  ASSERT_EQ(containers::ReadAt(opened.inner, ChunkEnd - 1024, bytes.data(), bytes.size(), got), 0);
  ASSERT_EQ(got, bytes.size());
  const std::string_view read(bytes.data(), bytes.size());
  EXPECT_EQ(read.substr(0, 512), std::string(512, '\0'));
  EXPECT_EQ(read.substr(512, 512), std::string(512, '\xAA'));
  EXPECT_EQ(read.substr(1024, 512), std::string(512, '\x55'));
  EXPECT_EQ(read.substr(1536, 512), std::string(512, '\0'));
}

// The first block's BAT entry set to each state in turn: zero and unmapped blocks read as zeros,
// as qemu-img reads them; a partially present block belongs to a differencing image, and a
// reserved state to none: the block fails to read, and the blocks after it still read.
TEST_F(DiskLayers, VhdxBlockStatesReadAsTheyMean) {
  const std::string image = Convert("-O vhdx", "states.vhdx");
  const std::size_t bat = VhdxRegion(image, VhdxBat);
  const std::uint64_t block = std::uint64_t{8} << 20;  // qemu-img's for a disk this small
  ASSERT_EQ(zoziri_test::Le32At(image, VhdxItem(image, VhdxFileParameters)), block);
  for (const std::uint64_t state : {2, 3, 4, 7}) {
    SCOPED_TRACE(state);
    std::string changed = image;
    PutLe64(changed, bat, (Le64At(image, bat) & ~std::uint64_t{7}) | state);
    Opened opened;
    Open(containers::VhdxLayer, dir_, changed, opened);
    ASSERT_TRUE(opened.found);
    std::vector<char> bytes(4096);
    std::size_t got = 0;
    const int error = containers::ReadAt(opened.inner, 0, bytes.data(), bytes.size(), got);
    if (state < 4) {
      ASSERT_TRUE(zoziri_test::WriteBytes(Path("states.vhdx"), changed));
      const std::string qemu = QemuReads("states.vhdx");
      EXPECT_EQ(error, 0);
      EXPECT_EQ(std::string_view(bytes.data(), got), qemu.substr(0, 4096));
      EXPECT_EQ(std::string_view(bytes.data(), got), std::string(4096, '\0'));
    } else {
      EXPECT_EQ(error, platform::DataError);
    }
    EXPECT_EQ(containers::ReadAt(opened.inner, block, bytes.data(), bytes.size(), got), 0);
    EXPECT_TRUE(std::string_view(bytes.data(), got) == std::string_view(raw_).substr(block, 4096));
  }
}

}  // namespace

namespace {

TEST(ImageNames, OnlyANameWithNoFolderInItIsBesideTheImage) {
  const struct {
    std::string_view name;
    bool beside;
  } cases[] = {
      {"base.qcow2", true},
      {"./base.qcow2", true},
      {".\\parent.vhd", true},
      {"././base.vmdk", true},
      {"...", true},
      {"../base.qcow2", false},
      {"/etc/passwd", false},
      {"C:\\disk.vhd", false},
      {"c:disk.vhd", false},
      {"sub/base.qcow2", false},
      {"sub\\base.vhd", false},
      {"./../base.qcow2", false},
      {"base.qcow2/", false},
      {"..", false},
      {".", false},
      {"./", false},
      {"", false},
      {std::string_view("a\0/../b", 7), false},
      {"//server/share/x", false},
  };
  for (const auto& [name, beside] : cases) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(containers::NamesAFileBeside(name), beside);
  }
}

// Images in a folder of their own that name a file elsewhere: each read by qemu-img through
// that name, which the platform does not follow, for any format. The image is then unreadable,
// with that reason, rather than no image or an image over a file it must not read.
TEST_F(DiskLayers, ImagesNamingAFileOutsideTheirFolderAreRefused) {
  ASSERT_TRUE(Shell("mkdir -p " + Quote(Path("inner"))));
  const std::string secret = Path("disk.raw");
  Convert("-O vmdk -o subformat=monolithicSparse", "outer-base.vmdk");
  Convert("-O vmdk -o subformat=monolithicFlat", "outer-flat.vmdk");
  const std::string vhd_parent = Convert("-O vpc -o subformat=dynamic", "outer-parent.vhd");
  ASSERT_TRUE(Shell("cd " + Quote(Path("inner")) +
                    " && qemu-img create -f qcow2 -b ../disk.raw -F raw above.qcow2" +
                    " && qemu-img create -f qcow2 -b " + Quote(secret) + " -F raw absolute.qcow2" +
                    " && qemu-img create -f vmdk -b ../outer-base.vmdk -F vmdk above.vmdk"));
  std::string descriptor = ReadBytes(Path("outer-flat.vmdk"));
  const std::string extent = "\"outer-flat-flat.vmdk\"";
  ASSERT_NE(descriptor.find(extent), std::string::npos);
  descriptor.replace(descriptor.find(extent), extent.size(),
                     "\"" + Path("outer-flat-flat.vmdk") + "\"");
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("inner/extent.vmdk"), descriptor));
  const std::string id = vhd_parent.substr(68, 16);
  ASSERT_TRUE(zoziri_test::WriteBytes(
      Path("inner/absolute.vhd"),
      DifferencingVhd(vhd_parent, id, {{"W2ku", Path("outer-parent.vhd")}})));
  ASSERT_TRUE(
      zoziri_test::WriteBytes(Path("inner/above.vhd"),
                              DifferencingVhd(vhd_parent, id, {{"W2ru", "..\\outer-parent.vhd"}})));
  for (const char* name : {"above.qcow2", "absolute.qcow2", "above.vmdk", "extent.vmdk",
                           "absolute.vhd", "above.vhd"}) {
    SCOPED_TRACE(name);
    const std::string image = Path("inner/" + std::string(name));
    // qemu-img reads it through that name; the VHDs are DifferencingVhd's, which 7-Zip
    // confirmed above (qemu-img takes no differencing VHD).
    if (std::string_view(name).find(".vhd") == std::string_view::npos) {
      EXPECT_TRUE(Shell("qemu-img compare -F raw " + Quote(image) + " " + Quote(secret)));
    }
    containers::HostMount mounted;
    bool found = true;
    bool taken = false;
    EXPECT_EQ(containers::MountHostFile(image, -1, mounted, found, taken),
              platform::NamesFileElsewhere);
    EXPECT_FALSE(found);
  }
  EXPECT_EQ(scan::ReasonFor(platform::NamesFileElsewhere, scan::Origin::Host),
            "names a file outside its own folder");
  // The same images beside what they name are read.
  containers::HostMount mounted;
  bool found = false;
  bool taken = false;
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f qcow2 -b disk.raw -F raw beside.qcow2 >/dev/null"));
  EXPECT_EQ(containers::MountHostFile(Path("beside.qcow2"), -1, mounted, found, taken), 0);
  EXPECT_TRUE(found);
}

// A chain of 16 files is read and one of 17 is not, whether its bottom is raw or qcow2, and for
// VMDK delta disks too; qemu-img reads all of them.
TEST_F(DiskLayers, ChainOfSixteenFilesIsReadAndOfSeventeenIsTooLong) {
  ASSERT_TRUE(Shell("mkdir -p " + Quote(Path("chain"))));
  const std::string folder = Path("chain");
  const auto sh = [&](const std::string& command) {
    return Shell("cd " + Quote(folder) + " && " + command + " >/dev/null");
  };
  ASSERT_TRUE(sh("cp ../disk.raw r1.raw && qemu-img create -f qcow2 q1.qcow2 24M"));
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vmdk ../disk.raw v1.vmdk"));
  for (int k = 2; k <= 17; ++k) {
    const std::string n = std::to_string(k);
    const std::string below = std::to_string(k - 1);
    ASSERT_TRUE(sh("qemu-img create -f qcow2 -b " +
                   (k == 2 ? "r1.raw -F raw" : "r" + below + ".qcow2 -F qcow2") + " r" + n +
                   ".qcow2"));
    ASSERT_TRUE(sh("qemu-img create -f qcow2 -b q" + below + ".qcow2 -F qcow2 q" + n + ".qcow2"));
    ASSERT_TRUE(sh("qemu-img create -f vmdk -b v" + below + ".vmdk -F vmdk v" + n + ".vmdk"));
  }
  const struct {
    const char* name;
    const containers::Layer* layer;
    int error;
  } cases[] = {
      {"r16.qcow2", &containers::Qcow2Layer, 0},
      {"r17.qcow2", &containers::Qcow2Layer, platform::ChainTooLong},
      {"q16.qcow2", &containers::Qcow2Layer, 0},
      {"q17.qcow2", &containers::Qcow2Layer, platform::ChainTooLong},
      {"v16.vmdk", &containers::VmdkLayer, 0},
      {"v17.vmdk", &containers::VmdkLayer, platform::ChainTooLong},
  };
  for (const auto& made : cases) {
    SCOPED_TRACE(made.name);
    EXPECT_TRUE(
        Shell("qemu-img info --backing-chain " + Quote(folder + "/" + made.name) + " >/dev/null"));
    Opened opened;
    Open(*made.layer, folder, ReadBytes(folder + "/" + made.name), opened);
    EXPECT_EQ(opened.error, made.error);
    EXPECT_EQ(opened.found, made.error == 0);
    if (opened.found && made.name[0] != 'q') {
      EXPECT_TRUE(ReadWhole(opened.inner).substr(0, raw_.size()) == raw_);
    }
  }
}

// A raw backing file is read raw, whatever it holds: over a qcow2 file, the disk is that file's
// bytes, as qemu-img reads it, and no qcow2 image is looked for in them. A backing format this
// reader does not read leaves the overlay unread rather than read as something else.
TEST_F(DiskLayers, StatedBackingFormatIsObeyed) {
  Convert("-O qcow2", "inside.qcow2");
  Convert("-O vmdk", "inside.vmdk");
  ASSERT_TRUE(
      Shell("cd " + Quote(dir_) +
            " && qemu-img create -f qcow2 -b inside.qcow2 -F raw raw-over.qcow2 >/dev/null" +
            " && qemu-img create -f qcow2 -b inside.vmdk -F vmdk vmdk-over.qcow2 >/dev/null"));
  Opened opened;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("raw-over.qcow2")), opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  const std::string whole = ReadWhole(opened.inner);
  EXPECT_TRUE(whole == QemuReads("raw-over.qcow2"));
  EXPECT_EQ(whole.substr(0, 4), "QFI\xfb");
  for (const containers::Layer* layer : AllLayers) {
    containers::LayerContext context;
    context.related = {OpenInFolder, &opened.folder};
    containers::Owned state = containers::NoState();
    containers::Source inner;
    bool found = true;
    EXPECT_EQ(layer->open(opened.inner, context, state, inner, found), 0);
    EXPECT_FALSE(found);
  }
  Opened vmdk;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("vmdk-over.qcow2")), vmdk);
  EXPECT_EQ(vmdk.error, 0);
  EXPECT_FALSE(vmdk.found);
  EXPECT_TRUE(vmdk.folder.asked.empty());
}

// The bytes a layer reads of its image file, counted.
struct CountedFile {
  containers::Source file;
  std::uint64_t bytes = 0;
};

int ReadCounted(void* state, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  auto& counted = *static_cast<CountedFile*>(state);
  const int error = containers::ReadAt(counted.file, offset, into, count, got);
  counted.bytes += got;
  return error;
}

// A streamOptimized image that qemu-img made of a floppy with eight grains of data, made by our
// helper to claim a disk of 16 GiB whose every grain table sends grain k to the image's grain
// k mod 9: 136 KiB that qemu-img reads as a disk of 16 GiB, decoding every grain anew.
std::string CrossLinkedStream(const std::string& stream) {
  std::string image = stream;
  const std::size_t gd = static_cast<std::size_t>(Le64At(image, 56) * 512);
  const std::size_t gt = zoziri_test::Le32At(image, gd) * std::size_t{512};
  std::vector<std::uint32_t> grains;
  for (std::size_t k = 0; k < 512; ++k) {
    if (const std::uint32_t entry = zoziri_test::Le32At(image, gt + 4 * k)) grains.push_back(entry);
  }
  EXPECT_GT(grains.size(), 4U);
  constexpr std::uint64_t Sectors = std::uint64_t{16} << 21;  // 16 GiB
  constexpr std::size_t Tables = Sectors / (128 * 512);
  image.resize((image.size() + 511) / 512 * 512);
  const std::size_t new_gt = image.size();
  image.resize(new_gt + 2048 + Tables * 4);
  for (std::size_t k = 0; k < 512; ++k) {
    zoziri_test::PutLe32(image, new_gt + 4 * k, grains[k % grains.size()]);
  }
  for (std::size_t k = 0; k < Tables; ++k) {
    zoziri_test::PutLe32(image, new_gt + 2048 + 4 * k, static_cast<std::uint32_t>(new_gt / 512));
  }
  image.resize((image.size() + 511) / 512 * 512);
  PutLe64(image, 12, Sectors);
  PutLe64(image, 56, (new_gt + 2048) / 512);
  return image;
}

// Every read of `inner` from its start in pieces of 1 MiB, until one fails or the disk ends:
// how far it got, its first MiB, and the failure.
int ReadUntilItFails(const containers::Source& inner, std::uint64_t& read, std::string& head) {
  std::vector<char> buffer(1 << 20);
  read = 0;
  while (read < inner.size) {
    std::size_t got = 0;
    if (const int error = containers::ReadAt(inner, read, buffer.data(), buffer.size(), got)) {
      return error;
    }
    if (read == 0) head.assign(buffer.data(), got);
    read += got;
    if (got == 0) break;
  }
  return 0;
}

// The same for qcow2, by our helper over a compressed image that qemu-img made of a floppy with
// nine compressed clusters: a disk of 16 GiB whose every L1 entry names the one L2 table, which
// sends cluster k to compressed cluster k mod 9. qemu-img reads it as such a disk.
std::string CrossLinkedQcow2(const std::string& made) {
  std::string image = made;
  const auto l1 = static_cast<std::size_t>(Be64At(image, 40));
  const std::uint64_t l2_entry = Be64At(image, l1);
  const auto l2 = static_cast<std::size_t>(l2_entry & 0x00FFFFFFFFFFFE00);
  std::vector<std::uint64_t> clusters;
  for (std::size_t k = 0; k < 8192; ++k) {
    if (const std::uint64_t entry = Be64At(image, l2 + 8 * k)) clusters.push_back(entry);
  }
  EXPECT_GT(clusters.size(), 4U);
  for (std::size_t k = 0; k < 8192; ++k) PutBe64(image, l2 + 8 * k, clusters[k % clusters.size()]);
  for (std::size_t k = 0; k < 32; ++k) PutBe64(image, l1 + 8 * k, l2_entry);
  PutBe64(image, 24, std::uint64_t{16} << 30);
  PutBe32(image, 36, 32);
  return image;
}

TEST(HostileStream, CrossLinkedQcow2ClustersDecodeWithinWhatTheFileCanHold) {
  const std::string dir = zoziri_test::MakeTempFolder();
  const std::string q = Quote(dir);
  std::string eight;
  for (char k = 0; k < 8; ++k) eight += std::string(65536, static_cast<char>('A' + k));
  ASSERT_TRUE(zoziri_test::WriteBytes(dir + "/eight.bin", eight));
  ASSERT_TRUE(Shell("cd " + q + " && mkfs.fat -C floppy.img 1440 >/dev/null" +
                    " && mcopy -i floppy.img eight.bin ::/" +
                    " && qemu-img convert -O qcow2 -c floppy.img c.qcow2"));
  const std::string image = CrossLinkedQcow2(ReadBytes(dir + "/c.qcow2"));
  ASSERT_TRUE(zoziri_test::WriteBytes(dir + "/linked.qcow2", image));
  ASSERT_TRUE(
      Shell("cd " + q + " && qemu-img info -f qcow2 linked.qcow2 | grep -q 'virtual size: 16 GiB'" +
            " && qemu-img dd -f qcow2 -O raw bs=65536 count=16 if=linked.qcow2 of=head.raw"));
  containers::MemoryState memory{reinterpret_cast<const unsigned char*>(image.data()),
                                 image.size()};
  CountedFile counted{containers::MemorySource(memory)};
  const containers::Source file = {ReadCounted, &counted, image.size()};
  containers::LayerContext context;
  containers::Owned state = containers::NoState();
  containers::Source inner;
  bool found = false;
  ASSERT_EQ(containers::Qcow2Layer.open(file, context, state, inner, found), 0);
  ASSERT_TRUE(found);
  ASSERT_EQ(inner.size, std::uint64_t{16} << 30);
  std::uint64_t read = 0;
  std::string head;
  EXPECT_EQ(ReadUntilItFails(inner, read, head), platform::DataError);
  EXPECT_TRUE(head == ReadBytes(dir + "/head.raw"));
  EXPECT_LT(read, inner.size);
  EXPECT_LE(read, containers::UnpackAllowance(image.size()) + (1 << 20));
  EXPECT_LE(counted.bytes, 64 * image.size());
  Shell("rm -rf " + q);
}

TEST(HostileStream, CrossLinkedGrainsDecodeWithinWhatTheFileCanHold) {
  const std::string dir = zoziri_test::MakeTempFolder();
  const std::string q = Quote(dir);
  std::string eight;
  for (char k = 0; k < 8; ++k) eight += std::string(65536, static_cast<char>('A' + k));
  ASSERT_TRUE(zoziri_test::WriteBytes(dir + "/eight.bin", eight));
  ASSERT_TRUE(Shell("cd " + q + " && mkfs.fat -C floppy.img 1440 >/dev/null" +
                    " && mcopy -i floppy.img eight.bin ::/" +
                    " && qemu-img convert -O vmdk -o subformat=streamOptimized floppy.img s.vmdk"));
  const std::string image = CrossLinkedStream(ReadBytes(dir + "/s.vmdk"));
  ASSERT_TRUE(zoziri_test::WriteBytes(dir + "/linked.vmdk", image));
  ASSERT_TRUE(Shell("cd " + q + " && qemu-img check -f vmdk linked.vmdk >/dev/null" +
                    " && qemu-img info -f vmdk linked.vmdk | grep -q 'virtual size: 16 GiB'" +
                    " && qemu-img dd -f vmdk -O raw bs=65536 count=32 if=linked.vmdk of=head.raw"));
  containers::MemoryState memory{reinterpret_cast<const unsigned char*>(image.data()),
                                 image.size()};
  CountedFile counted{containers::MemorySource(memory)};
  const containers::Source file = {ReadCounted, &counted, image.size()};
  containers::LayerContext context;
  containers::Owned state = containers::NoState();
  containers::Source inner;
  bool found = false;
  ASSERT_EQ(containers::VmdkLayer.open(file, context, state, inner, found), 0);
  ASSERT_TRUE(found);
  ASSERT_EQ(inner.size, std::uint64_t{16} << 30);
  std::uint64_t read = 0;
  std::string head;
  const int error = ReadUntilItFails(inner, read, head);
  EXPECT_EQ(head.size(), std::size_t{1} << 20);
  EXPECT_TRUE(head == ReadBytes(dir + "/head.raw").substr(0, head.size()));
  // The grains read as qemu-img reads them, until decoding them again and again has made twice
  // all that the file could hold: then the disk is corrupt, with far less read of the file
  // than the 16 GiB it claims would take.
  EXPECT_EQ(error, platform::DataError);
  EXPECT_LT(read, inner.size);
  EXPECT_LE(read, containers::UnpackAllowance(image.size()) + (1 << 20));
  EXPECT_LE(counted.bytes, 64 * image.size());
  Shell("rm -rf " + q);
}

}  // namespace
