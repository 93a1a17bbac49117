// The disk image layers (dynamic VHD, VDI, qcow2, VMDK, VHDX) against qemu-img: a FAT disk made by
// sfdisk, mkfs.fat and mtools, converted by qemu-img into each format, must read through the
// layer byte for byte as the raw disk, and as qemu-img's own raw conversion of the image; a
// table entry past the end, a wrong signature, a short image and a failing read are answered
// as such.
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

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
