// Files on a FAT hard disk kept as MAME's CHD, checked through the real binary: the floppy of
// container_fixtures.h written into the partition sfdisk made on a disk, compressed by chdman
// with its default codecs and with none; and a child CHD against it, found beside it.
#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

class ChdDisks : public E2e {
 protected:
  void ExpectOutcome(const std::string& name, int status) {
    const RunResult run = Run({name});
    const std::string line = status == 0   ? PassedLine(name)
                             : status == 2 ? NotFoundLine(name)
                                           : ModifiedLine(name);
    EXPECT_EQ(run.screen, Banner + line) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.status, status) << name;
  }
  // A 4 MiB disk whose one partition, from 1 MiB on, is the floppy `image`.
  void MakeHardDisk(const std::string& image, const std::string& disk) {
    RunIn(dir_, "truncate -s 4M " + disk + " && echo 'start=2048, size=2880, type=1' | sfdisk " +
                    disk + " && dd if=" + image + " of=" + disk +
                    " bs=1M seek=1 conv=notrunc status=none");
  }
};

TEST_F(ChdDisks, FilesOnAHardDiskChdPassOrAreModified) {
  MakeFloppy(dir_, "disk1.ima");
  MakeHardDisk("disk1.ima", "disk.raw");
  RunIn(dir_, "chdman createhd -i disk.raw -o packed.chd && chdman verify -i packed.chd");
  RunIn(dir_, "chdman createhd -c none -i disk.raw -o plain.chd && chdman verify -i plain.chd");
  for (const char* image : {"packed.chd", "plain.chd"}) {
    SCOPED_TRACE(image);
    ExpectOutcome(Path(std::string(image) + "/GAMES/GAME.EXE"), 0);
    ExpectOutcome(Path(std::string(image) + "/TheLongSaga.data"), 0);
    ExpectOutcome(Path(std::string(image) + "/games/changed.exe"), 3);
    ExpectOutcome(Path(std::string(image) + "/GAMES/NONE.EXE"), 2);
  }
}

// The child's GAME.EXE carries a stamp one off, its CHANGED.EXE the right one: the rest of the
// disk, the files' content among it, comes from the parent. Without the parent beside it the
// child is no disk at all.
TEST_F(ChdDisks, AChildReadsThroughItsParentBesideIt) {
  MakeFloppy(dir_, "disk1.ima");
  MakeHardDisk("disk1.ima", "disk.raw");
  const std::string game = ReadAll(Path("game.exe"));
  PatchFatEntry(Path("disk1.ima"), "GAME    EXE", StampField, RegisterOf(game) + 1);
  PatchFatEntry(Path("disk1.ima"), "CHANGED EXE", StampField, RegisterOf(game));
  MakeHardDisk("disk1.ima", "child.raw");
  RunIn(dir_,
        "mkdir kept && chdman createhd -i disk.raw -o kept/base.chd && "
        "chdman createhd -i child.raw -o kept/child.chd -op kept/base.chd && "
        "chdman verify -i kept/child.chd -ip kept/base.chd");
  ExpectOutcome(Path("kept/child.chd/GAMES/GAME.EXE"), 3);
  ExpectOutcome(Path("kept/child.chd/GAMES/CHANGED.EXE"), 0);
  ExpectOutcome(Path("kept/base.chd/GAMES/GAME.EXE"), 0);
  RunIn(dir_, "mv kept/base.chd base.chd");
  ExpectOutcome(Path("kept/child.chd/GAMES/CHANGED.EXE"), 2);
}

}  // namespace
}  // namespace zoziri_test
