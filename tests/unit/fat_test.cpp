// The FAT reader against images made by mkfs.fat and mtools, changed where no tool goes
// by the tests' own helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/containers/core/decoded.h"
#include "platform/containers/core/walk.h"
#include "platform/containers/fat/fat.h"
#include "platform/containers/fat/fat_boot.h"
#include "platform/platform.h"
#include "tests/support/fat_images.h"
#include "tests/unit/fat_fixture.h"

namespace {

using namespace zoziri_test::fat_fixture;  // NOLINT(google-build-using-namespace): the suite's own
using zoziri_test::FatGeometry;

// The volume that starts at the image's first byte, as the FAT kind finds it.
bool Mount(const Image& image, std::string_view /*path*/, containers::FatVolume& volume) {
  bool found = false;
  int error = containers::ReadBootSector(image.counted, 0, image.counted.size, volume, found);
  if (error == 0 && !found) {
    error = containers::ReadDos1Floppy(image.counted, image.counted.size, volume, found);
  }
  return error == 0 && found;
}

// Walks `path` ("A/B/C") from the root.
int Lookup(const containers::FatVolume& volume, std::string_view path,
           containers::FatEntry& entry) {
  entry = containers::FatRoot(volume);
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    containers::FatEntry found;
    if (const int error =
            containers::FindInFatFolder(volume, entry, path.substr(0, slash), found)) {
      return error;
    }
    entry = found;
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
  return 0;
}

// The file's content as a caller reads it, block after block, up to the first short read.
std::string ReadFile(const containers::FatVolume& volume, const containers::FatEntry& entry,
                     std::size_t block = 65535) {
  containers::FatFileState state;
  state.volume = &volume;
  state.entry = entry;
  const containers::Source source = containers::FatFileSource(state);
  std::string content;
  std::vector<char> buffer(block);
  for (;;) {
    std::size_t got = 0;
    if (containers::ReadAt(source, content.size(), buffer.data(), block, got) != 0) break;
    content.append(buffer.data(), got);
    if (got < block) break;
  }
  return content;
}

struct TypeCase {
  int type;
  const char* options;
  int kib;
};
void PrintTo(const TypeCase& test, std::ostream* out) { *out << "FAT" << test.type; }
constexpr TypeCase TypeCases[] = {{12, "", 1440}, {16, "-F 16", 20000}, {32, "-F 32 -s 1", 40000}};

class FatTypes : public FatTest, public testing::WithParamInterface<TypeCase> {
 protected:
  std::string MakeVolume() { return Format(GetParam().options, GetParam().kib); }
};
INSTANTIATE_TEST_SUITE_P(Fat, FatTypes, testing::ValuesIn(TypeCases),
                         [](const auto& test) { return "Fat" + std::to_string(test.param.type); });

TEST_P(FatTypes, FindsShortAndLongNamesInFoldersAndReadsWhatMcopyPut) {
  const std::string image = MakeVolume();
  const std::string hello = zoziri_test::NoiseBytes(3000, 1);
  const std::string nested = zoziri_test::NoiseBytes(70000, 2);
  Put(image, "HELLO.TXT", hello);
  MakeFolder(image, "Games");
  Put(image, "Games/Long File Name.data", nested);
  const auto loaded = Load(zoziri_test::ReadBytes(image));

  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  EXPECT_EQ(volume.type, GetParam().type);
  containers::FatEntry entry;
  ASSERT_EQ(Lookup(volume, "hello.txt", entry), 0);
  EXPECT_FALSE(entry.folder);
  EXPECT_EQ(entry.size, hello.size());
  EXPECT_EQ(ReadFile(volume, entry), hello);
  ASSERT_EQ(Lookup(volume, "GAMES", entry), 0);
  EXPECT_TRUE(entry.folder);
  ASSERT_EQ(Lookup(volume, "games/long file name.DATA", entry), 0);
  EXPECT_EQ(ReadFile(volume, entry), nested);
  ASSERT_EQ(Lookup(volume, "Games/LONGFI~1.DAT", entry), 0);
  EXPECT_EQ(ReadFile(volume, entry, 4096), nested);
  EXPECT_EQ(Lookup(volume, "Games/Long File Name", entry), platform::FileNotFound);
  EXPECT_EQ(Lookup(volume, "HELLO.TX", entry), platform::FileNotFound);
  EXPECT_EQ(Lookup(volume, "Games/..", entry), platform::FileNotFound);
  EXPECT_EQ(Lookup(volume, "Games/.", entry), platform::FileNotFound);
}

// A chain that breaks before the size reads short exactly there, whatever breaks it.
TEST_P(FatTypes, ChainThatBreaksBeforeTheSizeReadsShortThere) {
  const std::string made = MakeVolume();
  const int type = GetParam().type;
  const FatGeometry geometry = zoziri_test::ReadGeometry(zoziri_test::ReadBytes(made), 0, type);
  const std::uint32_t cluster_size = geometry.bytes_per_cluster;
  const std::string content = zoziri_test::NoiseBytes(4 * cluster_size, 3);
  Put(made, "FILE.BIN", content);
  const std::string original = zoziri_test::ReadBytes(made);
  const FatGeometry fat_geometry = zoziri_test::ReadGeometry(original, 0, type);

  containers::FatVolume volume;
  containers::FatEntry entry;
  {
    const auto loaded = Load(original);
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "FILE.BIN", entry), 0);
  }
  const std::uint32_t first = entry.first_cluster;
  const std::uint32_t second = zoziri_test::GetFatEntry(original, fat_geometry, first);
  const std::uint32_t mask = type == 12 ? 0xFFF : type == 16 ? 0xFFFF : 0x0FFFFFFF;
  const struct {
    const char* kind;
    std::uint32_t value;
  } breaks[] = {
      {"end mark", mask},
      {"free", 0},
      {"reserved", 1},
      {"bad", mask - 8},
      {"past the data area", geometry.cluster_count + 2},
  };
  for (const auto& broken : breaks) {
    SCOPED_TRACE(broken.kind);
    std::string bytes = original;
    zoziri_test::SetFatEntry(bytes, fat_geometry, second, broken.value);
    const auto loaded = Load(bytes);
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "FILE.BIN", entry), 0);
    EXPECT_EQ(ReadFile(volume, entry), content.substr(0, 2 * cluster_size));
  }
}

TEST_F(FatTest, Fat32TakesTheFirstClustersHighWord) {
  const std::string image = Format("-F 32 -s 1", 40000);
  Put(image, "FILLER", std::string(34 << 20, 'f'));
  const std::string content = zoziri_test::NoiseBytes(5000, 4);
  Put(image, "HIGH.BIN", content);
  const auto loaded = Load(zoziri_test::ReadBytes(image));
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  containers::FatEntry entry;
  ASSERT_EQ(Lookup(volume, "high.bin", entry), 0);
  EXPECT_GT(entry.first_cluster, 0xFFFFU);
  EXPECT_EQ(ReadFile(volume, entry), content);

  // 34 MiB in 512-byte clusters, one after another: one read of the image for each 65535-byte
  // block, and one of the FAT for each 4 KiB of it (1024 clusters).
  ASSERT_EQ(Lookup(volume, "FILLER", entry), 0);
  loaded->data_start = volume.data_offset;
  loaded->reads = 0;
  loaded->data_reads = 0;
  EXPECT_EQ(ReadFile(volume, entry), std::string(34 << 20, 'f'));
  const int blocks = static_cast<int>(entry.size / 65535 + 1);
  const int fat_blocks = static_cast<int>(entry.size / 512 / 1024 + 2);
  EXPECT_EQ(loaded->data_reads, blocks);
  EXPECT_LE(loaded->reads - loaded->data_reads, fat_blocks);
}

// On a 1440 KiB floppy the FAT12 entry of cluster 2730 takes the bytes 4095 and 4096 of the FAT,
// one on each side of a 4 KiB block.
TEST_F(FatTest, Fat12EntryAcrossTheFatsBlocks) {
  const std::string made = Floppy();
  Put(made, "FILLER", std::string(2725 * 512, 'f'));
  const std::string content = zoziri_test::NoiseBytes(10 * 512, 10);
  Put(made, "ACROSS", content);
  const auto loaded = Load(zoziri_test::ReadBytes(made));
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  containers::FatEntry entry;
  ASSERT_EQ(Lookup(volume, "ACROSS", entry), 0);
  ASSERT_EQ(entry.first_cluster, 2727U);
  EXPECT_EQ(ReadFile(volume, entry), content);
}

// With mirroring off, FAT32 keeps one FAT current: the one its flags name.
TEST_F(FatTest, Fat32WithMirroringOffReadsTheActiveFat) {
  const std::string made = Format("-F 32 -s 1", 40000);
  const std::string content = zoziri_test::NoiseBytes(3 * 512, 11);
  Put(made, "FILE", content);
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 32);
  containers::FatVolume volume;
  containers::FatEntry entry;
  {
    const auto loaded = Load(bytes);
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "FILE", entry), 0);
  }
  // FAT 0 ends the file after its first cluster; FAT 1 still has the whole chain.
  zoziri_test::PutLe32(
      bytes, static_cast<std::size_t>(geometry.fat_offset) + entry.first_cluster * 4, 0x0FFFFFFF);
  const auto mirrored = Load(bytes);
  ASSERT_TRUE(Mount(*mirrored, "", volume));
  EXPECT_EQ(ReadFile(volume, entry), content.substr(0, 512));
  zoziri_test::PutLe16(bytes, 40, 0x0081);  // mirroring off, FAT 1 active
  const auto active = Load(bytes);
  ASSERT_TRUE(Mount(*active, "", volume));
  EXPECT_EQ(ReadFile(volume, entry), content);
}

// The 32 bits as stored, including dates and times that no clock holds.
TEST_F(FatTest, StampIsTheEntrysTimeAndDateAsStored) {
  const std::string made = Floppy();
  const std::uint32_t stamps[] = {
      0xFFFFFFFF,                                                     // the empty file's register
      (44U << 9 | 15U << 5 | 31U) << 16 | 0x0000,                     // month 15, day 31
      (26U << 9 | 13U << 5 | 1U) << 16 | 31U << 11 | 63U << 5 | 31U,  // month 13, hour 31
      0x00000000,
  };
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    Put(made, "F" + std::to_string(k), "x");
  }
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    const std::string name = "F" + std::to_string(k) + std::string(9, ' ');
    const std::size_t at = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, name);
    ASSERT_NE(at, std::string::npos);
    zoziri_test::PutLe32(bytes, at + 22, stamps[k]);
  }
  const auto loaded = Load(bytes);
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    containers::FatEntry entry;
    ASSERT_EQ(Lookup(volume, "f" + std::to_string(k), entry), 0);
    EXPECT_EQ(entry.stamp, stamps[k]) << k;
  }
}

// A long name counts only with its pieces in sequence and its checksum matching the short entry.
TEST_F(FatTest, LongNameNeedsItsSequenceAndChecksum) {
  const std::string made = Floppy();
  Put(made, "Quite A Long Name.text", "long");  // two pieces
  const std::string original = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(original, 0, 12);
  const std::size_t short_entry =
      zoziri_test::FindEntry(original, geometry.root_offset, 224, "QUITEA~1TEX");
  ASSERT_NE(short_entry, std::string::npos);
  ASSERT_EQ(original[short_entry - 32 + 11], 0x0F);  // the name's first piece, stored last
  const struct {
    const char* change;
    std::size_t at;
    char value;
    bool long_name_found;
  } cases[] = {
      {"none", 0, 0, true},
      {"checksum of one piece", short_entry - 32 + 13, 0x11, false},
      {"sequence number", short_entry - 32, 0x02, false},
      {"short name", short_entry + 7, 'X', false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.change);
    std::string bytes = original;
    if (test.at != 0) bytes[test.at] = test.value;
    const auto loaded = Load(bytes);
    containers::FatVolume volume;
    ASSERT_TRUE(Mount(*loaded, "", volume));
    containers::FatEntry entry;
    EXPECT_EQ(Lookup(volume, "QUITE A LONG NAME.TEXT", entry) == 0, test.long_name_found);
  }
}

TEST_F(FatTest, PassesOverWhatIsNoFileAndStopsAtTheEnd) {
  const std::string made = Format("-n DISKLABEL", 1440);
  Put(made, "ONE", "1");
  Put(made, "TWO", "2");
  Put(made, "THREE", "3");
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const auto entry_of = [&](const char* name) {
    return zoziri_test::FindEntry(bytes, geometry.root_offset, 224, name);
  };
  ASSERT_NE(entry_of("DISKLABEL  "), std::string::npos);
  bytes[entry_of("ONE        ")] = 0x05;  // stands for E5: the name starts with code page 437 σ
  bytes[entry_of("THREE      ")] = 0x00;  // the folder ends here, whatever follows
  const auto loaded = Load(bytes);
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  containers::FatEntry entry;
  EXPECT_EQ(Lookup(volume, "DISKLABEL", entry), platform::FileNotFound);
  ASSERT_EQ(Lookup(volume, "\xCF\x83NE", entry), 0);
  EXPECT_EQ(ReadFile(volume, entry), "1");
  EXPECT_EQ(Lookup(volume, "TWO", entry), 0);
  bytes[entry_of("TWO        ")] = static_cast<char>(0xE5);
  const auto deleted = Load(bytes);
  ASSERT_TRUE(Mount(*deleted, "", volume));
  EXPECT_EQ(Lookup(volume, "\xCF\x83WO", entry), platform::FileNotFound);
}

// A: 20 clusters, then B, then A deleted: C fills A's hole and goes on after B.
TEST_F(FatTest, FragmentedFileIsReadInRunsOfClusters) {
  const std::string made = Floppy();
  Put(made, "A", std::string(20 * 512, 'a'));
  Put(made, "B", std::string(512, 'b'));
  ASSERT_TRUE(Shell("mdel -i " + Quote(made) + " ::A"));
  const std::string content = zoziri_test::NoiseBytes(200 * 512, 5);
  Put(made, "C", content);
  const auto loaded = Load(zoziri_test::ReadBytes(made));
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  containers::FatEntry entry;
  ASSERT_EQ(Lookup(volume, "C", entry), 0);
  containers::FatEntry b;
  ASSERT_EQ(Lookup(volume, "B", b), 0);
  ASSERT_EQ(entry.first_cluster + 20, b.first_cluster);  // the layout meant

  loaded->data_start = volume.data_offset;
  loaded->reads = 0;
  EXPECT_EQ(ReadFile(volume, entry), content);
  // Block 1: the 20 clusters of the hole, then the rest of 65535 bytes after B; block 2 the
  // remainder. The chain's entries lie in one FAT sector, read once.
  EXPECT_EQ(loaded->data_reads, 3);
  EXPECT_EQ(loaded->reads - loaded->data_reads, 1);
}

TEST_F(FatTest, ChainThatComesBackWithinTheSizeIsReadAsItComes) {
  const std::string made = Floppy();
  const std::string content = zoziri_test::NoiseBytes(3 * 512, 6);
  Put(made, "LOOP", content);
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const std::size_t at = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, "LOOP       ");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t first = zoziri_test::EntryCluster(bytes, at, 12);
  const std::uint32_t last =
      zoziri_test::GetFatEntry(bytes, geometry, zoziri_test::GetFatEntry(bytes, geometry, first));
  zoziri_test::SetFatEntry(bytes, geometry, last, first);  // the third cluster leads to the first

  const auto after_size = Load(bytes);
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*after_size, "", volume));
  containers::FatEntry entry;
  ASSERT_EQ(Lookup(volume, "LOOP", entry), 0);
  EXPECT_EQ(ReadFile(volume, entry), content);  // the cycle lies past the size

  zoziri_test::PutLe32(bytes, at + 28, 8 * 512 + 100);
  const auto within_size = Load(bytes);
  ASSERT_TRUE(Mount(*within_size, "", volume));
  ASSERT_EQ(Lookup(volume, "LOOP", entry), 0);
  const std::string expected = (content + content + content).substr(0, 8 * 512 + 100);
  EXPECT_EQ(ReadFile(volume, entry), expected);
  EXPECT_EQ(ReadFile(volume, entry, 700), expected);
}

// Reads at any offset, as a nested image is read: behind the cursor, ahead, past the end.
TEST_F(FatTest, ReadsAtAnyOffset) {
  const std::string made = Floppy();
  const std::string content = zoziri_test::NoiseBytes(30000, 7);
  Put(made, "SPARE", std::string(512, 's'));
  Put(made, "GAP", std::string(1024, 'g'));
  Put(made, "FILE", content.substr(0, 5000));
  ASSERT_TRUE(Shell("mdel -i " + Quote(made) + " ::SPARE"));
  Put(made, "EMPTY", "");
  Put(made, "BIG", content);  // starts in SPARE's cluster, goes on after FILE
  const auto loaded = Load(zoziri_test::ReadBytes(made));
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));

  containers::FatFileState state;
  state.volume = &volume;
  ASSERT_EQ(Lookup(volume, "BIG", state.entry), 0);
  const containers::Source source = containers::FatFileSource(state);
  const std::pair<std::uint64_t, std::size_t> reads[] = {
      {20000, 3000}, {100, 900}, {511, 2}, {29990, 100}, {0, 30000}, {12345, 1}, {30000, 5}};
  for (const auto& [offset, count] : reads) {
    std::string buffer(count, '\0');
    std::size_t got = 0;
    ASSERT_EQ(containers::ReadAt(source, offset, buffer.data(), count, got), 0);
    const std::size_t expected =
        offset >= content.size() ? 0 : std::min<std::size_t>(count, content.size() - offset);
    ASSERT_EQ(got, expected) << offset;
    EXPECT_EQ(buffer.substr(0, got),
              content.substr(std::min<std::size_t>(offset, content.size()), got))
        << offset;
  }
  containers::FatEntry empty;
  ASSERT_EQ(Lookup(volume, "EMPTY", empty), 0);
  EXPECT_EQ(empty.size, 0U);
  EXPECT_EQ(ReadFile(volume, empty), "");
}

// Once the chain has been walked, reading backwards (as a container inside the file reads it)
// finds every cluster from the runs kept: the FAT is not read again.
TEST_F(FatTest, ReadingBackwardsWalksTheChainOnce) {
  const std::string made = Floppy();
  const std::string content = zoziri_test::NoiseBytes(200000, 8);
  for (int k = 0; k < 40; ++k) Put(made, "S" + std::to_string(k), std::string(512, 's'));
  for (int k = 0; k < 40; k += 2)
    ASSERT_TRUE(Shell("mdel -i " + Quote(made) + " ::S" + std::to_string(k)));
  Put(made, "BIG", content);  // in the holes first, then on
  const auto loaded = Load(zoziri_test::ReadBytes(made));
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  loaded->data_start = volume.data_offset;
  containers::FatFileState state;
  state.volume = &volume;
  ASSERT_EQ(Lookup(volume, "BIG", state.entry), 0);
  const containers::Source source = containers::FatFileSource(state);
  std::string buffer(1000, '\0');
  std::size_t got = 0;
  ASSERT_EQ(containers::ReadAt(source, content.size() - 1000, buffer.data(), 1000, got), 0);
  const int fat_reads = loaded->reads - loaded->data_reads;
  for (std::uint64_t at = content.size(); at >= 1000; at -= 1000) {
    ASSERT_EQ(containers::ReadAt(source, at - 1000, buffer.data(), 1000, got), 0);
    ASSERT_EQ(buffer.substr(0, got), content.substr(at - 1000, 1000)) << at;
  }
  EXPECT_EQ(loaded->reads - loaded->data_reads, fat_reads);
  EXPECT_GT(state.run_count, 1U);
}

// A FAT16 file whose clusters alternate between two halves of the volume: its chain leaps
// between two stretches of the FAT at every step, and each stretch is read once.
TEST_F(FatTest, ChainLeapingBetweenTwoHalvesReadsEachFatBlockOnce) {
  const std::string made = Format("-F 16 -s 1", 8192);
  constexpr std::uint32_t Clusters = 400;
  const std::string content = zoziri_test::NoiseBytes(Clusters * 512, 9);
  Put(made, "HALVES.BIN", content);
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 16);
  ASSERT_EQ(geometry.bytes_per_cluster, 512U);
  containers::FatEntry entry;
  {
    const auto loaded = Load(bytes);
    containers::FatVolume volume;
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "HALVES.BIN", entry), 0);
  }
  // 2048 entries to a 4 KiB block of the FAT: the first half's entries lie in block 0, the
  // second's in block 4.
  const std::uint32_t first = entry.first_cluster;
  constexpr std::uint32_t SecondHalf = 4 * 2048 + 16;
  ASSERT_LT(first + Clusters, 2048U);
  ASSERT_LT(SecondHalf + Clusters, geometry.cluster_count + 2);
  const auto place = [&](std::uint32_t k) { return (k % 2 == 0 ? first : SecondHalf) + k / 2; };
  for (std::uint32_t k = 0; k < Clusters; ++k) {
    bytes.replace(zoziri_test::ClusterAt(geometry, place(k)), 512, content, k * 512, 512);
    zoziri_test::SetFatEntry(bytes, geometry, first + Clusters / 2 + k / 2, 0);
  }
  for (std::uint32_t k = 0; k < Clusters; ++k) {
    zoziri_test::SetFatEntry(bytes, geometry, place(k), k + 1 < Clusters ? place(k + 1) : 0xFFFF);
  }
  ASSERT_TRUE(zoziri_test::WriteBytes(made, bytes));
  ASSERT_TRUE(Shell("fsck.fat -n " + Quote(made) + " || /usr/sbin/fsck.fat -n " + Quote(made) +
                    " || /sbin/fsck.fat -n " + Quote(made)));
  ASSERT_TRUE(
      Shell("mtype -i " + Quote(made) + " ::HALVES.BIN | cmp -s - " + Quote(Path("host.tmp"))));

  // An image that reads scattered takes each half's clusters straight to their places; one
  // that cannot reads them into room of its own first. Both read the same, as often.
  for (const bool scattered : {false, true}) {
    SCOPED_TRACE(scattered ? "scattered" : "joined");
    const auto loaded = Load(bytes);
    if (scattered) loaded->counted.read_spans = CountedSpans;
    containers::FatVolume volume;
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "HALVES.BIN", entry), 0);
    loaded->data_start = volume.data_offset;
    loaded->reads = 0;
    loaded->data_reads = 0;
    EXPECT_EQ(ReadFile(volume, entry), content);
    EXPECT_EQ(loaded->reads - loaded->data_reads, 2);
    // Each of the four blocks of 65535 bytes takes its clusters of each half as one read.
    EXPECT_EQ(loaded->data_reads, 8);
    EXPECT_EQ(loaded->scattered_reads, scattered ? 8 : 0);
    // In blocks that start and end inside clusters, the same bytes.
    EXPECT_EQ(ReadFile(volume, entry, 3000), content);
  }

  // The link from the file's 300th cluster, in the second half, freed: the read ends there.
  zoziri_test::SetFatEntry(bytes, geometry, place(299), 0);
  for (const bool scattered : {false, true}) {
    SCOPED_TRACE(scattered ? "scattered, broken" : "joined, broken");
    const auto loaded = Load(bytes);
    if (scattered) loaded->counted.read_spans = CountedSpans;
    containers::FatVolume volume;
    ASSERT_TRUE(Mount(*loaded, "", volume));
    ASSERT_EQ(Lookup(volume, "HALVES.BIN", entry), 0);
    EXPECT_EQ(ReadFile(volume, entry), content.substr(0, 300 * 512));
    EXPECT_EQ(ReadFile(volume, entry, 3000), content.substr(0, 300 * 512));
  }
}

// A subfolder whose one cluster leads back to itself, with no end entry in it.
TEST_F(FatTest, CyclicFolderChainEnds) {
  const std::string made = Floppy();
  MakeFolder(made, "SUB");
  Put(made, "SUB/INSIDE", "in");
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const std::size_t at = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, "SUB        ");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t cluster = zoziri_test::EntryCluster(bytes, at, 12);
  zoziri_test::SetFatEntry(bytes, geometry, cluster, cluster);
  const auto folder = static_cast<std::size_t>(zoziri_test::ClusterAt(geometry, cluster));
  for (std::size_t entry = 3; entry < 512 / 32; ++entry) bytes[folder + entry * 32] = '\xE5';

  const auto loaded = Load(bytes);
  containers::FatVolume volume;
  ASSERT_TRUE(Mount(*loaded, "", volume));
  containers::FatEntry entry;
  EXPECT_EQ(Lookup(volume, "SUB/INSIDE", entry), 0);
  loaded->reads = 0;
  EXPECT_EQ(Lookup(volume, "SUB/MISSING", entry), platform::FileNotFound);
  EXPECT_LE(loaded->reads, 2 * static_cast<int>(volume.cluster_count) + 10);
}

// The same folder, listed: the first pass is handed on once, and the chain that comes back is
// DataError rather than an end.
TEST_F(FatTest, FolderChainThatComesBackIsListedOnceAndIsDataError) {
  const std::string made = Floppy();
  MakeFolder(made, "SUB");
  Put(made, "SUB/INSIDE", "in");
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const std::size_t at = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, "SUB        ");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t cluster = zoziri_test::EntryCluster(bytes, at, 12);
  const auto folder = static_cast<std::size_t>(zoziri_test::ClusterAt(geometry, cluster));
  for (std::size_t entry = 3; entry < 512 / 32; ++entry) bytes[folder + entry * 32] = '\xE5';
  const auto names_of = [](const std::string& image, int& error) {
    const auto loaded = Load(image);
    containers::FatVolume volume;
    containers::FatEntry sub;
    std::vector<std::string> names;
    if (!Mount(*loaded, "", volume) || Lookup(volume, "SUB", sub) != 0) return names;
    const auto add = [](void* context, std::string_view short_name, std::string_view,
                        const containers::FatEntry&) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(short_name);
      return true;
    };
    error = containers::ListFatFolder(volume, sub, add, &names);
    return names;
  };
  int error = -1;
  EXPECT_EQ(names_of(bytes, error), std::vector<std::string>{"INSIDE"});
  EXPECT_EQ(error, 0);  // the chain ends after its one cluster
  zoziri_test::SetFatEntry(bytes, geometry, cluster, cluster);
  EXPECT_EQ(names_of(bytes, error), std::vector<std::string>{"INSIDE"});
  EXPECT_EQ(error, platform::DataError);
}

// No chain holds more than the data area: a larger file is malformed before any cluster is
// read, however its chain runs (here it loops at its first cluster), and a size that fits is
// read as the chain comes.
TEST_F(FatTest, FileLargerThanTheDataAreaIsNotFound) {
  const std::string made = Floppy();
  Put(made, "LOOP", std::string(512, 'l'));
  std::string bytes = zoziri_test::ReadBytes(made);
  const FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const std::size_t at = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, "LOOP       ");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t first = zoziri_test::EntryCluster(bytes, at, 12);
  zoziri_test::SetFatEntry(bytes, geometry, first, first);
  const std::uint32_t data_area = geometry.cluster_count * geometry.bytes_per_cluster;
  const struct {
    std::uint32_t size;
    int found;
  } cases[] = {{data_area, 0},
               {data_area + 1, platform::FileNotFound},
               {0xFFFFFFFF, platform::FileNotFound}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.size);
    zoziri_test::PutLe32(bytes, at + 28, test.size);
    const auto loaded = Load(bytes);
    containers::Mount mount;
    bool found = false;
    bool drive_taken = false;
    ASSERT_EQ(containers::MountSource(loaded->counted, {}, -1, mount, found, drive_taken), 0);
    ASSERT_TRUE(found);
    containers::Entry entry;
    EXPECT_EQ(containers::FindIn(mount, containers::RootOf(mount), "LOOP", entry), test.found);
    // The listing still shows it, and opening it fails the same way, reading nothing.
    std::vector<containers::Entry> listed;
    const auto collect = [](void* context, const containers::Entry& each) {
      static_cast<std::vector<containers::Entry>*>(context)->push_back(each);
      return true;
    };
    ASSERT_EQ(containers::ListIn(mount, containers::RootOf(mount), collect, &listed), 0);
    ASSERT_EQ(listed.size(), 1U);
    loaded->data_start = geometry.data_offset;
    loaded->data_reads = 0;
    containers::MemberReader reader;
    EXPECT_EQ(containers::OpenIn(mount, listed[0], reader), test.found);
    EXPECT_EQ(loaded->data_reads, 0);
    if (test.found == 0) {
      std::string block(65535, '\0');
      std::size_t got = 0;
      ASSERT_EQ(containers::ReadFrom(reader, block.data(), block.size(), got), 0);
      EXPECT_EQ(block.substr(0, got), std::string(got, 'l'));  // the one cluster, again and again
    }
  }
}

// A deflated member whose content is made as it is read, counting the bytes made: what reads of
// a decoded member cost in decoding, through the decoder's own interface, without a stream.
struct Making {
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  std::uint64_t* made = nullptr;
};

char MadeByte(std::uint64_t at) { return static_cast<char>((at * 0x9E3779B1U >> 24) ^ (at >> 16)); }

int MakeRead(void* raw, char* into, std::size_t count, std::size_t& got) {
  auto& making = *static_cast<Making*>(raw);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, making.size - making.position));
  for (std::size_t k = 0; k < got; ++k) into[k] = MadeByte(making.position + k);
  making.position += got;
  *making.made += got;
  return 0;
}

int MakeCopy(void* raw, containers::Decoder& copy) {
  auto* making = containers::Make<Making>(copy.state);
  if (making == nullptr) return platform::NotEnoughMemory;
  *making = *static_cast<const Making*>(raw);
  copy.read = MakeRead;
  copy.copy = MakeCopy;
  return 0;
}

int StartMaking(const containers::Source& stored, std::uint64_t size, std::uint32_t,
                containers::Decoder& decoder) {
  auto* making = containers::Make<Making>(decoder.state);
  if (making == nullptr) return platform::NotEnoughMemory;
  making->size = size;
  making->made = static_cast<std::uint64_t*>(stored.state);
  decoder.read = MakeRead;
  decoder.copy = MakeCopy;
  return 0;
}

// A file whose clusters take turns among 64 places of a 256 MiB deflated image, as FAT reads it:
// a cluster from each place in turn. Each place's chunk stays held between its turns, so the
// image is decoded about once, with a little more for each place, not once for every read.
TEST(DecodedMember, ReadsTakingTurnsAmongPlacesDecodeEachPlaceOnce) {
  constexpr std::uint64_t Size = std::uint64_t{256} << 20;
  constexpr std::uint64_t Places = 64;
  constexpr std::size_t Cluster = 4096;
  std::uint64_t made = 0;
  containers::Content content;
  content.stored = {nullptr, &made, 0};
  content.decode = StartMaking;
  content.size = Size;
  containers::DecodeBudget budget;
  containers::Owned state = containers::NoState();
  containers::Source bytes;
  ASSERT_EQ(containers::StartDecoded(content, budget, state, bytes), 0);
  std::string cluster(Cluster, '\0');
  for (std::uint64_t turn = 0; turn < 16; ++turn) {
    for (std::uint64_t place = 0; place < Places; ++place) {
      const std::uint64_t at = place * (Size / Places) + (1 << 20) + 12345 + turn * Cluster;
      std::size_t got = 0;
      ASSERT_EQ(containers::ReadAt(bytes, at, cluster.data(), Cluster, got), 0);
      ASSERT_EQ(got, Cluster);
      for (std::size_t k = 0; k < Cluster; k += 511) ASSERT_EQ(cluster[k], MadeByte(at + k)) << at;
    }
  }
  // Decoded once from the start to the last place, then at most a span back once for each
  // place: 1024 reads that each decoded from an access point would make well over 1 GiB.
  EXPECT_LE(made, Size + Places * containers::AccessSpan);
}

// DOS 1.x wrote no BPB: the size and the first FAT's media byte tell the format.
TEST_F(FatTest, Dos1FloppiesWithoutBpb) {
  const struct {
    int kib;
    const char* options;
    char media;
  } formats[] = {
      {160, "-s 1 -r 64 -M 0xFE", '\xFE'},
      {180, "-s 1 -r 64 -M 0xFC", '\xFC'},
      {320, "-s 2 -r 112 -M 0xFF", '\xFF'},
      {360, "-s 2 -r 112 -M 0xFD", '\xFD'},
  };
  const std::string content = zoziri_test::NoiseBytes(5000, 8);
  for (const auto& format : formats) {
    SCOPED_TRACE(format.kib);
    const std::string made = Format(std::string("-f 2 -R 1 -S 512 ") + format.options, format.kib);
    Put(made, "DOS1.COM", content);
    std::string bytes = zoziri_test::ReadBytes(made);
    ASSERT_EQ(bytes.size(), format.kib * 1024U);
    ASSERT_EQ(bytes[512], format.media);
    bytes.replace(0, 512, std::string(512, '\xF6'));  // what FORMAT fills a sector with

    const auto loaded = Load(bytes);
    containers::FatVolume volume;
    ASSERT_TRUE(Mount(*loaded, "", volume));
    EXPECT_EQ(volume.type, 12);
    containers::FatEntry entry;
    ASSERT_EQ(Lookup(volume, "dos1.com", entry), 0);
    EXPECT_EQ(ReadFile(volume, entry), content);

    bytes[512] = '\xF9';  // no DOS 1.x medium
    const auto other = Load(bytes);
    EXPECT_FALSE(Mount(*other, "", volume));
  }
}

TEST_F(FatTest, RefusesWhatIsNoVolume) {
  const std::string made = Floppy();
  const std::string floppy = zoziri_test::ReadBytes(made);
  std::string bad_sector_size = floppy;
  zoziri_test::PutLe16(bad_sector_size, 11, 768);
  std::string odd_cluster = floppy;
  odd_cluster[13] = 3;
  std::string no_fat = floppy;
  no_fat[16] = 0;
  std::string no_reserved = floppy;
  zoziri_test::PutLe16(no_reserved, 14, 0);
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("readme.txt"), std::string(4000, 'x')));
  ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && zip -q archive.zip readme.txt"));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"random", zoziri_test::NoiseBytes(64 * 1024, 9)},
      {"text", std::string(20000, 'T')},
      {"zip", zoziri_test::ReadBytes(Path("archive.zip"))},
      {"a floppy's first sector only", floppy.substr(0, 512)},
      {"bytes per sector 768", bad_sector_size},
      {"3 sectors per cluster", odd_cluster},
      {"no FAT", no_fat},
      {"no reserved sector", no_reserved},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto loaded = Load(test.bytes);
    containers::FatVolume volume;
    EXPECT_FALSE(Mount(*loaded, "", volume));
  }
  const auto whole = Load(floppy + std::string(4096, '\0'));  // room to spare is fine
  containers::FatVolume volume;
  EXPECT_TRUE(Mount(*whole, "", volume));
}

}  // namespace
