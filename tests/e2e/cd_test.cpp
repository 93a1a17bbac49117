// Files on CD-ROM images, checked through the real binary: a disc by genisoimage (Joliet and
// Rock Ridge names) holding protected files, a changed one, a ZIP and a floppy image, whose
// records take their dates from the files in the test's time zone; the same disc as raw sectors
// by the tests' writer (tests/support/make_cd.py), which bchunk turns back into the same disc,
// bare, named by a cue sheet and by GOG's .ins.
#include "platform/dos_stamp.h"
#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

const std::string MakeCd = std::string("/usr/bin/python3 ") + ZOZIRI_MAKE_CD;

class Cd : public E2e {
 protected:
  void ExpectOutcome(const std::string& name, int status) {
    const RunResult run = Run({name});
    const std::string line = status == 0   ? PassedLine(name)
                             : status == 2 ? NotFoundLine(name)
                                           : ModifiedLine(name);
    EXPECT_EQ(run.screen, Banner + line) << name;
    EXPECT_EQ(run.status, status) << name;
  }

  // disc.iso: GAME.EXE protected, CHANGED.EXE one byte off it with its stamp, GAMES.ZIP holding
  // GAME.EXE, DISK1.IMA (a floppy whose stamps are raw) and OLD/THELONGSAGA.DATA protected.
  void MakeDisc() {
    Protected("GAME.EXE", 70000);
    Protected("TheLongSaga.data", 3000, 2);
    MakeFloppy(dir_, "disk1.ima");
    RunIn(dir_,
          "mkdir -p cd/OLD && cp -p GAME.EXE cd/ && cp -p GAME.EXE cd/CHANGED.EXE && "
          "printf x | dd of=cd/CHANGED.EXE bs=1 seek=100 conv=notrunc 2>/dev/null && "
          "touch -r GAME.EXE cd/CHANGED.EXE && zip -q cd/GAMES.ZIP GAME.EXE && "
          "cp -p disk1.ima cd/DISK1.IMA && cp -p TheLongSaga.data cd/OLD/ && "
          "genisoimage -quiet -J -R -o disc.iso cd");
  }
  void ExpectDiscOutcomes(const std::string& disc) {
    ExpectOutcome(Path(disc + "/GAME.EXE"), 0);
    ExpectOutcome(Path(disc + "/game.exe"), 0);
    ExpectOutcome(Path(disc + "/CHANGED.EXE"), 3);
    ExpectOutcome(Path(disc + "/GAMES.ZIP/GAME.EXE"), 0);
    ExpectOutcome(Path(disc + "/DISK1.IMA/GAMES/GAME.EXE"), 0);
    ExpectOutcome(Path(disc + "/DISK1.IMA/GAMES/CHANGED.EXE"), 3);
    ExpectOutcome(Path(disc + "/OLD/THELONGSAGA.DATA"), 0);
    ExpectOutcome(Path(disc + "/NOPE.EXE"), 2);
  }
};

TEST_F(Cd, FilesOnADiscAndInsideItsContainers) {
  MakeDisc();
  ExpectDiscOutcomes("disc.iso");
}

TEST_F(Cd, TheSameDiscAsRawSectors) {
  MakeDisc();
  RunIn(dir_, MakeCd + " raw mode1 disc.iso disc.bin && " + MakeCd +
                  " raw mode2 disc.iso xa.bin && " + MakeCd +
                  " raw mode2_2336 disc.iso short.bin && "
                  "printf 'FILE \"disc.bin\" BINARY\\r\\n  TRACK 01 MODE1/2352\\r\\n"
                  "    INDEX 01 00:00:00\\r\\n  TRACK 02 AUDIO\\r\\n    INDEX 01 05:00:00\\r\\n'"
                  " >disc.cue && bchunk disc.bin disc.cue back && cmp back01.iso disc.iso && "
                  "cp disc.bin game.gog && sed s/disc.bin/GAME.GOG/ disc.cue >game.ins && true");
  for (const char* image : {"disc.bin", "xa.bin", "short.bin", "disc.cue", "game.ins"}) {
    SCOPED_TRACE(image);
    ExpectDiscOutcomes(image);
  }
}

// The same disc as MAME keeps it: chdman's CHD of the ISO track (cdlz, cdzl and cdfl hunks by
// default) and of the raw MODE1 sectors, each confirmed by chdman verify and by its extraction
// giving the disc back.
TEST_F(Cd, TheSameDiscAsChd) {
  MakeDisc();
  RunIn(dir_,
        MakeCd +
            " raw mode1 disc.iso disc.bin && "
            "printf 'FILE \"disc.iso\" BINARY\\n  TRACK 01 MODE1/2048\\n"
            "    INDEX 01 00:00:00\\n' >iso.cue && "
            "printf 'FILE \"disc.bin\" BINARY\\n  TRACK 01 MODE1/2352\\n"
            "    INDEX 01 00:00:00\\n' >raw.cue && "
            "chdman createcd -i iso.cue -o iso.chd && chdman createcd -i raw.cue -o raw.chd && "
            "chdman verify -i iso.chd && chdman verify -i raw.chd && "
            "chdman extractcd -i raw.chd -o back.cue -ob back.bin && cmp back.bin disc.bin");
  for (const char* image : {"iso.chd", "raw.chd"}) {
    SCOPED_TRACE(image);
    ExpectDiscOutcomes(image);
  }
}

// A sheet names its .bin beside it, never elsewhere: not in a folder, not above it.
TEST_F(Cd, ACueSheetReadsOnlyTheBinBesideIt) {
  MakeDisc();
  RunIn(dir_,
        "mkdir -p sub && " + MakeCd + " raw mode1 disc.iso sub/disc.bin && cp sub/disc.bin .");
  const struct {
    const char* name;
    int status;
  } cases[] = {{"disc.bin", 0},        {"DISC.BIN", 0},        {"../disc.bin", 2},
               {"../sub/disc.bin", 2}, {"sub\\\\disc.bin", 2}, {"missing.bin", 2}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    RunIn(
        dir_,
        std::string("printf 'FILE \"") + each.name +
            "\" BINARY\\n  TRACK 01 MODE1/2352\\n    INDEX 01 00:00:00\\n' >sub/disc.cue && true");
    ExpectOutcome(Path("sub/disc.cue/GAME.EXE"), each.status);
  }
}

// A record's date that no DOS stamp holds never matches, even where the content's register is
// what a year taken modulo 128 would pack to.
TEST_F(Cd, DatesBefore1980AndAfter2107NeverMatch) {
  const struct {
    const char* name;
    const char* date;
    int year;
    int status;
  } cases[] = {
      {"Y1979.DAT", "1979-06-01 12:00:00", 1979, 3},
      {"Y1980.DAT", "1980-06-01 12:00:00", 1980, 0},
      {"Y2107.DAT", "2107-06-01 12:00:00", 2107, 0},
      {"Y2108.DAT", "2108-06-01 12:00:00", 2108, 3},
  };
  RunIn(dir_, "mkdir -p cd");
  for (const auto& each : cases) {
    const std::uint32_t stamp = platform::PackDosDateTime(each.year, 6, 1, 12, 0, 0);
    ASSERT_TRUE(
        WriteFile(Path(std::string("cd/") + each.name), ContentWithRegister(600, stamp, 3)));
    RunIn(dir_, std::string("touch -d '") + each.date + "' cd/" + each.name);
  }
  RunIn(dir_, "genisoimage -quiet -o dates.iso cd");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ExpectOutcome(Path(std::string("dates.iso/") + each.name), each.status);
  }
}

}  // namespace
}  // namespace zoziri_test
