// Hyper-V's VHDX beyond what qemu-img's conversions show: CRC-32C, a damaged newer header,
// blocks after the first chunk, and the states a BAT entry can be in.
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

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
