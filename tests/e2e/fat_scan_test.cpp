// FAT images built to mislead zoziri-scan: entries no path reaches, folders longer than a FAT
// folder may be, files larger than their volume. Each line must be what zoziri says of its path,
// or say why zoziri cannot be given it.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

class FatScan : public E2e {
 protected:
  void Sh(const std::string& command) { RunIn(dir_, command); }

  RunResult RunScan(std::vector<std::string> args) {
    RunOptions options;
    options.command = {ZOZIRI_SCAN_BINARY};
    return Run(std::move(args), options);
  }

  void Python(const std::string& script) {
    ASSERT_TRUE(WriteFile(Path("make.py"), script));
    Sh("python3 make.py");
  }

  // `content` as the host file `name`, for mcopy.
  void Host(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(Path(name), content));
  }

  // A line as zoziri-scan writes it, without its line end; "x" for the words of a modified one,
  // which stand after the path, up to the "x".
  std::string Line(const std::string& word, const std::string& path, const std::string& what) {
    std::string line = word;
    line.resize(11, ' ');
    return line + Path(path) + (what.empty() ? "" : what == "x" ? "   " : "   " + what);
  }

  static std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = std::min(out.find('\n', at), out.size());
      lines.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

// mtools writes the names, and the test changes a few bytes of each where no tool goes: a long
// name "Sub/X.com" beside the folder SUB that holds X.COM, a long name "..", a short name of
// blanks, a short name that an earlier entry has, and a "." entry among the files. Each of
// those, protected, would have passed under a name that zoziri takes for another entry or none.
TEST_F(FatScan, ANameNoPathTakesIsUnreadable) {
  Sh("mkfs.fat -C names.ima 1440 && mmd -i names.ima ::GAMES ::GAMES/SUB");
  const char* const names[] = {"x", "decoy", "dots", "blank", "one", "two", "dot"};
  for (int k = 0; k < 7; ++k) Host(names[k], NoDateContent(3000, 40 + static_cast<unsigned>(k)));
  Sh("mcopy -i names.ima x ::GAMES/SUB/X.COM && mcopy -i names.ima decoy ::GAMES/Sub_X.com && "
     "mcopy -i names.ima dots ::GAMES/Ab && mcopy -i names.ima blank ::GAMES/BLANK.COM && "
     "mcopy -i names.ima one ::GAMES/ONE.COM && mcopy -i names.ima two ::GAMES/TWO.COM && "
     "mcopy -i names.ima dot ::GAMES/DOT.COM");
  const std::string image = Path("names.ima");
  PatchFatEntry(image, "X       COM", StampField, RegisterOf(ReadAll(Path("x"))) + 1);
  const std::pair<const char*, const char*> stamped[] = {
      {"SUB_X   COM", "decoy"}, {"AB         ", "dots"}, {"BLANK   COM", "blank"},
      {"ONE     COM", "one"},   {"TWO     COM", "two"},  {"DOT     COM", "dot"}};
  for (const auto& [short_name, file] : stamped) {
    PatchFatEntry(image, short_name, StampField, RegisterOf(ReadAll(Path(file))));
  }
  Python(R"(b = bytearray(open("names.ima", "rb").read())
def entry(name):
    for at in range(0, len(b), 32):
        if b[at:at + 11] == name and b[at + 11] != 0x0F:
            return at
    raise SystemExit(name)
at = entry(b"SUB_X   COM"); assert b[at - 32 + 11] == 0x0F; b[at - 32 + 7] = ord("/")
at = entry(b"AB         "); assert b[at - 32 + 11] == 0x0F; b[at - 32 + 1] = b[at - 32 + 3] = ord(".")
at = entry(b"BLANK   COM"); b[at:at + 11] = b" " * 11
at = entry(b"TWO     COM"); b[at:at + 11] = b"ONE     COM"
at = entry(b"DOT     COM"); b[at:at + 11] = b".          "
open("names.ima", "wb").write(b)
)");
  // mtools reads the names as they now stand.
  Sh("mdir -i names.ima ::GAMES | grep -q ' Sub/X.com$' && mdir -i names.ima ::GAMES | grep -q "
     "' \\.\\.$' && test $(mdir -i names.ima ::GAMES | grep -c '^ONE      COM') = 2");

  const std::vector<std::string> lines = Lines(RunScan({image + "/GAMES"}).out);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[0].rfind(Line("modified", "names.ima/GAMES/SUB/X.COM", "x"), 0), 0U) << lines[0];
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  EXPECT_EQ(rest,
            (std::vector<std::string>{
                Line("unreadable", "names.ima/GAMES/Sub/X.com", "name holds a separator"),
                Line("unreadable", "names.ima/GAMES/..", "name is . or .."),
                Line("unreadable", "names.ima/GAMES/", "name is blank"),
                Line("passed", "names.ima/GAMES/ONE.COM", ""),
                Line("unreadable", "names.ima/GAMES/ONE.COM", "name taken by an earlier entry"),
                Line("unreadable", "names.ima/GAMES/.", "name is . or .."),
            }));
  // JSON gives the bytes of each such path as well, and of no other.
  const std::string json = RunScan({"--json", image + "/GAMES"}).out;
  std::string hex;
  for (const char c : Path("names.ima/GAMES/Sub/X.com")) {
    static constexpr char Digits[] = "0123456789abcdef";
    hex += Digits[static_cast<unsigned char>(c) >> 4];
    hex += Digits[static_cast<unsigned char>(c) & 15];
  }
  EXPECT_NE(json.find("\"path_hex\": \"" + hex + "\""), std::string::npos) << json;
  std::size_t with_bytes = 0;
  for (std::size_t at = json.find("path_hex"); at != std::string::npos;
       at = json.find("path_hex", at + 1)) {
    ++with_bytes;
  }
  EXPECT_EQ(with_bytes, 5U);
  // zoziri on the path the decoy would have shown checks the real file.
  EXPECT_EQ(Run({image + "/GAMES/SUB/X.COM"}).status, 3);
  EXPECT_EQ(Run({image + "/GAMES/ONE.COM"}).status, 0);
}

// A chain that loops at its first cluster under the largest size an entry holds: more than the
// volume's data area, so the file is malformed before a cluster is read.
TEST_F(FatScan, AFileLargerThanItsVolumeIsNotFound) {
  Sh("mkfs.fat -C loop.ima 1440");
  Host("loop", "loop");
  Host("fits", NoDateContent(3000, 50));
  Sh("mcopy -i loop.ima loop ::LOOP.COM && mcopy -i loop.ima fits ::FITS.COM");
  const std::string image = Path("loop.ima");
  PatchFatEntry(image, "LOOP    COM", SizeField, 0xFFFFFFFF);
  PatchFatEntry(image, "FITS    COM", StampField, RegisterOf(ReadAll(Path("fits"))));
  Python(R"(b = bytearray(open("loop.ima", "rb").read())
at = next(a for a in range(0x2600, 0x4200, 32) if b[a:a + 11] == b"LOOP    COM")
first = b[at + 26] | b[at + 27] << 8
for fat in (0x200, 0x1400):
    pair = fat + first * 3 // 2
    value = b[pair] | b[pair + 1] << 8
    value = (value & 0x000F) | first << 4 if first & 1 else (value & 0xF000) | first
    b[pair], b[pair + 1] = value & 0xFF, value >> 8
open("loop.ima", "wb").write(b)
)");
  // mtools sees the size, and fsck.fat that no chain holds it.
  Sh("mdir -i loop.ima :: | grep -q '^LOOP     COM  4294967295 '");
  Sh("fsck.fat -n loop.ima | grep -q 'File size is 4294967295 bytes'");

  const RunResult one = Run({image + "/LOOP.COM"});
  EXPECT_EQ(one.screen, Banner + NotFoundLine(image + "/LOOP.COM"));
  EXPECT_EQ(one.status, 2);
  const std::vector<std::string> lines = Lines(RunScan({image}).out);
  ASSERT_EQ(lines.size(), 2U);  // the image entered makes no line of its own
  EXPECT_EQ(lines[0], Line("unreadable", "loop.ima/LOOP.COM", "not found"));
  EXPECT_EQ(lines[1], Line("passed", "loop.ima/FITS.COM", ""));
}

// A folder of 70,000 entries, where FAT allows 65,536: the entries up to the limit are checked,
// and the folder itself is reported for what lies beyond it, never dropped without a word.
TEST_F(FatScan, AFolderPastTheFatLimitIsReported) {
  Sh("mkfs.fat -F 32 -s 1 -C big.img 40000 && mmd -i big.img ::BIG");
  Python(R"(import struct
b = bytearray(open("big.img", "rb").read())
bps, spc, reserved, fats = struct.unpack_from("<HBHB", b, 11)
fat_size, root = struct.unpack_from("<I", b, 36)[0], struct.unpack_from("<I", b, 44)[0]
fat = reserved * bps
data = fat + fats * fat_size * bps
def cluster(c):
    return data + (c - 2) * bps * spc
at = next(a for a in range(cluster(root), cluster(root) + bps, 32) if b[a:a + 11] == b"BIG        ")
first = struct.unpack_from("<H", b, at + 26)[0] | struct.unpack_from("<H", b, at + 20)[0] << 16
entries = 70000
per_cluster = bps * spc // 32
chain = [first] + [first + 1 + k for k in range((entries + per_cluster - 1) // per_cluster - 1)]
for copy in range(fats):
    for k, c in enumerate(chain):
        assert k == 0 or struct.unpack_from("<I", b, fat + copy * fat_size * bps + c * 4)[0] == 0
        link = chain[k + 1] if k + 1 < len(chain) else 0x0FFFFFFF
        struct.pack_into("<I", b, fat + copy * fat_size * bps + c * 4, link)
for k in range(2, entries):
    place = cluster(chain[k // per_cluster]) + k % per_cluster * 32
    b[place:place + 32] = b"F%07d   " % k + bytes([0x20]) + bytes(10) + b"\xff" * 4 + bytes(6)
open("big.img", "wb").write(b)
)");
  // mtools lists every entry of the folder.
  Sh("test $(mdir -i big.img ::BIG | grep -c '^F0') = 69998");

  const std::string image = Path("big.img");
  const RunResult run = RunScan({"-q", image + "/BIG"});
  EXPECT_EQ(run.out, Line("unreadable", "big.img/BIG/", "data corrupt") + "\n");
  EXPECT_NE(run.screen.find("65534 files: 65534 passed, 0 modified (0 with a stamp that is no "
                            "date), 0 unreadable; 1 folder not listed"),
            std::string::npos)
      << run.screen;
  EXPECT_EQ(Run({image + "/BIG/F0065535"}).status, 0);
  EXPECT_EQ(Run({image + "/BIG/F0065536"}).status, 2);
}

}  // namespace
}  // namespace zoziri_test
