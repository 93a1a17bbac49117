// Disks of FAT volumes, made by sfdisk, mkfs.fat and mtools, read through the walk: an MBR's
// drives by their DOS letters, an extended chain that loops, and a fixed VHD's footer, which
// counts only with its checksum and leaves a dynamic VHD no container; and where a path's way
// through a disk and the containers on it ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/containers/core/walk.h"
#include "platform/dos_codes.h"
#include "tests/support/fat_images.h"
#include "tests/unit/fat_fixture.h"

namespace {

using namespace zoziri_test::fat_fixture;  // NOLINT(google-build-using-namespace): the suite's own

class FatDiskTest : public FatTest {
 protected:
  // Sector 2048: Linux; 4096: FAT16 primary (C:); 6144: extended, with logical drives at 8192
  // (D:) and 12288 (E:); 14336: FAT32-typed primary (F:). Each FAT volume holds WHO.TXT naming
  // its letter.
  std::string MakeDisk() {
    const std::string disk = Path("disk.img");
    EXPECT_TRUE(Shell("truncate -s 8M " + Quote(disk)));
    EXPECT_TRUE(
        Shell("printf '%s\\n' 'label: dos' "
              "'disk.img1 : start=2048, size=2048, type=83' "
              "'disk.img2 : start=4096, size=2048, type=6' "
              "'disk.img3 : start=6144, size=8192, type=5' "
              "'disk.img4 : start=14336, size=2048, type=c' "
              "'disk.img5 : start=8192, size=2048, type=1' "
              "'disk.img6 : start=12288, size=2048, type=1b' | sfdisk " +
              Quote(disk)));
    const std::pair<std::uint64_t, const char*> volumes[] = {
        {4096, "C"}, {8192, "D"}, {12288, "E"}, {14336, "F"}};
    for (const auto& [sector, letter] : volumes) {
      EXPECT_TRUE(
          Shell("mkfs.fat --offset " + std::to_string(sector) + " " + Quote(disk) + " 1024"));
      Put(disk, "WHO.TXT", letter, sector * 512);
    }
    return zoziri_test::ReadBytes(disk);
  }

  // The drive `path` picks, as the way into containers picks it: its WHO.TXT, and what is left
  // of the path; "" when none is picked.
  static std::string Picked(const Image& image, std::string_view& path) {
    const containers::PathInside inside = containers::SplitInside(path);
    const int drive = inside.parts.empty() ? -1 : containers::DriveIndex(inside.parts.front());
    containers::Mount mount;
    bool found = false;
    bool drive_taken = false;
    if (containers::MountSource(image.counted, {}, drive, mount, found, drive_taken) != 0 ||
        !found) {
      return "";
    }
    if (drive_taken) {
      path.remove_prefix(2);
      while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    }
    containers::Entry entry;
    if (containers::FindIn(mount, containers::RootOf(mount), "WHO.TXT", entry) != 0) return "?";
    containers::MemberReader reader;
    if (containers::OpenIn(mount, entry, reader) != 0) return "?";
    std::string content(entry.size, '\0');
    std::size_t got = 0;
    if (containers::ReadFrom(reader, content.data(), content.size(), got) != 0) return "?";
    return content.substr(0, got);
  }
};

TEST_F(FatDiskTest, DriveLettersPickPartitionsInDosOrder) {
  const auto disk = Load(MakeDisk());
  const struct {
    std::string_view path;
    const char* drive;
    std::string_view rest;
  } cases[] = {
      {"GAMES/X.EXE", "C", "GAMES/X.EXE"},  // no letter: the first FAT partition
      {"C:/GAMES/X.EXE", "C", "GAMES/X.EXE"},
      {"d:\\\\GAMES", "D", "GAMES"},
      {"E:", "E", ""},
      {"f:/", "F", ""},
      {"G:/X", "", "G:/X"},   // no such drive
      {"A:/X", "C", "A:/X"},  // no partition letter: a name in C:
      {"CD:/X", "C", "CD:/X"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    std::string_view path = test.path;
    EXPECT_EQ(Picked(*disk, path), test.drive);
    EXPECT_EQ(path, test.rest);
  }
}

// A partition table whose boot flag is 00 or 80 and whose entry `k` is given.
void PutPartition(std::string& sector, int k, unsigned char type, std::uint32_t first,
                  std::uint32_t count) {
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(k);
  sector[at + 4] = static_cast<char>(type);
  zoziri_test::PutLe32(sector, at + 8, first);
  zoziri_test::PutLe32(sector, at + 12, count);
  sector[510] = '\x55';
  sector[511] = '\xAA';
}

// The extended chain links 1 -> 2 -> 2 -> ...: its one logical drive is C:, and the loop ends.
TEST_F(FatDiskTest, ExtendedChainThatLoopsEnds) {
  const std::string made = Floppy();
  Put(made, "WHO.TXT", "logical");
  const std::string floppy = zoziri_test::ReadBytes(made);
  const auto sectors = static_cast<std::uint32_t>(floppy.size() / 512);
  std::string mbr(512, '\0');
  std::string first_link(512, '\0');
  std::string looping_link(512, '\0');
  PutPartition(mbr, 0, 0x05, 1, 2 + sectors);
  PutPartition(first_link, 0, 0x01, 2, sectors);  // the drive at sector 3
  PutPartition(first_link, 1, 0x05, 1, 1);        // the next table at sector 2
  PutPartition(looping_link, 1, 0x05, 1, 1);      // and again at sector 2
  const auto disk = Load(mbr + first_link + looping_link + floppy);
  std::string_view path = "C:/X";
  EXPECT_EQ(Picked(*disk, path), "logical");
  disk->reads = 0;
  path = "D:/X";
  EXPECT_EQ(Picked(*disk, path), "");
  // The chain is followed through 256 links at most; the other 19 reads are the other formats'
  // recognisers', which the walk tries on the disk too (the CD layers' three and CHD's among
  // them).
  EXPECT_LE(disk->reads, 256 + 19);

  // A chain whose second table links to itself and names the first table's drive again: D:,
  // E: and on would all be C: once more.
  std::string relinking(512, '\0');
  PutPartition(relinking, 0, 0x01, 1, sectors);  // sector 2 + 1: the drive at sector 3 again
  PutPartition(relinking, 1, 0x05, 1, 1);        // and the next table at sector 2: itself
  const auto again = Load(mbr + first_link + relinking + floppy);
  path = "C:/X";
  EXPECT_EQ(Picked(*again, path), "logical");
  for (const char* letter : {"D:/X", "E:/X"}) {
    path = letter;
    EXPECT_EQ(Picked(*again, path), "") << letter;
  }
}

TEST_F(FatDiskTest, FixedVhdHoldsTheDiskBeforeItsFooter) {
  const std::string disk = MakeDisk();
  const auto vhd = Load(disk + zoziri_test::VhdFooter(disk.size(), 2));
  std::string_view path = "D:/X";
  EXPECT_EQ(Picked(*vhd, path), "D");

  const std::string made = Floppy();
  Put(made, "WHO.TXT", "floppy");
  const std::string floppy = zoziri_test::ReadBytes(made);
  const auto floppy_vhd = Load(floppy + zoziri_test::VhdFooter(floppy.size(), 2));
  path = "WHO.TXT";
  EXPECT_EQ(Picked(*floppy_vhd, path), "floppy");
}

// A footer counts only when it is a VHD's: a raw floppy whose last sector starts with
// "conectix" is the floppy, and so is one with a footer whose checksum is wrong.
TEST_F(FatDiskTest, FooterOnlyCountsWithItsChecksum) {
  const std::string made = Floppy();
  Put(made, "WHO.TXT", "floppy");
  std::string floppy = zoziri_test::ReadBytes(made);
  std::string_view path = "WHO.TXT";
  std::string ends_like_a_footer = floppy;
  ends_like_a_footer.replace(ends_like_a_footer.size() - 512, 8, "conectix");
  EXPECT_EQ(Picked(*Load(ends_like_a_footer), path), "floppy");

  const std::string disk = MakeDisk();
  std::string footer = zoziri_test::VhdFooter(disk.size(), 2);
  footer[70] = '\x01';  // outside every field, but within the checksum
  path = "D:/X";
  EXPECT_EQ(Picked(*Load(disk + footer), path), "D");  // the disk is read raw, footer and all
  std::string wrong_type = zoziri_test::VhdFooter(disk.size() + 512, 2);
  path = "D:/X";
  EXPECT_EQ(Picked(*Load(disk + wrong_type), path), "D");  // a size that does not fit: raw
}

TEST_F(FatDiskTest, DynamicVhdIsNoContainer) {
  const std::string made = Floppy();
  Put(made, "WHO.TXT", "floppy");
  const std::string floppy = zoziri_test::ReadBytes(made);
  const std::string footer = zoziri_test::VhdFooter(floppy.size(), 3);
  // A dynamic VHD: the footer's copy, the dynamic header, its block table, then the footer.
  std::string dynamic =
      footer + "cxsparse" + std::string(1016, '\0') + std::string(512, '\xFF') + footer;
  std::string_view path = "WHO.TXT";
  EXPECT_EQ(Picked(*Load(dynamic), path), "");
  // A volume at the start is read as one, whatever footer follows it.
  EXPECT_EQ(Picked(*Load(floppy + footer), path), "floppy");
}

// Where a path leads: the level it ends in and what it names there, whether a part of it named
// an entry of that level, whether a drive letter picked the level, and which member of which
// level holds it.
TEST_F(FatDiskTest, AWayEndsAtWhatItsPathNamesAndKnowsHowItsLevelWasReached) {
  MakeDisk();
  const std::string disk = Path("disk.img");
  const std::string d_volume = Quote(disk + "@@" + std::to_string(8192 * 512));
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("inner.txt"), "in the zip\r\n"));
  ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && zip -q in.zip inner.txt"));
  ASSERT_TRUE(Shell("mmd -i " + d_volume + " ::GAMES && mcopy -i " + d_volume + " " +
                    Quote(Path("in.zip")) + " ::GAMES/IN.ZIP"));
  const auto image = Load(zoziri_test::ReadBytes(disk));
  const struct {
    const char* path;
    int error;
    const char* name;  // of the entry named; "" for a level's root
    bool at_root;
    bool drive_taken;
    bool in_member;  // the level is IN.ZIP's
  } cases[] = {
      {"D:", 0, "", true, true, false},
      {"d:/", 0, "", true, true, false},
      {"D:/GAMES", 0, "GAMES", false, true, false},
      {"D:/GAMES/IN.ZIP", 0, "IN.ZIP", false, true, false},
      {"D:/GAMES/IN.ZIP/", 0, "IN.ZIP", false, true, false},  // the walk ends at the file
      {"D:/GAMES/IN.ZIP/inner.txt", 0, "inner.txt", false, false, true},
      {"WHO.TXT", 0, "WHO.TXT", false, false, false},  // no letter: C:
      {"GAMES", platform::FileNotFound, "", false, false, false},
      {"D:/NOPE/X", platform::PathNotFound, "", false, false, false},
      {"D:/WHO.TXT/X", platform::PathNotFound, "", false, false, false},
      {"D:/GAMES/IN.ZIP/nope/x", platform::PathNotFound, "", false, false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const containers::PathInside path = containers::SplitInside(test.path);
    const int drive = containers::DriveIndex(path.parts.front());
    containers::Mount mount;
    bool found = false;
    bool drive_taken = false;
    ASSERT_EQ(containers::MountSource(image->counted, {}, drive, mount, found, drive_taken), 0);
    ASSERT_TRUE(found);
    containers::PathEnd end;
    EXPECT_EQ(containers::WalkPath(mount, path, drive_taken ? 1 : 0, end), test.error);
    if (test.error != 0) continue;
    EXPECT_EQ(end.entry.name, test.name);
    EXPECT_EQ(end.entry.folder, std::string_view(test.name).find('.') == std::string_view::npos);
    EXPECT_EQ(end.at_root, test.at_root);
    EXPECT_EQ(end.drive_taken, test.drive_taken);
    EXPECT_EQ(end.mount == mount, !test.in_member);
    EXPECT_EQ(end.outer == mount, test.in_member);
    EXPECT_EQ(end.member.name, test.in_member ? "IN.ZIP" : "");
  }
}

// A FAT folder entry that points back at a folder above it: a way round the loop ends, as
// zoziri opens a path, unless the walker asks to pass through a folder met again.
TEST_F(FatDiskTest, AWayThroughAFolderMetAgainEndsUnlessAskedToPass) {
  const std::string made = Floppy();
  MakeFolder(made, "SUB");
  MakeFolder(made, "SUB/LOOP");
  Put(made, "SUB/GAME.EXE", "MZ a game\r\n");
  std::string bytes = zoziri_test::ReadBytes(made);
  const zoziri_test::FatGeometry geometry = zoziri_test::ReadGeometry(bytes, 0, 12);
  const std::size_t sub = zoziri_test::FindEntry(bytes, geometry.root_offset, 224, "SUB        ");
  ASSERT_NE(sub, std::string::npos);
  const std::uint32_t sub_cluster = zoziri_test::EntryCluster(bytes, sub, 12);
  const std::size_t loop = zoziri_test::FindEntry(
      bytes, zoziri_test::ClusterAt(geometry, sub_cluster), 16, "LOOP       ");
  ASSERT_NE(loop, std::string::npos);
  zoziri_test::PutLe16(bytes, loop + 26, sub_cluster);
  ASSERT_TRUE(zoziri_test::WriteBytes(made, bytes));
  ASSERT_TRUE(Shell("mtype -i " + Quote(made) + " ::SUB/LOOP/GAME.EXE | grep -q 'a game'"));
  const auto image = Load(bytes);
  containers::Mount mount;
  bool found = false;
  bool drive_taken = false;
  ASSERT_EQ(containers::MountSource(image->counted, {}, -1, mount, found, drive_taken), 0);
  ASSERT_TRUE(found);
  for (const char* name : {"SUB/LOOP/GAME.EXE", "SUB/LOOP/LOOP/LOOP"}) {
    SCOPED_TRACE(name);
    const containers::PathInside path = containers::SplitInside(name);
    containers::PathEnd end;
    EXPECT_EQ(containers::WalkPath(mount, path, 0, end), platform::PathNotFound);
    containers::MemberReader reader;
    EXPECT_EQ(containers::OpenPath(mount, path, 0, reader), platform::PathNotFound);
    ASSERT_EQ(containers::WalkPath(mount, path, 0, end, containers::Revisits::PassThrough), 0);
    EXPECT_EQ(end.entry.name, path.parts.back());
  }
  containers::PathEnd end;
  ASSERT_EQ(containers::WalkPath(mount, containers::SplitInside("SUB/GAME.EXE"), 0, end), 0);
  EXPECT_EQ(end.entry.name, "GAME.EXE");
}

}  // namespace
