// Compressed images whose tables send every read to another block: decoding stays within what
// the file can hold, counted in the bytes the layer reads of its file.
#include "tests/support/kind_reader.h"
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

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
  // The bytes the layer reads of its image file, counted.
  zoziri_test::CountedSource counted{containers::MemorySource(memory)};
  const containers::Source file = zoziri_test::Counted(counted);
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
  // The bytes the layer reads of its image file, counted.
  zoziri_test::CountedSource counted{containers::MemorySource(memory)};
  const containers::Source file = zoziri_test::Counted(counted);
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
