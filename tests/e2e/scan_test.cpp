// zoziri-scan through the real binary: a whole collection of host folders, disk images and
// archives checked in one run, each line holding what zoziri says of the same path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

struct Line {
  std::string word;  // passed, modified, unreadable
  std::string path;
  std::string detail;  // after the three blanks, "" for a pass
};

std::vector<Line> ParseLines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream stream(out);
  std::string text;
  while (std::getline(stream, text)) {
    Line line;
    line.word = text.substr(0, text.find(' '));
    const std::string rest = text.size() > 11 ? text.substr(11) : "";
    const std::size_t gap = rest.find("   ");
    line.path = rest.substr(0, gap);
    line.detail = gap == std::string::npos ? "" : rest.substr(gap + 3);
    lines.push_back(line);
  }
  return lines;
}

// The summary is the last thing on standard error, after the progress line is erased.
std::string SummaryOf(const std::string& screen) {
  std::string last = screen.substr(
      screen.find_last_of('\r') == std::string::npos ? 0 : screen.find_last_of('\r') + 1);
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  return last;
}

class Scan : public E2e {
 protected:
  RunResult RunScan(std::vector<std::string> args, RunOptions options = {}) {
    options.command = {ZOZIRI_SCAN_BINARY};
    return Run(std::move(args), options);
  }

  void Sh(const std::string& command) { RunIn(dir_, command); }

  std::string Member(const std::string& name, const std::string& file, const std::string& content,
                     std::uint32_t stamp, int method) {
    return ZipMember(dir_, name, file, content, stamp, method);
  }

  // tree/: host files that pass, are modified and cannot be read, odd names, a floppy, a
  // partitioned disk, a ZIP with a corrupt and an undecodable member, a ZIP of images and
  // archives. Lines in the order the scan must give them, under `Path("tree")`.
  void MakeCollection() {
    const std::string tree = Path("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    Protected("tree/good.exe", 3000, 1);
    Protected("tree/changed.exe", 3000, 2);
    std::string changed = ReadAll(Path("tree/changed.exe"));
    changed[100] = static_cast<char>(changed[100] ^ 1);
    struct stat before {};
    ASSERT_EQ(stat(Path("tree/changed.exe").c_str(), &before), 0);
    ASSERT_TRUE(WriteFile(Path("tree/changed.exe"), changed));
    const timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("tree/changed.exe").c_str(), times, 0), 0);
    ASSERT_TRUE(WriteFile(Path("tree/notes.txt"), "never protected\n"));
    ASSERT_TRUE(SetStamp(Path("tree/notes.txt"), 0x58A16000));  // 2024-05-01 12:00:00
    Protected("tree/with blank.exe", 500, 3);
    Protected("tree/bad\xff.exe", 500, 4);
    Protected("tree/sub/deep.exe", 700, 5);

    MakeFloppy(dir_, "tree/floppy.ima");

    Sh("truncate -s 64M tree/disk.img && printf 'start=2048,size=40960,type=6\\n"
       "start=43008,type=5\\nstart=45056,size=40960,type=6\\n' | sfdisk -q tree/disk.img");
    Sh("mkfs.fat -F 16 --offset 2048 tree/disk.img 20480 && "
       "mkfs.fat -F 16 --offset 45056 tree/disk.img 20480");
    const std::string c_drive = NoDateContent(3000, 3);
    const std::string d_drive = NoDateContent(3000, 4);
    ASSERT_TRUE(WriteFile(Path("c.exe"), c_drive));
    ASSERT_TRUE(WriteFile(Path("d.exe"), d_drive));
    Sh("mcopy -i tree/disk.img@@1048576 c.exe ::GAME.EXE && "
       "mcopy -i tree/disk.img@@23068672 d.exe ::GAME.EXE");
    std::string disk = ReadAll(Path("tree/disk.img"));
    for (const auto& [from, content] :
         {std::pair<std::size_t, const std::string&>{1048576, c_drive}, {23068672, d_drive}}) {
      const std::size_t entry = disk.find("GAME    EXE", from);
      ASSERT_NE(entry, std::string::npos);
      for (int k = 0; k < 4; ++k) {
        disk[entry + StampField + k] = static_cast<char>(RegisterOf(content) >> (8 * k));
      }
    }
    ASSERT_TRUE(WriteFile(Path("tree/disk.img"), disk));

    const std::string game = NoDateContent(100000, 6);
    MakeZip(dir_, "tree/games.zip",
            Member("GAME.EXE", "game", game, RegisterOf(game), Deflated) +
                Member("DOS/BZIP.EXE", "game", game, RegisterOf(game), Bzip2) +
                Member("DOS/STORED.EXE", "game", game, RegisterOf(game), Stored) +
                Member("DOS/CHANGED.EXE", "game", game, RegisterOf(game) ^ 1, Stored));
    std::string archive = ReadAll(Path("tree/games.zip"));
    const auto field = [&](std::size_t at) {
      return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                      static_cast<unsigned char>(archive[at + 1]) << 8);
    };
    archive[30 + field(26) + field(28)] = 0x07;  // a deflate block of the reserved type 3
    ASSERT_TRUE(WriteFile(Path("tree/games.zip"), archive));

    const std::string inner_game = ProtectableContent(2000, 7);
    MakeZip(dir_, "inner.zip",
            Member("INNER.EXE", "inner", inner_game, RegisterOf(inner_game), Deflated));
    const std::string floppy = ReadAll(Path("tree/floppy.ima"));
    MakeZip(dir_, "tree/nested.zip",
            Member("DISK1.IMA", "disk1", floppy, RegisterOf(floppy), Deflated) +
                Member("INNER.ZIP", "innerzip", ReadAll(Path("inner.zip")), 0, Stored));
  }

  // Every line whose path zoziri can take (no blank, no control) answers as zoziri does.
  void ExpectZoziriAgrees(const std::vector<Line>& lines, int at_least = 20) {
    int compared = 0;
    for (const Line& line : lines) {
      if (line.path.find_first_of(" ?") != std::string::npos) continue;
      const RunResult run = Run({line.path});
      const std::string expected = run.status == 0   ? "passed"
                                   : run.status == 3 ? "modified"
                                                     : "unreadable";
      EXPECT_EQ(line.word, expected) << line.path << " zoziri status " << run.status;
      ++compared;
    }
    EXPECT_GE(compared, at_least);
  }
};

TEST_F(Scan, ACollectionIsReportedInTheWalksOrder) {
  MakeCollection();
  const std::string tree = Path("tree");
  const RunResult run = RunScan({tree});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"passed", "bad\xff.exe"},  // no valid UTF-8, shown as it is
      {"modified", "changed.exe"},
      {"modified", "disk.img"},
      {"passed", "disk.img/C:/GAME.EXE"},
      {"passed", "disk.img/D:/GAME.EXE"},
      {"modified", "floppy.ima"},
      {"passed", "floppy.ima/GAMES/GAME.EXE"},
      {"modified", "floppy.ima/GAMES/CHANGED.EXE"},
      {"passed", "floppy.ima/TheLongSaga.data"},
      {"modified", "games.zip"},
      {"unreadable", "games.zip/GAME.EXE"},
      {"unreadable", "games.zip/DOS/BZIP.EXE"},
      {"passed", "games.zip/DOS/STORED.EXE"},
      {"modified", "games.zip/DOS/CHANGED.EXE"},
      {"passed", "good.exe"},
      {"modified", "nested.zip"},
      {"passed", "nested.zip/DISK1.IMA"},
      {"passed", "nested.zip/DISK1.IMA/GAMES/GAME.EXE"},
      {"modified", "nested.zip/DISK1.IMA/GAMES/CHANGED.EXE"},
      {"passed", "nested.zip/DISK1.IMA/TheLongSaga.data"},
      {"modified", "nested.zip/INNER.ZIP"},
      {"passed", "nested.zip/INNER.ZIP/INNER.EXE"},
      {"modified", "notes.txt"},
      {"passed", "sub/deep.exe"},
      {"passed", "with blank.exe"},
  };
  const std::vector<Line> lines = ParseLines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].word, expected[k].first) << lines[k].path;
    EXPECT_EQ(lines[k].path, tree + "/" + expected[k].second);
  }
  const auto detail = [&](const std::string& name) {
    for (const Line& line : lines) {
      if (line.path == tree + "/" + name) return line.detail;
    }
    return std::string("(no line)");
  };
  EXPECT_EQ(detail("notes.txt"), "stamp is 2024-05-01 12:00:00: perhaps never protected");
  EXPECT_EQ(detail("games.zip/GAME.EXE"), "data corrupt");
  EXPECT_EQ(detail("games.zip/DOS/BZIP.EXE"), "cannot be decoded");
  EXPECT_TRUE(detail("floppy.ima/GAMES/CHANGED.EXE").starts_with("stamp 0x"));
  EXPECT_TRUE(detail("floppy.ima/GAMES/CHANGED.EXE")
                  .ends_with("): it held a register, and the content changed"));
  EXPECT_EQ(SummaryOf(run.screen),
            "25 files: 13 passed, 10 modified (4 with a stamp that is no date), 2 unreadable");
  EXPECT_EQ(run.status, 2);
}

// A CD image is entered as any container is: an ISO 9660 disc by genisoimage, the same disc as
// raw sectors (tests/support/make_cd.py) bare and through its cue sheet, each giving the disc's
// files, the ZIP on it entered in turn; a record dated 1979 never matches.
TEST_F(Scan, CdImagesAreEntered) {
  const std::string tree = Path("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  Protected("GAME.EXE", 4000, 1);
  Protected("OLD.DAT", 300, 2);
  Sh("mkdir -p cd && cp -p GAME.EXE cd/ && cp -p GAME.EXE cd/CHANGED.EXE && "
     "printf x | dd of=cd/CHANGED.EXE bs=1 seek=10 conv=notrunc 2>/dev/null && "
     "touch -r GAME.EXE cd/CHANGED.EXE && zip -q cd/GAMES.ZIP GAME.EXE && cp OLD.DAT cd/ && "
     "touch -d '1979-06-01 12:00:00' cd/OLD.DAT && genisoimage -quiet -J -R -o tree/disc.iso cd && "
     "/usr/bin/python3 " ZOZIRI_MAKE_CD
     " raw mode1 tree/disc.iso tree/disc.bin && "
     "printf 'FILE \"disc.bin\" BINARY\\n  TRACK 01 MODE1/2352\\n    INDEX 01 00:00:00\\n' "
     ">tree/disc.cue && true");
  const RunResult run = RunScan({tree});
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* disc : {"disc.bin", "disc.cue", "disc.iso"}) {
    const std::string at = disc;
    expected.insert(expected.end(), {{"modified", at},
                                     {"modified", at + "/CHANGED.EXE"},
                                     {"passed", at + "/GAME.EXE"},
                                     {"modified", at + "/GAMES.ZIP"},
                                     {"passed", at + "/GAMES.ZIP/GAME.EXE"},
                                     {"modified", at + "/OLD.DAT"}});
  }
  const std::vector<Line> lines = ParseLines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].word, expected[k].first) << lines[k].path;
    EXPECT_EQ(lines[k].path, tree + "/" + expected[k].second);
    if (lines[k].path.ends_with("/OLD.DAT")) {
      EXPECT_EQ(lines[k].detail, "the stamp cannot be had");
    }
  }
  ExpectZoziriAgrees(lines, 18);
}

TEST_F(Scan, EveryLineAnswersAsZoziriDoes) {
  MakeCollection();
  const RunResult run = RunScan({Path("tree"), Path("tree/floppy.ima/GAMES"),
                                 Path("tree/nested.zip/DISK1.IMA/"), Path("tree/disk.img/D:"),
                                 Path("tree/missing.exe"), Path("tree/games.zip/NONE.EXE")});
  ExpectZoziriAgrees(ParseLines(run.out));
}

TEST_F(Scan, AnyNumberOfJobsGivesTheSameBytes) {
  MakeCollection();
  for (const std::string& form : {std::string("--json"), std::string("-q")}) {
    const RunResult one = RunScan({"-j", "1", form, Path("tree")});
    const RunResult eight = RunScan({"-j8", form, Path("tree")});
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, eight.out) << form;
    EXPECT_EQ(one.status, eight.status);
  }
  const RunResult one = RunScan({"-j", "1", Path("tree")});
  const RunResult many = RunScan({"--jobs=64", Path("tree")});
  EXPECT_EQ(one.out, many.out);
}

// Each line is one JSON object with exactly the documented keys; a name that is no UTF-8 has
// U+FFFD in "path" and its bytes in "path_hex".
TEST_F(Scan, JsonLinesHoldTheirKeysAndTypes) {
  MakeCollection();
  const RunResult run = RunScan({"--json", Path("tree")});
  ASSERT_TRUE(WriteFile(Path("lines.json"), run.out));
  ASSERT_TRUE(WriteFile(Path("check.py"), R"(import json, sys
keys = ["path", "result", "stamp", "register", "stamp_is_date", "stamp_date", "size", "reason"]
count = 0
named_by_bytes = 0
for text in open(sys.argv[1], encoding="utf-8"):
    line = json.loads(text)
    extra = ["path_hex"] if "path_hex" in line else []
    assert list(line) == keys[:1] + extra + keys[1:], line
    assert line["result"] in ("passed", "modified", "unreadable"), line
    if extra:
        named_by_bytes += 1
        assert "\ufffd" in line["path"], line
        assert bytes.fromhex(line["path_hex"]).endswith(b"/bad\xff.exe"), line
    unreadable = line["result"] == "unreadable"
    assert (line["reason"] is not None) == unreadable, line
    for key in ("stamp", "register", "size"):
        assert line[key] is None or (type(line[key]) is int and line[key] >= 0), line
    if not unreadable:
        assert type(line["stamp"]) is int and type(line["register"]) is int, line
        assert (line["stamp"] == line["register"]) == (line["result"] == "passed"), line
        assert type(line["stamp_is_date"]) is bool, line
        assert (line["stamp_date"] is not None) == line["stamp_is_date"], line
    count += 1
open(sys.argv[2], "w").write("%d %d\n" % (count, named_by_bytes))
)"));
  Sh("python3 check.py lines.json count");
  EXPECT_EQ(ReadAll(Path("count")), "25 1\n");  // 25 lines, one of them named by its bytes
  EXPECT_NE(run.out.find("\"stamp_date\": \"2024-05-01 12:00:00\""), std::string::npos);
  EXPECT_NE(run.out.find("\"reason\": \"cannot be decoded\""), std::string::npos);
}

TEST_F(Scan, StatusesUsageHelpAndVersion) {
  Protected("good.exe", 1000, 1);
  Protected("other.exe", 1000, 2);
  ASSERT_TRUE(WriteFile(Path("notes.txt"), "never protected\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_starts;  // what standard output starts with, nullptr for nothing
  };
  const std::vector<Case> cases = {
      {{Path("good.exe"), Path("other.exe")}, 0, "passed     "},
      {{Path("good.exe"), Path("notes.txt")}, 3, "passed     "},
      {{Path("notes.txt"), Path("missing.exe")}, 2, "modified   "},
      {{"--include", "*.none", Path("")}, 0, nullptr},
      {{}, 1, nullptr},
      {{"--frobnicate", Path("good.exe")}, 1, nullptr},
      {{"-j", "0", Path("good.exe")}, 1, nullptr},
      {{"-j"}, 1, nullptr},
      {{"--help"}, 0, "Usage: zoziri-scan [OPTION]... PATH...\n"},
      {{"--version"}, 0, "zoziri-scan "},
  };
  for (const Case& c : cases) {
    const RunResult run = RunScan(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(run.status, c.status) << shown;
    if (c.out_starts == nullptr) {
      EXPECT_EQ(run.out, "") << shown;
    } else {
      EXPECT_TRUE(run.out.starts_with(c.out_starts)) << shown << ": " << run.out;
    }
    if (c.status == 1) {
      EXPECT_NE(run.screen.find("Usage: zoziri-scan [OPTION]... PATH..."), std::string::npos);
      EXPECT_NE(run.screen.find("Try 'zoziri-scan --help'"), std::string::npos);
    }
  }
}

TEST_F(Scan, QuietLeavesOutPassesAndCountsThem) {
  MakeCollection();
  const RunResult all = RunScan({Path("tree")});
  const RunResult quiet = RunScan({"-q", Path("tree")});
  std::string expected;
  for (const Line& line : ParseLines(all.out)) {
    if (line.word == "passed") continue;
    expected += line.word;
    expected.resize(expected.size() + 11 - line.word.size(), ' ');
    expected += line.path + (line.detail.empty() ? "" : "   " + line.detail) + "\n";
  }
  EXPECT_EQ(quiet.out, expected);
  EXPECT_EQ(SummaryOf(quiet.screen), SummaryOf(all.screen));
  EXPECT_EQ(quiet.status, 2);
}

// A pattern picks files by their own name, case-insensitively for a-z; folders, images and
// archives are entered whether or not their own name is picked.
TEST_F(Scan, IncludeAndExcludePickFilesByName) {
  MakeCollection();
  const RunResult run =
      RunScan({"--include", "*.exe", "--include", "*.dat?", "--exclude", "chan*", Path("tree")});
  std::vector<std::string> paths;
  for (const Line& line : ParseLines(run.out))
    paths.push_back(line.path.substr(Path("tree").size()));
  const std::vector<std::string> expected = {
      "/bad\xff.exe",
      "/disk.img/C:/GAME.EXE",
      "/disk.img/D:/GAME.EXE",
      "/floppy.ima/GAMES/GAME.EXE",
      "/floppy.ima/TheLongSaga.data",
      "/games.zip/GAME.EXE",
      "/games.zip/DOS/BZIP.EXE",
      "/games.zip/DOS/STORED.EXE",
      "/good.exe",
      "/nested.zip/DISK1.IMA/GAMES/GAME.EXE",
      "/nested.zip/DISK1.IMA/TheLongSaga.data",
      "/nested.zip/INNER.ZIP/INNER.EXE",
      "/sub/deep.exe",
      "/with blank.exe",
  };
  EXPECT_EQ(paths, expected);
}

// `| head -1`: the reader goes after one line; the scan ends at once with status 2, and the
// line the reader took is whole.
TEST_F(Scan, AClosedPipeEndsTheScanWithTwo) {
  ASSERT_EQ(mkdir(Path("many").c_str(), 0755), 0);
  const std::string name(120, 'n');
  for (int k = 0; k < 3000; ++k) {
    ASSERT_TRUE(WriteProtected(Path("many/" + name + std::to_string(10000 + k)),
                               ProtectableContent(8, static_cast<std::uint32_t>(k))));
  }
  ASSERT_TRUE(WriteFile(Path("head.sh"),
                        "\"$1\" -j 4 \"$2\" 2>/dev/null | head -1 > \"$3\"\n"
                        "echo ${PIPESTATUS[0]} > \"$4\"\n"));
  Sh(std::string("bash head.sh '") + ZOZIRI_SCAN_BINARY + "' many first status");
  EXPECT_EQ(ReadAll(Path("first")), "passed     many/" + name + "10000\n");
  EXPECT_EQ(ReadAll(Path("status")), "2\n");
}

// Links are left alone unless -L, and with -L a link back up the walk is followed no further;
// a FIFO met in the walk is never opened (its writer still waits) and makes no line; named on
// the command line it is unreadable.
TEST_F(Scan, LinksAndFifos) {
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("other").c_str(), 0755), 0);
  Protected("tree/game.exe", 1000, 1);
  Protected("other/linked.exe", 1000, 2);
  ASSERT_EQ(symlink("../other/linked.exe", Path("tree/link.exe").c_str()), 0);
  ASSERT_EQ(symlink("..", Path("tree/up").c_str()), 0);
  const pid_t writer = StartWaitingWriter(Path("tree/fifo"));
  ASSERT_GT(writer, 0);

  const RunResult plain = RunScan({Path("tree")});
  EXPECT_EQ(plain.out, "passed     " + Path("tree/game.exe") + "\n");
  EXPECT_EQ(plain.status, 0);

  const RunResult follow = RunScan({"-L", Path("tree")});
  // tree/up is the scratch folder, whose tree/ is on the way already: only other/ is new.
  EXPECT_EQ(follow.out, "passed     " + Path("tree/game.exe") + "\n" + "passed     " +
                            Path("tree/link.exe") + "\n" + "passed     " +
                            Path("tree/up/other/linked.exe") + "\n");
  EXPECT_EQ(follow.status, 0);

  const RunResult named = RunScan({Path("tree/fifo")});
  EXPECT_EQ(named.out, "unreadable " + Path("tree/fifo") + "   not a regular file\n");
  EXPECT_EQ(named.status, 2);
  EXPECT_TRUE(WriterStillWaited(writer, Path("tree/fifo")));
}

// The scan never writes to what it reads: every file and container is as it was, to the
// nanosecond of its last-write time.
TEST_F(Scan, NothingScannedIsWritten) {
  MakeCollection();
  std::vector<std::pair<std::string, FileState>> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("tree"))) {
    if (entry.is_regular_file()) before.emplace_back(entry.path(), StateOf(entry.path()));
  }
  (void)RunScan({"-j", "4", Path("tree")});
  for (const auto& [path, state] : before) EXPECT_TRUE(StateOf(path) == state) << path;
}

// Ctrl-C stops the scan at once, the file being read left unchecked: the lines written are those
// of the files before it, the summary counts them, and the status is 130.
TEST_F(Scan, CtrlCStopsTheScanWithTheSummary) {
  ASSERT_EQ(mkdir(Path("big").c_str(), 0755), 0);
  for (int k = 0; k < 4; ++k) {
    ASSERT_NE(WriteSparseProtected(Path("big/file" + std::to_string(k)), 4 * FourGibibytes, 10),
              0U);
  }
  for (const char* jobs : {"1", "3"}) {  // the inline run and the workers
    RunOptions options;
    options.keys = "\x03";
    options.type_after = " files, ";  // the progress line: the scan is under way
    const RunResult run = RunScan({"-j", jobs, Path("big")}, options);
    EXPECT_EQ(run.status, 130) << jobs;
    const std::vector<Line> lines = ParseLines(run.out);
    ASSERT_LT(lines.size(), 4U) << jobs;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].word, "passed");
      EXPECT_EQ(lines[k].path, Path("big/file" + std::to_string(k)));
    }
    const std::string count = std::to_string(lines.size());
    EXPECT_EQ(SummaryOf(run.screen), count + " files: " + count +
                                         " passed, 0 modified (0 with a stamp that is no date), "
                                         "0 unreadable")
        << jobs;
  }
}

// A read that fails and a file that changes while it is read are lines of their own, and the
// scan goes on to the files after them.
TEST_F(Scan, FailingReadsAndChangesAreLinesOfTheirOwn) {
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  Protected("tree/a.exe", 1000, 1);
  Protected("tree/b.exe", 100000, 2);
  Protected("tree/c.exe", 1000, 3);
  const std::string watched = Path("tree/b.exe");
  struct Case {
    const char* faults;
    const char* reason;
  };
  for (const Case& c :
       {Case{"read:1:5", "read failed (code 161)"}, Case{"read:2:touch", "changed while read"},
        Case{"read:1:grow", "changed while read"}, Case{"read:1:truncate", "changed while read"},
        Case{"open:1:13", "access denied"}}) {
    RunOptions options;
    options.command = {ZOZIRI_SCAN_BINARY, "-j", "2"};
    const RunResult run = RunWithFaults(watched, c.faults, options, Path("tree"));
    EXPECT_EQ(run.out, "passed     " + Path("tree/a.exe") + "\n" + "unreadable " + watched + "   " +
                           c.reason + "\n" + "passed     " + Path("tree/c.exe") + "\n")
        << c.faults;
    EXPECT_EQ(run.status, 2) << c.faults;
    Protected("tree/b.exe", 100000, 2);  // as it was, for the next case
  }
}

// An archive that holds a name twice (an update appended to it) gives one line for the name,
// the member zoziri finds under it.
TEST_F(Scan, ANameHeldTwiceIsReportedOnce) {
  const std::string old_game = ProtectableContent(3000, 1);
  const std::string new_game = ProtectableContent(3000, 2);
  MakeZip(dir_, "dup.zip",
          Member("GAME.EXE", "old", old_game, RegisterOf(old_game) ^ 1, Deflated) +
              Member("OTHER.EXE", "other", old_game, RegisterOf(old_game), Stored) +
              Member("GAME.EXE", "new", new_game, RegisterOf(new_game), Deflated));
  const RunResult run = RunScan({Path("dup.zip/")});
  EXPECT_EQ(run.out, "passed     " + Path("dup.zip/GAME.EXE") + "\n" + "passed     " +
                         Path("dup.zip/OTHER.EXE") + "\n");
  ExpectZoziriAgrees(ParseLines(run.out), 2);
}

}  // namespace
}  // namespace zoziri_test
