// Files inside the disk images emulators keep, checked through the real binary: one floppy with
// a protected GAMES/GAME.EXE (its stamp no date) and a GAMES/CHANGED.EXE that fails, converted by
// qemu-img and dsktrans into each format (TeleDisk's advanced compression by our own writer,
// confirmed by floptool); each must give the floppy's outcomes.
#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

#if defined(ZOZIRI_ZSTD)
constexpr bool HasZstd = true;
#else
constexpr bool HasZstd = false;  // built without libzstd: its qcow2 clusters cannot be decoded
#endif

class DiskLayers : public E2e {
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

  // zoziri-scan's one line for `image`'s content: "unreadable IMAGE/   REASON", and status 2.
  void ExpectUnreadable(const std::string& image, const std::string& reason) {
    RunOptions options;
    options.command = {ZOZIRI_SCAN_BINARY};
    options.terminal = Terminal::None;
    const RunResult run = Run({"-q", image}, options);
    EXPECT_NE(run.out.find("unreadable " + image + "/   " + reason + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 2) << image;
  }
};

TEST_F(DiskLayers, EachFormatGivesTheFloppysOutcomes) {
  MakeFloppy(dir_, "disk1.ima");
  const struct {
    const char* image;
    std::string command;
  } formats[] = {
      {"dynamic.vhd", "qemu-img convert -O vpc -o subformat=dynamic disk1.ima dynamic.vhd"},
      {"disk.vdi", "qemu-img convert -O vdi disk1.ima disk.vdi"},
      {"disk.qcow2", "qemu-img convert -O qcow2 disk1.ima disk.qcow2"},
      {"deflated.qcow2", "qemu-img convert -O qcow2 -c disk1.ima deflated.qcow2"},
      {"zstd.qcow2", "qemu-img convert -O qcow2 -c -o compression_type=zstd disk1.ima zstd.qcow2"},
      {"sparse.vmdk", "qemu-img convert -O vmdk disk1.ima sparse.vmdk"},
      {"stream.vmdk",
       "qemu-img convert -O vmdk -o subformat=streamOptimized disk1.ima stream.vmdk"},
      {"flat.vmdk", "qemu-img convert -O vmdk -o subformat=monolithicFlat disk1.ima flat.vmdk"},
      {"split.vmdk",
       "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse disk1.ima split.vmdk"},
      {"disk.vhdx", "qemu-img convert -O vhdx disk1.ima disk.vhdx"},
      {"fixed.vhdx", "qemu-img convert -O vhdx -o subformat=fixed disk1.ima fixed.vhdx"},
      {"disk1.imd", "dsktrans -itype raw -otype imd -format pcw1440 disk1.ima disk1.imd"},
      {"disk1.td0", "dsktrans -itype raw -otype tele -format pcw1440 disk1.ima disk1.td0"},
      {"advanced.td0",
       "sh -c 'dsktrans -itype raw -otype tele -format pcw1440 disk1.ima normal.td0 && " +
           std::string(ZOZIRI_MAKE_TD0_ADVANCED) +
           " normal.td0 advanced.td0 && floptool flopconvert td0 pc advanced.td0"
           " advanced.ima && cmp advanced.ima disk1.ima'"},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.image);
    RunIn(dir_, format.command);
    if (!HasZstd && std::string(format.image) == "zstd.qcow2") {
      // Every cluster of it is compressed, the volume's first too: a member that cannot be
      // decoded, and zoziri-scan says why.
      ExpectOutcome(Path("zstd.qcow2/GAMES/GAME.EXE"), 2);
      ExpectUnreadable(Path("zstd.qcow2"),
                       "cannot be decoded: zstd compression, not in this build");
      continue;
    }
    ExpectOutcome(Path(std::string(format.image) + "/GAMES/GAME.EXE"), 0);
    ExpectOutcome(Path(std::string(format.image) + "/games/changed.exe"), 3);
  }
}

// Overlays on the floppy through their backing file or parent (qcow2, VMDK delta), where
// qemu-io changed one byte of GAME.EXE; and a VMDK descriptor whose extent is gone, which is
// then no image at all.
TEST_F(DiskLayers, ImagesFindTheFilesTheyNameBesideThem) {
  MakeFloppy(dir_, "disk1.ima");
  const std::string game = ReadAll(Path("disk1.ima"));
  RunIn(dir_, "qemu-img create -f qcow2 -b disk1.ima -F raw same.qcow2");
  ExpectOutcome(Path("same.qcow2/GAMES/GAME.EXE"), 0);
  // A byte of GAME.EXE's content, where the floppy holds it.
  const std::size_t content = game.find(ReadAll(Path("game.exe")).substr(0, 64));
  ASSERT_NE(content, std::string::npos);
  RunIn(dir_, "qemu-img create -f qcow2 -b disk1.ima -F raw changed.qcow2");
  RunIn(dir_, "qemu-io -c 'write -P 0x55 " + std::to_string(content + 100) + " 1' changed.qcow2");
  ExpectOutcome(Path("changed.qcow2/GAMES/GAME.EXE"), 3);

  RunIn(dir_, "qemu-img convert -O vmdk disk1.ima base.vmdk");
  RunIn(dir_, "qemu-img create -f vmdk -b base.vmdk -F vmdk delta.vmdk");
  ExpectOutcome(Path("delta.vmdk/GAMES/GAME.EXE"), 0);
  RunIn(dir_, "qemu-io -c 'write -P 0x55 " + std::to_string(content + 100) + " 1' delta.vmdk");
  ExpectOutcome(Path("delta.vmdk/GAMES/GAME.EXE"), 3);

  RunIn(dir_, "qemu-img convert -O vmdk -o subformat=monolithicFlat disk1.ima flat.vmdk");
  ExpectOutcome(Path("flat.vmdk/GAMES/GAME.EXE"), 0);
  RunIn(dir_, "rm flat-flat.vmdk");
  ExpectOutcome(Path("flat.vmdk/GAMES/GAME.EXE"), 2);
}

// Images that name a file outside their own folder, which qemu-img reads through that name: the
// floppy's protected GAME.EXE lies in the file they name, and zoziri does not read it there.
// zoziri-scan says why.
TEST_F(DiskLayers, ImagesNamingAFileOutsideTheirFolderAreNotRead) {
  RunIn(dir_, "mkdir elsewhere images");
  MakeFloppy(Path("elsewhere"), "disk1.ima");
  const std::string floppy = Path("elsewhere/disk1.ima");
  RunIn(Path("images"), "qemu-img create -f qcow2 -b ../elsewhere/disk1.ima -F raw above.qcow2");
  RunIn(Path("images"), "qemu-img create -f qcow2 -b " + floppy + " -F raw absolute.qcow2");
  RunIn(Path("elsewhere"), "qemu-img convert -O vmdk -o subformat=monolithicFlat disk1.ima f.vmdk");
  std::string descriptor = ReadAll(Path("elsewhere/f.vmdk"));
  const std::size_t extent = descriptor.find("\"f-flat.vmdk\"");
  ASSERT_NE(extent, std::string::npos);
  descriptor.insert(extent + 1, Path("elsewhere/"));
  ASSERT_TRUE(WriteFile(Path("images/extent.vmdk"), descriptor));
  for (const char* name : {"above.qcow2", "absolute.qcow2", "extent.vmdk"}) {
    SCOPED_TRACE(name);
    const std::string image = Path("images/" + std::string(name));
    RunIn(dir_, "qemu-img compare -F raw " + image + " " + floppy);
    ExpectOutcome(image + "/GAMES/GAME.EXE", 2);
    ExpectUnreadable(image, "names a file outside its own folder");
  }
}

// A VMDK delta disk over a parent that is no longer the disk it was made over (its content id
// changed, as VMware changes it at every write): not read, and zoziri-scan says so.
TEST_F(DiskLayers, DeltaOverAParentThatDiffersIsNotRead) {
  MakeFloppy(dir_, "disk1.ima");
  RunIn(dir_, "qemu-img convert -O vmdk disk1.ima base.vmdk");
  RunIn(dir_, "qemu-img create -f vmdk -b base.vmdk -F vmdk delta.vmdk");
  ExpectOutcome(Path("delta.vmdk/GAMES/GAME.EXE"), 0);
  std::string delta = ReadAll(Path("delta.vmdk"));
  const std::size_t cid = delta.find("parentCID=");
  ASSERT_NE(cid, std::string::npos);
  delta[cid + 10] = delta[cid + 10] == '0' ? '1' : '0';
  ASSERT_TRUE(WriteFile(Path("delta.vmdk"), delta));
  ExpectOutcome(Path("delta.vmdk/GAMES/GAME.EXE"), 2);
  ExpectUnreadable(Path("delta.vmdk"), "its parent differs from the one it was made over");
}

// An overlay that states its backing file raw, over a qcow2 image of the floppy: its disk is the
// qcow2 file's own bytes, as qemu-img reads it, which hold no FAT volume.
TEST_F(DiskLayers, RawBackingFileIsReadRawWhateverItHolds) {
  MakeFloppy(dir_, "disk1.ima");
  RunIn(dir_, "qemu-img convert -O qcow2 disk1.ima inner.qcow2");
  RunIn(dir_, "qemu-img create -f qcow2 -b inner.qcow2 -F raw over.qcow2");
  RunIn(dir_, "qemu-img compare -F raw over.qcow2 inner.qcow2");
  ExpectOutcome(Path("inner.qcow2/GAMES/GAME.EXE"), 0);
  ExpectOutcome(Path("over.qcow2/GAMES/GAME.EXE"), 2);
  RunIn(dir_, "qemu-img create -f qcow2 -b inner.qcow2 -F qcow2 stated.qcow2");
  ExpectOutcome(Path("stated.qcow2/GAMES/GAME.EXE"), 0);
}

}  // namespace
}  // namespace zoziri_test
