// zoziri-scan through the real binary: a whole collection of host folders, disk images and
// archives checked in one run, each line holding what zoziri says of the same path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

// The zoziri-scan under test: this build's, or that of another target (ZOZIRI_SCAN_EXE) run
// by an emulator (ZOZIRI_SCAN_UNDER, its words split at blanks: "qemu-aarch64-static -L /").
bool Emulated() { return std::getenv("ZOZIRI_SCAN_EXE") != nullptr; }

std::vector<std::string> ScanCommand() {
  if (!Emulated()) return {ZOZIRI_SCAN_BINARY};
  std::vector<std::string> words;
  const char* under = std::getenv("ZOZIRI_SCAN_UNDER");
  std::istringstream split(under != nullptr ? under : "");
  for (std::string word; split >> word;) words.push_back(word);
  words.emplace_back(std::getenv("ZOZIRI_SCAN_EXE"));
  return words;
}

// The build under test is the Windows one, zoziri-scan.exe run by Wine.
bool ForWindows() {
  const char* exe = std::getenv("ZOZIRI_SCAN_EXE");
  return exe != nullptr && std::string(exe).ends_with(".exe");
}

// What a run under Wine needs of the test's own environment: the prefix, and the PATH and HOME
// that tests/tools/wine.sh and Wine itself look things up by.
void AddTargetEnvironment(RunOptions& options) {
  if (!ForWindows()) return;
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "LC_ALL", "HOME", "PATH", "TERM"}) {
    if (const char* value = std::getenv(name)) options.env.emplace_back(name, value);
  }
}

// The separator a folder's walk joins a name with, where the operand names no container.
const char* FolderJoin() { return ForWindows() ? "\\" : "/"; }

// A path of a line given back to the host: under Wine, each '\' is a '/' of the Linux name.
std::string HostOf(std::string shown) {
  if (ForWindows()) std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

// `text` as a JSON string holds it, without its quotes.
std::string JsonText(const std::string& text) {
  std::string escaped;
  for (const char c : text)
    escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return escaped;
}

// The same, as words of a shell's command line.
std::string ScanShellCommand() {
  std::string line;
  for (const std::string& word : ScanCommand()) line += (line.empty() ? "'" : " '") + word + "'";
  return line;
}

std::vector<std::string> ScanCommandWith(std::initializer_list<std::string> options) {
  std::vector<std::string> command = ScanCommand();
  command.insert(command.end(), options);
  return command;
}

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
std::string SummaryOf(std::string screen) {
  while (!screen.empty() && (screen.back() == '\n' || screen.back() == '\r')) screen.pop_back();
  const std::size_t last = screen.find_last_of('\r');
  return screen.substr(last == std::string::npos ? 0 : last + 1);
}

// What the program wrote to the terminal of 80 columns, from what reached it. Wine's console
// draws the text: it hides the cursor around each write (control sequences, left out here),
// erases the rest of a line by CSI K (blanks to the edge here, as the program writes them),
// ends each line with CR LF (LF here) and wraps a line at the edge (joined again here).
std::string Written(const std::string& screen) {
  if (!ForWindows()) return screen;
  constexpr std::size_t Columns = 80;
  std::string written;
  std::size_t column = 0;
  for (std::size_t at = 0; at < screen.size(); ++at) {
    const char c = screen[at];
    if (screen.compare(at, 2, "\x1b[") == 0) {
      std::size_t end = at + 2;
      while (end < screen.size() && (screen[end] < '@' || screen[end] > '~')) ++end;
      if (end < screen.size() && screen[end] == 'K' && column == 0) {
        written += std::string(Columns, ' ') + "\r";
      }
      at = end;
    } else if (c == '\n' || c == '\r') {
      const bool wrapped = column == Columns;
      while (c == '\n' && written.ends_with('\r')) written.pop_back();
      if (!wrapped) written += c;
      column = wrapped && c == '\r' ? Columns : 0;
    } else {
      written += c;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // one UTF-8 character
    }
  }
  return written;
}

class Scan : public E2e {
 protected:
  // Windows packs a last-write time into a stamp with the offset in force now, not at the
  // file's date as the fixtures do; in a zone without summer time the two are one.
  void SetUp() override {
    if (ForWindows()) zone_ = "UTC0";
    E2e::SetUp();
  }

  RunResult RunScan(std::vector<std::string> args, RunOptions options = {}) {
    options.command = ScanCommand();
    AddTargetEnvironment(options);
    RunResult run = Run(std::move(args), options);
    run.screen = Written(run.screen);
    return run;
  }

  // The line's path of `relative` (steps joined by '/') found below the operand `root`: a step
  // into a host folder joined as a folder's walk joins it, a step inside a container by '/'.
  std::string Walked(const std::string& root, const std::string& relative) const {
    std::string shown = root;
    std::string host = root.starts_with("/") ? root : Path(root);
    bool in_folders = true;
    for (std::size_t from = 0;;) {
      const std::size_t slash = relative.find('/', from);
      struct stat status {};
      in_folders = in_folders && stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      const std::string step = relative.substr(from, slash - from);
      shown += (in_folders ? FolderJoin() : "/") + step;
      host += "/" + step;
      if (slash == std::string::npos) return shown;
      from = slash + 1;
    }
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
      // Wine lists a name of no valid UTF-8 with U+FFFD for its bytes, which names no host file.
      if (ForWindows() && line.path.find("\xef\xbf\xbd") != std::string::npos) continue;
      const RunResult run = Run({HostOf(line.path)});
      const std::string expected = run.status == 0   ? "passed"
                                   : run.status == 3 ? "modified"
                                                     : "unreadable";
      EXPECT_EQ(line.word, expected) << line.path << " zoziri status " << run.status;
      ++compared;
    }
    EXPECT_GE(compared, at_least);
  }
};

// The name of no valid UTF-8 as a folder's walk finds it: its bytes as they are, or under Wine,
// which lists such a name with U+FFFD for the byte, that.
std::string BadName() { return ForWindows() ? "bad\xef\xbf\xbd.exe" : "bad\xff.exe"; }

// The lines of the collection, in the walk's order; `containers` adds the containers' own.
std::vector<std::pair<std::string, std::string>> CollectionLines(bool containers) {
  std::vector<std::pair<std::string, std::string>> lines;
  const std::vector<std::tuple<std::string, std::string, bool>> all = {
      {"passed", BadName(), false},  // no valid UTF-8, shown as it is
      {"modified", "changed.exe", false},
      {"modified", "disk.img", true},
      {"passed", "disk.img/C:/GAME.EXE", false},
      {"passed", "disk.img/D:/GAME.EXE", false},
      {"modified", "floppy.ima", true},
      {"passed", "floppy.ima/GAMES/GAME.EXE", false},
      {"modified", "floppy.ima/GAMES/CHANGED.EXE", false},
      {"passed", "floppy.ima/TheLongSaga.data", false},
      {"modified", "games.zip", true},
      {"unreadable", "games.zip/GAME.EXE", false},
      {"unreadable", "games.zip/DOS/BZIP.EXE", false},
      {"passed", "games.zip/DOS/STORED.EXE", false},
      {"modified", "games.zip/DOS/CHANGED.EXE", false},
      {"passed", "good.exe", false},
      {"modified", "nested.zip", true},
      {"passed", "nested.zip/DISK1.IMA", true},
      {"passed", "nested.zip/DISK1.IMA/GAMES/GAME.EXE", false},
      {"modified", "nested.zip/DISK1.IMA/GAMES/CHANGED.EXE", false},
      {"passed", "nested.zip/DISK1.IMA/TheLongSaga.data", false},
      {"modified", "nested.zip/INNER.ZIP", true},
      {"passed", "nested.zip/INNER.ZIP/INNER.EXE", false},
      {"modified", "notes.txt", false},
      {"passed", "sub/deep.exe", false},
      {"passed", "with blank.exe", false},
  };
  for (const auto& [word, path, container] : all) {
    if (containers || !container) lines.emplace_back(word, path);
  }
  return lines;
}

// A container entered makes no line of its own, and is counted apart; with --containers each
// is checked as a file too, as zoziri checks it.
TEST_F(Scan, ACollectionIsReportedInTheWalksOrder) {
  MakeCollection();
  const std::string tree = Path("tree");
  for (const bool containers : {false, true}) {
    const RunResult run = containers ? RunScan({"--containers", tree}) : RunScan({tree});
    const std::vector<std::pair<std::string, std::string>> expected = CollectionLines(containers);
    const std::vector<Line> lines = ParseLines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].word, expected[k].first) << lines[k].path;
      EXPECT_EQ(lines[k].path, Walked(tree, expected[k].second));
    }
    const auto detail = [&](const std::string& name) {
      for (const Line& line : lines) {
        if (line.path == Walked(tree, name)) return line.detail;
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
              containers ? "25 files: 13 passed, 10 modified (4 with a stamp that is no date), 2 "
                           "unreadable; 6 containers entered"
                         : "19 files: 12 passed, 5 modified (3 with a stamp that is no date), 2 "
                           "unreadable; 6 containers entered");
    EXPECT_EQ(run.status, 2);
  }
}

// Each container is read once: its members, and never its whole as a file, unless --containers.
TEST_F(Scan, AContainerIsReadOnce) {
  Sh("mkfs.fat -C big.img 8192");
  const std::string game = ProtectableContent(4096, 1);
  ASSERT_TRUE(WriteProtected(Path("game.exe"), game));
  Sh("mcopy -m -i big.img game.exe ::GAME.EXE");
  for (const bool containers : {false, true}) {
    if (Emulated()) GTEST_SKIP() << "faults are injected into a native binary only";
    RunOptions options;
    options.command = ScanCommandWith({"-j", "1"});
    if (containers) options.command.push_back("--containers");
    (void)std::remove(Path("trace").c_str());
    const RunResult run = RunWithFaults(Path("big.img"), "", options, Path("big.img"));
    EXPECT_EQ(run.out.find(Path("big.img") + "   ") != std::string::npos, containers) << run.out;
    EXPECT_NE(run.out.find("big.img/GAME.EXE"), std::string::npos) << run.out;
    std::uint64_t read = 0;
    std::istringstream lines(Trace());
    std::string word;
    std::uint64_t count = 0;
    while (lines >> word >> count) read += count;
    // The image's reads: its first and last blocks and the FAT's way to the member, or the whole.
    if (containers) {
      EXPECT_GE(read, 8U << 20);
    } else {
      EXPECT_LT(read, 1U << 20);
    }
  }
}

// A ZIP of many tiny members is read a stretch of many members at a time, their local headers
// and their data alike: the reads of the archive are far fewer than its members.
TEST_F(Scan, TinyZipMembersAreReadManyAtATime) {
  if (Emulated()) GTEST_SKIP() << "faults are injected into a native binary only";
  Sh("mkdir -p tiny && cd tiny && for i in $(seq 300); do echo \"member $i of the archive\" > "
     "F$i.TXT; done && zip -q -9 ../tiny.zip F*.TXT");
  RunOptions options;
  options.command = ScanCommandWith({"-j", "1", "-q"});
  (void)std::remove(Path("trace").c_str());
  const RunResult run = RunWithFaults(Path("tiny.zip"), "", options, Path("tiny.zip"));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 300) << run.out;
  const std::string reads = Trace();
  // The recognisers' reads, the directory's, and a few stretches of members.
  EXPECT_LT(std::count(reads.begin(), reads.end(), '\n'), 30) << reads;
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
    // The disc and the ZIP on it are entered, so neither makes a line of its own.
    expected.insert(expected.end(), {{"modified", at + "/CHANGED.EXE"},
                                     {"passed", at + "/GAME.EXE"},
                                     {"passed", at + "/GAMES.ZIP/GAME.EXE"},
                                     {"modified", at + "/OLD.DAT"}});
  }
  const std::vector<Line> lines = ParseLines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].word, expected[k].first) << lines[k].path;
    EXPECT_EQ(lines[k].path, Walked(tree, expected[k].second));
    if (lines[k].path.ends_with("/OLD.DAT")) {
      EXPECT_EQ(lines[k].detail, "the stamp cannot be had");
    }
  }
  ExpectZoziriAgrees(lines, 12);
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

// The files of one large container are checked by every worker, and still come out in the
// container's order: a ZIP of some thousands of members in folders, among them protected ones,
// a partitioned disk, a floppy and archives entered in turn; a FAT image of many files; the
// partitioned disk on its own, whose drives are shared level by level.
// Under Wine, where each member costs some hundred microseconds more (the host file's identity,
// asked again for each, takes the Wine server that long), a third of the members.
TEST_F(Scan, OneLargeContainerGivesTheSameBytesAtAnyNumberOfJobs) {
  const int members = ForWindows() ? 1000 : 3000;
  MakeCollection();
  Sh("mkdir -p many && cp tree/floppy.ima tree/games.zip tree/nested.zip tree/disk.img many/ && "
     "/usr/bin/python3 -c \"\n"
     "import os, random\n"
     "r = random.Random(7)\n"
     "for k in range(" +
     std::to_string(members) +
     "):\n"
     "    folder = 'many/F%02d/S%d' % (k % 23, k % 3)\n"
     "    os.makedirs(folder, exist_ok=True)\n"
     "    with open('%s/M%04d.DAT' % (folder, k), 'wb') as f:\n"
     "        f.write(bytes(r.randrange(64) for _ in range(r.randrange(1, 3000))))\n"
     "\" && cd many && zip -qr ../big.zip . && cd .. && unzip -tq big.zip >/dev/null");
  for (int k = 0; k < 40; ++k) {
    Protected("P" + std::to_string(k) + ".EXE", 1000 + 37 * k, 100 + k);
  }
  Sh("zip -q big.zip P*.EXE && unzip -tq big.zip >/dev/null");
  Sh("mkfs.fat -F 32 -C big.img 65536 >/dev/null && mcopy -s -m -i big.img many/F0* P*.EXE "
     "tree/games.zip ::/ && fsck.fat -n big.img >/dev/null");
  for (const char* container : {"big.zip", "big.img", "tree/disk.img"}) {
    for (const std::string& form : {std::string("--json"), std::string("-q"), std::string()}) {
      std::vector<std::string> args = {"-j", "1", Path(container)};
      if (!form.empty()) args.push_back(form);
      const RunResult one = RunScan(args);
      args[1] = "8";
      const RunResult eight = RunScan(args);
      EXPECT_EQ(one.out, eight.out) << container << " " << form;
      EXPECT_EQ(SummaryOf(one.screen), SummaryOf(eight.screen)) << container << " " << form;
      EXPECT_EQ(one.status, eight.status);
    }
  }
  // The ZIP's lines are every member's but the containers entered, protected ones passing.
  const std::vector<Line> lines = ParseLines(RunScan({"-j", "8", Path("big.zip")}).out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const Line& line) { return line.path.ends_with(".DAT"); }),
            members);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const Line& line) {
                            return line.path.ends_with(".EXE") &&
                                   line.path.find("/P") != std::string::npos &&
                                   line.word == "passed";
                          }),
            40);
}

// The files of one folder are handed to the other workers in runs; the lines come back in the
// folder's order whatever a run holds: tiny members, large ones that make runs of their own,
// members that are ZIPs in turn (one of them cut short), members whose data is corrupt,
// subfolders and names left out by --exclude among them, more runs than are handed ahead at once.
TEST_F(Scan, RunsOfMixedMembersGiveTheSameLinesAtAnyNumberOfJobs) {
  ASSERT_TRUE(WriteFile(Path("mix.py"), R"(import io, random, struct, zipfile
r = random.Random(5)
words = ["member", "run", "of", "the", "folder", "stamp", "archive"]
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
    for k in range(3):
        z.writestr("IN%d.TXT" % k, "inner %d " % k * 40)
inner = inner.getvalue()
bad = []
with zipfile.ZipFile("mix.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for k in range(2400):
        text = " ".join(r.choice(words) for _ in range(r.randrange(2, 60)))
        if k % 97 == 5:
            name, data = "L%04d.DAT" % k, bytes(r.randrange(16) for _ in range(r.randrange(70000, 200000)))
        elif k % 211 == 7:
            name, data = "N%04d.ZIP" % k, inner if k % 2 else inner[:len(inner) // 2]
        elif k % 173 == 11:
            name, data = "B%04d.TXT" % k, text * 3
            bad.append(name)
        elif k % 131 == 3:
            name, data = "X%04d.SKIP" % k, text
        elif k % 150 == 9:
            name, data = "S%d/F%04d.TXT" % (k % 4, k), text
        else:
            name, data = "F%04d.TXT" % k, text
        z.writestr(name, data)
data = bytearray(open("mix.zip", "rb").read())
with zipfile.ZipFile("mix.zip") as z:
    for name in bad:
        at = z.getinfo(name).header_offset
        name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
        data[at + 30 + name_length + extra_length] = 0xFF  # a block of the reserved type
open("mix.zip", "wb").write(data)
print(len(bad))
)"));
  Sh("python3 mix.py >bad.count && test \"$(unzip -tq mix.zip | grep -c 'invalid compressed "
     "data')\" = \"$(cat bad.count)\"");
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{}, {"--json"}, {"--exclude", "*.SKIP", "-q"}, {"--containers"}}) {
    std::vector<std::string> args = {"-j", "1", Path("mix.zip")};
    args.insert(args.end(), form.begin(), form.end());
    const RunResult one = RunScan(args);
    args[1] = "8";
    const RunResult eight = RunScan(args);
    const std::string shown = form.empty() ? "" : form.front();
    EXPECT_EQ(one.out, eight.out) << shown;
    EXPECT_EQ(SummaryOf(one.screen), SummaryOf(eight.screen)) << shown;
    EXPECT_EQ(one.status, eight.status) << shown;
  }
  const std::vector<Line> lines = ParseLines(RunScan({"-j", "8", Path("mix.zip")}).out);
  const auto count = [&](const std::string& word, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const Line& line) {
      return line.word == word && line.path.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(count("unreadable", "/B"), 14);
  EXPECT_EQ(count("modified", ".ZIP/IN"), 18);  // the six whole ZIPs' members
  EXPECT_EQ(count("modified", "/L"), 25);
  EXPECT_EQ(count("modified", "/S"), 16);
}

// Each line is one JSON object with exactly the documented keys; a name that is no UTF-8 has
// U+FFFD in "path" and its bytes in "path_hex".
TEST_F(Scan, JsonLinesHoldTheirKeysAndTypes) {
  MakeCollection();
  const RunResult run = RunScan({"--json", Path("tree")});
  ASSERT_TRUE(WriteFile(Path("lines.json"), run.out));
  ASSERT_TRUE(WriteFile(Path("check.py"), R"(import json, sys
import os
keys = ["path", "result", "stamp", "register", "stamp_is_date", "stamp_date", "size", "reason",
        "host_file", "not_entered"]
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
    assert line["path"].startswith(line["host_file"]), line
    host = line["host_file"].replace("\\", "/") if sys.argv[3] == "windows" else line["host_file"]
    # Wine lists the name of no valid UTF-8 with U+FFFD for its byte, and no path_hex.
    assert extra or os.path.isfile(host) or (sys.argv[3] == "windows" and "\ufffd" in host), line
    assert line["not_entered"] is None, line
    inside = line["path"][len(line["host_file"]):]
    assert inside == "" or inside.startswith("/"), line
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
  Sh(std::string("python3 check.py lines.json count ") + (ForWindows() ? "windows" : "linux"));
  // 19 lines, one of them named by its bytes (which Wine does not give)
  EXPECT_EQ(ReadAll(Path("count")), ForWindows() ? "19 0\n" : "19 1\n");
  EXPECT_NE(run.out.find("\"stamp_date\": \"2024-05-01 12:00:00\""), std::string::npos);
  EXPECT_NE(run.out.find("\"reason\": \"cannot be decoded\""), std::string::npos);
  EXPECT_NE(run.out.find("\"path\": \"" + JsonText(Walked(Path("tree"), "disk.img/C:/GAME.EXE")) +
                         "\", \"result\": \"passed\""),
            std::string::npos);
  EXPECT_NE(run.out.find("\"host_file\": \"" + JsonText(Walked(Path("tree"), "disk.img")) + "\""),
            std::string::npos);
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
    // A PATH that names nothing is said on standard error too, and only that one.
    const bool missing =
        std::find(c.args.begin(), c.args.end(), Path("missing.exe")) != c.args.end();
    EXPECT_EQ(run.screen.find("zoziri-scan: " + Path("missing.exe") + ": not found\n") !=
                  std::string::npos,
              missing)
        << run.screen;
    if (c.args == std::vector<std::string>{"--help"}) {
      EXPECT_NE(run.out.find("  -j, --jobs=N "), std::string::npos) << run.out;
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
  for (const Line& line : ParseLines(run.out)) paths.push_back(line.path);
  std::vector<std::string> expected = {
      BadName(),
      "disk.img/C:/GAME.EXE",
      "disk.img/D:/GAME.EXE",
      "floppy.ima/GAMES/GAME.EXE",
      "floppy.ima/TheLongSaga.data",
      "games.zip/GAME.EXE",
      "games.zip/DOS/BZIP.EXE",
      "games.zip/DOS/STORED.EXE",
      "good.exe",
      "nested.zip/DISK1.IMA/GAMES/GAME.EXE",
      "nested.zip/DISK1.IMA/TheLongSaga.data",
      "nested.zip/INNER.ZIP/INNER.EXE",
      "sub/deep.exe",
      "with blank.exe",
  };
  for (std::string& path : expected) path = Walked(Path("tree"), path);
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
  ASSERT_TRUE(WriteFile(Path("head.sh"), ScanShellCommand() +
                                             " -j 4 \"$1\" 2>/dev/null | head -1 > \"$2\"\n"
                                             "echo ${PIPESTATUS[0]} > \"$3\"\n"));
  Sh("bash head.sh many first status");
  EXPECT_EQ(ReadAll(Path("first")), "passed     " + Walked("many", name + "10000") + "\n");
  EXPECT_EQ(ReadAll(Path("status")), "2\n");
}

// Links are left alone unless -L, and with -L a link back up the walk is followed no further;
// a FIFO or socket met in the walk is never opened (the FIFO's writer still waits) and makes no
// line; what is left alone is counted in the summary. Named on the command line, a FIFO is
// unreadable.
TEST_F(Scan, LinksAndFifos) {
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("other").c_str(), 0755), 0);
  Protected("tree/game.exe", 1000, 1);
  Protected("other/linked.exe", 1000, 2);
  ASSERT_EQ(symlink("../other/linked.exe", Path("tree/link.exe").c_str()), 0);
  ASSERT_EQ(symlink("..", Path("tree/up").c_str()), 0);
  const pid_t writer = StartWaitingWriter(Path("tree/fifo"));
  ASSERT_GT(writer, 0);
  Sh("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('tree/sock')\"");

  const RunResult plain = RunScan({Path("tree")});
  const RunResult follow = RunScan({"-L", Path("tree")});
  if (ForWindows()) {
    // Wine shows a link to a file as the file it names, a link to a folder as a reparse point,
    // and a FIFO or a socket as a file whose attributes cannot be had: a line, never opened.
    const auto line = [&](const char* word, const std::string& name, const std::string& detail) {
      return word + Walked(Path("tree"), name) + detail + "\n";
    };
    const std::string walked = line("unreadable ", "fifo", "   read failed (code 87)") +
                               line("passed     ", "game.exe", "") +
                               line("passed     ", "link.exe", "") +
                               line("unreadable ", "sock", "   read failed (code 87)");
    EXPECT_EQ(plain.out, walked);
    EXPECT_EQ(SummaryOf(plain.screen),
              "4 files: 2 passed, 0 modified (0 with a stamp that is no date), 2 unreadable; "
              "skipped: 1 symbolic link");
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(follow.out, walked + line("passed     ", "up/other/linked.exe", ""));
    EXPECT_EQ(SummaryOf(follow.screen),
              "5 files: 3 passed, 0 modified (0 with a stamp that is no date), 2 unreadable");
    EXPECT_EQ(follow.status, 2);
  } else {
    EXPECT_EQ(plain.out, "passed     " + Path("tree/game.exe") + "\n");
    EXPECT_EQ(SummaryOf(plain.screen),
              "1 file: 1 passed, 0 modified (0 with a stamp that is no date), 0 unreadable; "
              "skipped: 1 FIFO, 1 socket, 2 symbolic links");
    EXPECT_EQ(plain.status, 0);
    // tree/up is the scratch folder, whose tree/ is on the way already: only other/ is new.
    EXPECT_EQ(follow.out, "passed     " + Path("tree/game.exe") + "\n" + "passed     " +
                              Path("tree/link.exe") + "\n" + "passed     " +
                              Path("tree/up/other/linked.exe") + "\n");
    EXPECT_TRUE(SummaryOf(follow.screen).ends_with("; skipped: 1 FIFO, 1 socket"))
        << SummaryOf(follow.screen);
    EXPECT_EQ(follow.status, 0);
  }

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
// On a terminal, standard error shows how far the scan is: host files and bytes done of those
// known, the rate, once the walk is over an ETA, and the latest name, cut at the front to the
// terminal's 80 columns; erased before the summary. Never when standard error is no terminal,
// nor with --no-progress.
TEST_F(Scan, ProgressShowsOnATerminalOnly) {
  const std::string folder = "big/" + std::string(100, 'n');
  ASSERT_EQ(mkdir(Path("big").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
  for (int k = 0; k < 4; ++k) {
    ASSERT_NE(
        WriteSparseProtected(Path(folder + "/file" + std::to_string(k)), FourGibibytes / 2, 10),
        0U);
  }
  const std::string summary =
      "4 files: 4 passed, 0 modified (0 with a stamp that is no date), 0 unreadable";
  const RunResult run = RunScan({"-j", "2", Path("big")});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> shown;
  std::istringstream screen(run.screen);
  for (std::string part; std::getline(screen, part, '\r');) shown.push_back(part);
  ASSERT_GE(shown.size(), 4U) << run.screen;
  EXPECT_EQ(shown.back(), summary + "\n");
  const std::string& erased = shown[shown.size() - 2];
  EXPECT_EQ(erased.find_first_not_of(' '), std::string::npos) << erased;
  bool timed = false;
  for (std::size_t k = 1; k + 2 < shown.size(); ++k) {
    const std::string& line = shown[k];
    EXPECT_LE(line.size(), 79U) << line;
    EXPECT_LE(line.substr(0, line.find_last_not_of(' ') + 1).size(), erased.size());
    EXPECT_NE(line.find(" files, "), std::string::npos) << line;
    if (line.find("/4 files, ") != std::string::npos &&
        line.find(" MiB/s, ETA ") != std::string::npos &&
        line.find("  ...nnn") != std::string::npos &&
        line.find(FolderJoin() + std::string("file")) != std::string::npos) {
      timed = true;
    }
  }
  EXPECT_TRUE(timed) << run.screen;

  const RunResult quiet = RunScan({"--no-progress", "-j", "2", Path("big")});
  EXPECT_EQ(quiet.screen, summary + "\n");
  RunOptions options;
  options.command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + Path("errors")};
  for (const std::string& word : ScanCommand()) options.command.push_back(word);
  AddTargetEnvironment(options);
  RunResult piped = Run({"-j", "2", Path("big")}, options);
  piped.screen = Written(piped.screen);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.screen, "");
  EXPECT_EQ(ReadAll(Path("errors")), summary + "\n");
}

TEST_F(Scan, CtrlCStopsTheScanWithTheSummary) {
  ASSERT_EQ(mkdir(Path("big").c_str(), 0755), 0);
  // Wine reads a hole more slowly than Linux: each file smaller there, still seconds of reading.
  const std::uint64_t size = ForWindows() ? FourGibibytes : 4 * FourGibibytes;
  for (int k = 0; k < 4; ++k) {
    ASSERT_NE(WriteSparseProtected(Path("big/file" + std::to_string(k)), size, 10), 0U);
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
      EXPECT_EQ(lines[k].path, Walked(Path("big"), "file" + std::to_string(k)));
    }
    const std::string count = std::to_string(lines.size());
    EXPECT_EQ(SummaryOf(run.screen), count + (lines.size() == 1 ? " file: " : " files: ") + count +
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
  Protected("tree/b.exe", 600000, 2);
  Protected("tree/c.exe", 1000, 3);
  const std::string watched = Path("tree/b.exe");
  if (Emulated()) GTEST_SKIP() << "faults are injected into a native binary only";
  RunOptions options;
  options.command = ScanCommandWith({"-j", "2"});
  // The check's reads come after those that looked for a container in the file: they are the
  // reads of a whole block, the first of them counted here.
  ASSERT_EQ(RunWithFaults(watched, "", options, Path("tree")).status, 0);
  int first = 1;
  std::istringstream trace(Trace());
  for (std::string word, count; trace >> word >> count && count != "262144";) ++first;
  struct Case {
    int read;  // of the check's reads, from 0
    const char* action;
    const char* reason;
  };
  for (const Case& c :
       {Case{0, "5", "read failed (code 161)"}, Case{1, "touch", "changed while read"},
        Case{0, "grow", "changed while read"}, Case{0, "truncate", "changed while read"},
        Case{-1, "13", "access denied"}}) {
    const std::string faults = c.read < 0
                                   ? std::string("open:1:") + c.action
                                   : "read:" + std::to_string(first + c.read) + ":" + c.action;
    const RunResult run = RunWithFaults(watched, faults, options, Path("tree"));
    EXPECT_EQ(run.out, "passed     " + Path("tree/a.exe") + "\n" + "unreadable " + watched + "   " +
                           c.reason + "\n" + "passed     " + Path("tree/c.exe") + "\n")
        << faults;
    EXPECT_EQ(run.status, 2) << faults;
    Protected("tree/b.exe", 600000, 2);  // as it was, for the next case
  }
}

// A small file is read once, by the check's one read of the whole file, and the formats are
// told from those bytes: a small ZIP among small files is still entered, at any number of jobs,
// and one that changes after its check, before its member is read, says so rather than pass
// for a file that holds no container.
TEST_F(Scan, ASmallFileIsReadOnceAndASmallZipIsStillEntered) {
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  Protected("tree/a.exe", 20000, 1);
  const std::string game = ProtectableContent(30000, 2);
  MakeZip(dir_, "tree/b.zip", Member("GAME.EXE", "game", game, RegisterOf(game), Deflated));
  Sh("unzip -tqq tree/b.zip");
  Protected("tree/c.exe", 40000, 3);
  const std::string first = "passed     " + Walked(Path("tree"), "a.exe") + "\n";
  const std::string last = "passed     " + Walked(Path("tree"), "c.exe") + "\n";
  const std::string member = Walked(Path("tree"), "b.zip/GAME.EXE");
  const std::string expected = first + "passed     " + member + "\n" + last;
  for (const char* jobs : {"1", "8"}) {
    const RunResult run = RunScan({"-j", jobs, Path("tree")});
    EXPECT_EQ(run.out, expected) << jobs;
    EXPECT_EQ(run.status, 0) << jobs;
  }
  if (Emulated()) GTEST_SKIP() << "faults are injected into a native binary only";
  RunOptions options;
  options.command = ScanCommandWith({"-j", "1"});
  const auto traced = [&](const std::string& name, const std::string& faults) {
    (void)std::remove(Path("trace").c_str());
    const RunResult run = RunWithFaults(Path("tree/" + name), faults, options, Path("tree"));
    std::vector<std::uint64_t> reads;
    std::istringstream lines(Trace());
    std::string word;
    for (std::uint64_t count = 0; lines >> word >> count;) reads.push_back(count);
    return std::pair(run.out, reads);
  };
  const auto [plain_out, plain_reads] = traced("a.exe", "");
  EXPECT_EQ(plain_out, expected);
  EXPECT_EQ(plain_reads, std::vector<std::uint64_t>{262144});
  const auto [zip_out, zip_reads] = traced("b.zip", "");
  EXPECT_EQ(zip_out, expected);
  const std::uint64_t zip_size = ReadAll(Path("tree/b.zip")).size();
  ASSERT_FALSE(zip_reads.empty());
  EXPECT_EQ(zip_reads.front(), 262144U);
  for (std::size_t k = 1; k < zip_reads.size(); ++k) EXPECT_LT(zip_reads[k], zip_size) << k;
  const auto [cut_out, cut_reads] = traced("b.zip", "read:2:truncate");
  EXPECT_EQ(cut_out, first + "unreadable " + member + "   changed while read\n" + last);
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

// A member that cannot be decoded still has its stamp as stored, which says it was protected:
// encrypted, stored or deflated, one cause, one reason.
TEST_F(Scan, AMemberThatCannotBeDecodedKeepsItsStamp) {
  const std::string stored = NoDateContent(3000, 8);
  const std::string deflated = NoDateContent(3000, 9);
  ASSERT_TRUE(WriteFile(Path("stored.exe"), stored));
  ASSERT_TRUE(WriteFile(Path("deflated.exe"), deflated));
  Sh("zip -q -P secret -0 enc.zip stored.exe && zip -q -P secret enc.zip deflated.exe");
  // Each member's stamp in both its headers: its register.
  ASSERT_TRUE(
      WriteFile(Path("stamp.py"),
                "import struct\nstamps = {b'stored.exe': " + std::to_string(RegisterOf(stored)) +
                    ", b'deflated.exe': " + std::to_string(RegisterOf(deflated)) + R"(}
data = bytearray(open("enc.zip", "rb").read())
for signature, stamp_at, name_at in ((b"PK\x03\x04", 10, 30), (b"PK\x01\x02", 12, 46)):
    k = data.find(signature)
    while k >= 0:
        length = struct.unpack_from("<H", data, k + 26 if name_at == 30 else k + 28)[0]
        name = bytes(data[k + name_at:k + name_at + length])
        if name in stamps:
            struct.pack_into("<I", data, k + stamp_at, stamps[name])
        k = data.find(signature, k + 1)
open("enc.zip", "wb").write(data)
)"));
  Sh("python3 stamp.py");
  const RunResult run = RunScan({"--json", Path("enc.zip/")});
  for (const auto& [name, content] :
       {std::pair<std::string, std::string>{"stored.exe", stored}, {"deflated.exe", deflated}}) {
    const std::string line =
        "{\"path\": \"" + Path("enc.zip/" + name) +
        "\", \"result\": \"unreadable\", \"stamp\": " + std::to_string(RegisterOf(content)) +
        ", \"register\": null, \"stamp_is_date\": false, \"stamp_date\": null, \"size\": null, "
        "\"reason\": \"cannot be decoded\", \"host_file\": \"" +
        Path("enc.zip") + "\", \"not_entered\": null}\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  }
}

// A folder of more entries than the scan lists of one folder, here a ZIP64 directory of 2^20 + 1
// empty members: those listed are checked, and a line says the rest were not, so that the
// summary cannot pass for the whole folder.
TEST_F(Scan, AFolderOfMoreEntriesThanOneListingHoldsSaysSo) {
  if (Emulated()) GTEST_SKIP() << "a million members take minutes under an emulator";
  ASSERT_TRUE(WriteFile(Path("many.py"), R"(import struct
count = (1 << 20) + 1
local = bytearray()
central = bytearray()
for k in range(count):
    name = b"F%07d" % k
    at = len(local)
    # empty and protected: the register of no bytes, 0xFFFFFFFF, as the stamp
    local += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 8, 0)
    local += name
    central += b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 45, 20, 0, 0, 0xFFFF, 0xFFFF, 0,
                                           0, 0, 8, 0, 0, 0, 0, 0, at) + name
end64 = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count, len(central),
                                    len(local))
locator = b"PK\x06\x07" + struct.pack("<IQI", 0, len(local) + len(central), 1)
end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open("many.zip", "wb").write(local + central + end64 + locator + end)
)"));
  Sh("python3 many.py && unzip -tqq many.zip");
  const RunResult run = RunScan({"-q", "-j", "1", Path("many.zip")});
  EXPECT_EQ(run.out, "unreadable " + Path("many.zip") +
                         "/   more than 1048576 entries: the rest not checked\n");
  EXPECT_EQ(SummaryOf(run.screen),
            "1048576 files: 1048576 passed, 0 modified (0 with a stamp that is no date), "
            "0 unreadable; 1 container entered; 1 folder not listed");
  EXPECT_EQ(run.status, 2);
}

// A tree deeper than any one path the system opens is walked to its bottom, each folder opened
// from the one above it: every file is checked, and a line whose host name is too long for
// zoziri to be given says so, where zoziri answers "not found" for it.
TEST_F(Scan, ATreeDeeperThanAnyPathIsWalkedToItsBottom) {
  // Wine opens a name by its whole Linux path, which Linux takes to 4,095 bytes only: there the
  // tree is deeper than MAX_PATH, which Windows opens past by the \\?\ form, and no deeper.
  const int depth = ForWindows() ? 300 : 3000;
  const std::size_t longest = ForWindows() ? 32767 : 4095;
  const std::string level = std::string("folder12") + FolderJoin();
  const std::set<int> with_file = {10, depth / 2, depth};
  int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  std::string shown = std::string("deep") + FolderJoin();
  ASSERT_EQ(mkdirat(folder, "deep", 0755), 0);
  int below = openat(folder, "deep", O_RDONLY | O_DIRECTORY);
  close(folder);
  folder = below;
  std::vector<std::string> expected;
  for (int k = 1; k <= depth; ++k) {
    ASSERT_EQ(mkdirat(folder, "folder12", 0755), 0);
    below = openat(folder, "folder12", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(below, 0);
    close(folder);
    folder = below;
    shown += level;
    if (with_file.count(k) == 0) continue;
    // Written where a path reaches, then moved down with its stamp.
    Protected("game.exe", 2000, static_cast<std::uint32_t>(k));
    ASSERT_EQ(renameat(AT_FDCWD, Path("game.exe").c_str(), folder, "game.exe"), 0);
    const std::string path = shown + "game.exe";
    const std::string note = path.size() > longest
                                 ? "   the host file's name is " + std::to_string(path.size()) +
                                       " bytes, longer than the system opens: zoziri cannot be "
                                       "given it"
                                 : "";
    expected.insert(expected.begin(), "passed     " + path + note + "\n");
  }
  close(folder);
  std::string all;
  for (const std::string& line : expected) all += line;
  RunOptions options;
  options.cwd = dir_;
  options.open_files_limit = 200;  // far fewer than the folders on the way
  for (const char* jobs : {"1", "8"}) {
    const RunResult run = RunScan({"-j", jobs, "deep"}, options);
    EXPECT_EQ(run.out, all) << jobs;
    EXPECT_EQ(SummaryOf(run.screen),
              "3 files: 3 passed, 0 modified (0 with a stamp that is no date), 0 unreadable");
    EXPECT_EQ(run.status, 0);
  }
  // zoziri takes the shallow name, and cannot be given the deep ones.
  options.command.clear();
  EXPECT_EQ(Run({HostOf("deep/" +
                        [&] {
                          std::string way;
                          for (int k = 0; k < 10; ++k) way += level;
                          return way;
                        }() +
                        "game.exe")},
                options)
                .status,
            0);
  if (!ForWindows()) {
    EXPECT_NE(Run({expected.front().substr(11, expected.front().find("   ") - 11)}, options).status,
              0);
  }
  RunIn(dir_, "rm -rf deep");  // rm walks as the scan does; remove_all goes by whole paths
}

// A name that would reorder or break its own line on a terminal is shown with '?' for those
// characters, by zoziri-scan as by zoziri; the JSON escapes them.
TEST_F(Scan, LayoutControlsInNamesAreShownAsQuestionMarks) {
  ASSERT_EQ(mkdir(Path("odd").c_str(), 0755), 0);
  Protected("odd/gnp\xe2\x80\xae.exe", 500, 1);  // U+202E: "gnp" then "exe." right to left
  Protected("odd/two\xe2\x80\xa8lines.exe", 500, 2);
  const RunResult text = RunScan({"-j", "1", Path("odd")});
  EXPECT_EQ(text.out, "passed     " + Walked(Path("odd"), "gnp?.exe") + "\n" + "passed     " +
                          Walked(Path("odd"), "two?lines.exe") + "\n");
  const RunResult json = RunScan({"--json", Path("odd")});
  EXPECT_NE(json.out.find(JsonText(FolderJoin()) + "gnp\\u202e.exe\""), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(JsonText(FolderJoin()) + "two\\u2028lines.exe\""), std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("\xe2\x80"), std::string::npos) << json.out;
  const RunResult zoziri = Run({Path("odd/gnp\xe2\x80\xae.exe")});
  EXPECT_EQ(zoziri.status, 0);
  EXPECT_NE(zoziri.screen.find(Path("odd/gnp?.exe") + " passed integrity check!"),
            std::string::npos)
      << zoziri.screen;
}

// A file in a format zoziri does not read is checked as a file, and its line says that its
// members were not; the summary counts them by format.
TEST_F(Scan, FormatsNotReadAreSaidToBeNotEntered) {
  ASSERT_EQ(mkdir(Path("kept").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(Path("game.exe"), ProtectableContent(3000, 1)));
  Sh("7z a -bd kept/a.7z game.exe && tar cf kept/b.tar game.exe && gzip -c game.exe >kept/c.gz && "
     "bzip2 -c game.exe >kept/d.bz2 && xz -c game.exe >kept/e.xz && zstd -q game.exe -o "
     "kept/f.zst");
  Sh("7z t kept/a.7z && tar tf kept/b.tar && gzip -t kept/c.gz && bzip2 -t kept/d.bz2 && "
     "xz -t kept/e.xz && zstd -q -t kept/f.zst");
  Sh("cp kept/b.tar tar.member && python3 -c \"import zipfile; "
     "zipfile.ZipFile('kept/g.zip', 'w').write('tar.member', 'IN.TAR')\"");
  Protected("kept/h.exe", 500, 2);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.7z", "7-Zip archive"},
      {"b.tar", "tar archive"},
      {"c.gz", "gzip file"},
      {"d.bz2", "bzip2 file"},
      {"e.xz", "xz file"},
      {"f.zst", "zstd file"},
      {"g.zip/IN.TAR", "tar archive"},
      {"h.exe", ""},
  };
  const RunResult run = RunScan({"-j", "1", Path("kept")});
  const std::vector<Line> lines = ParseLines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].path, Walked(Path("kept"), expected[k].first));
    const std::string& format = expected[k].second;
    if (format.empty()) {
      EXPECT_EQ(lines[k].word, "passed");
      EXPECT_EQ(lines[k].detail, "");
    } else {
      EXPECT_EQ(lines[k].word, "modified") << lines[k].path;
      EXPECT_TRUE(lines[k].detail.ends_with("perhaps never protected; not entered: " + format))
          << lines[k].detail;
    }
  }
  EXPECT_EQ(SummaryOf(run.screen),
            "8 files: 1 passed, 7 modified (0 with a stamp that is no date), 0 unreadable; 1 "
            "container entered; not entered: 1 7-Zip archive, 1 bzip2 file, 1 gzip file, 2 tar "
            "archives, 1 xz file, 1 zstd file");
  const RunResult json = RunScan({"--json", Path("kept/a.7z"), Path("kept/h.exe")});
  EXPECT_NE(json.out.find("\"host_file\": \"" + Path("kept/a.7z") +
                          "\", \"not_entered\": \"7-Zip archive\"}\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("\"host_file\": \"" + Path("kept/h.exe") + "\", \"not_entered\": null}\n"),
      std::string::npos)
      << json.out;
}

// --files-from checks exactly the names listed, in the list's order, from a file or standard
// input, ended by newline or (-0) by NUL; the shards' outputs joined in their order are the
// output of one run over the whole list, at any number of jobs.
TEST_F(Scan, ListsAndShardsGiveTheOutputOfOneRun) {
  MakeCollection();
  // A name with a line break, which only -0 can list; Windows names hold no control codes.
  if (!ForWindows()) Protected("tree/line\nbreak.exe", 500, 9);
  // The list's order is not the walk's: reversed, and a container's member named on its own.
  Sh("find tree -type f -print0 | sort -rz > list0 && printf 'tree/nested.zip/INNER.ZIP\\0' "
     ">> list0 && tr '\\0' '\\n' < list0 | LC_ALL=C grep -av -e break -e 'tree/line$' > list; "
     "true");
  RunOptions options;
  options.cwd = dir_;
  const RunResult whole = RunScan({"-j", "1", "-0", "--files-from", "list0"}, options);
  std::vector<std::string> listed;
  {
    std::istringstream names(ReadAll(Path("list0")));
    for (std::string name; std::getline(names, name, '\0');) listed.push_back(name);
  }
  // Each listed name in the list's order; a container gives its members, its own line left out.
  const auto shown = [](std::string name) {
    std::replace(name.begin(), name.end(), '\n', '?');
    return name;
  };
  std::size_t next = 0;
  for (const Line& line : ParseLines(whole.out)) {
    while (next < listed.size() && line.path != listed[next] &&
           !line.path.starts_with(listed[next] + "/") && line.path != shown(listed[next])) {
      ++next;
    }
    EXPECT_LT(next, listed.size()) << line.path;
  }
  if (!ForWindows()) {
    EXPECT_NE(whole.out.find("passed     tree/line?break.exe\n"), std::string::npos) << whole.out;
  }
  EXPECT_TRUE(whole.out.ends_with("passed     tree/nested.zip/INNER.ZIP/INNER.EXE\n")) << whole.out;
  std::string joined;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    joined += RunScan({"-j8", "--null", "--shard", shard, "--files-from=list0"}, options).out;
  }
  EXPECT_EQ(joined, whole.out);
  // Newline-ended, from standard input, through a pipe.
  Sh(ScanShellCommand() + " -j 4 --files-from - < list > from-stdin; true");
  std::string expected;
  for (const Line& line : ParseLines(whole.out)) {
    if (line.path.find("break") != std::string::npos) continue;
    expected += line.word;
    expected.resize(expected.size() + 11 - line.word.size(), ' ');
    expected += line.path + (line.detail.empty() ? "" : "   " + line.detail) + "\n";
  }
  EXPECT_EQ(ReadAll(Path("from-stdin")), expected);
  EXPECT_GE(listed.size(), 10U);
  // A list that cannot be read, and lists with PATHs, are usage errors.
  EXPECT_EQ(RunScan({"--files-from", "missing"}, options).status, 1);
  EXPECT_EQ(RunScan({"--files-from", "list", "tree"}, options).status, 1);
  EXPECT_EQ(RunScan({"--shard", "4/3", "--files-from", "list"}, options).status, 1);
  EXPECT_EQ(RunScan({"-0", "tree"}, options).status, 1);
}

// --sfv lists each host file read whole with its common CRC-32, which cksfv and rhash confirm;
// a file changed since makes them fail. A container's members are left out.
TEST_F(Scan, SfvListsAreCheckedByTheirOwnTools) {
  MakeCollection();
  RunOptions options;
  options.cwd = dir_;
  for (const char* jobs : {"1", "8"}) {
    const RunResult run = RunScan({"-j", jobs, "--sfv", "tree"}, options);
    ASSERT_TRUE(WriteFile(Path(std::string("list") + jobs + ".sfv"), run.out));
  }
  const std::string sfv = ReadAll(Path("list1.sfv"));
  EXPECT_EQ(sfv, ReadAll(Path("list8.sfv")));
  EXPECT_NE(sfv.find(Walked("tree", "good.exe") + " "), std::string::npos) << sfv;
  EXPECT_NE(sfv.find(Walked("tree", "with blank.exe") + " "), std::string::npos) << sfv;
  EXPECT_EQ(sfv.find(Walked("tree", "games.zip")), std::string::npos) << sfv;  // its members
  EXPECT_EQ(sfv.find("GAME.EXE"), std::string::npos) << sfv;
  std::istringstream lines(sfv);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::size_t gap = line.rfind(' ');
    ASSERT_NE(gap, std::string::npos) << line;
    const std::string crc = line.substr(gap + 1);
    EXPECT_EQ(crc.size(), 8U) << line;
    EXPECT_EQ(crc.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
  }
  EXPECT_EQ(count, 6U);  // bad?.exe, changed.exe, good.exe, notes.txt, sub/deep.exe, with blank
  // The Linux tools take the names of a list written on Windows with '/' for its '\', less the
  // name Wine lists with U+FFFD, which names no host file.
  if (ForWindows()) {
    std::string host_list;
    std::istringstream listed(HostOf(sfv));
    for (std::string line; std::getline(listed, line);) {
      if (line.find("\xef\xbf\xbd") == std::string::npos) host_list += line + "\n";
    }
    ASSERT_TRUE(WriteFile(Path("list1.sfv"), host_list));
  }
  Sh("cksfv -q -f list1.sfv && rhash --skip-ok -c list1.sfv");
  ASSERT_TRUE(WriteFile(Path("tree/good.exe"), "other content"));
  ASSERT_NE(std::system(("cd '" + dir_ + "' && cksfv -q -f list1.sfv >/dev/null 2>&1").c_str()), 0);
  ASSERT_NE(std::system(("cd '" + dir_ + "' && rhash -c list1.sfv >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(RunScan({"--sfv", "--json", "tree"}, options).status, 1);
}

}  // namespace
}  // namespace zoziri_test
