// The CHD layer against chdman: a FAT disk made by sfdisk, mkfs.fat and mtools, compressed by
// `chdman createhd` with each codec, must read through the layer byte for byte as `chdman
// extracthd` gives it back; a CD made by genisoimage (a MODE1/2048 track) or written as raw
// 2352-byte sectors, compressed by `chdman createcd` with each CD codec, as `chdman extractcd`
// gives its track back. Every CHD is checked by `chdman verify` first.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/chd.h"
#include "platform/dos_codes.h"
#include "tests/support/fat_images.h"

namespace {

namespace fat = platform::containers;
using zoziri_test::ReadBytes;
using zoziri_test::Shell;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The files beside an image, read from memory that the layer owns.
struct Folder {
  std::string path;
  std::vector<std::string> asked;
};

struct HeldFile {
  std::string bytes;
  fat::MemoryState memory;
};

int OpenInFolder(void* context, std::string_view name, fat::Owned& state, fat::Source& file) {
  auto& folder = *static_cast<Folder*>(context);
  folder.asked.emplace_back(name);
  const std::string path = folder.path + "/" + std::string(name);
  if (!Shell("test -f " + Quote(path))) return platform::FileNotFound;
  HeldFile* held = fat::Make<HeldFile>(state);
  if (held == nullptr) return platform::NotEnoughMemory;
  held->bytes = ReadBytes(path);
  held->memory = {reinterpret_cast<const unsigned char*>(held->bytes.data()), held->bytes.size()};
  file = fat::MemorySource(held->memory);
  return 0;
}

int ListFolder(void* context, std::size_t head, fat::BesideVisitor visit, void* visit_context) {
  auto& folder = *static_cast<Folder*>(context);
  const std::string list = folder.path + "/.list";
  if (!Shell("cd " + Quote(folder.path) + " && ls -1 > .list")) return platform::PathNotFound;
  const std::string names = ReadBytes(list);
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\n', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name == ".list") continue;
    const std::string bytes = ReadBytes(folder.path + "/" + name).substr(0, head);
    if (!visit(visit_context, name, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size())) {
      break;
    }
  }
  return 0;
}

struct Opened {
  std::string bytes;
  fat::MemoryState memory;
  Folder folder;
  fat::Owned state = fat::NoState();
  fat::Source inner;
  bool found = false;
  int error = 0;
};

void Open(const std::string& folder, const std::string& name, Opened& opened) {
  opened.bytes = ReadBytes(folder + "/" + name);
  opened.memory = {reinterpret_cast<const unsigned char*>(opened.bytes.data()),
                   opened.bytes.size()};
  opened.folder.path = folder;
  fat::LayerContext context;
  context.related = {OpenInFolder, &opened.folder, ListFolder};
  opened.error = fat::ChdLayer.open(fat::MemorySource(opened.memory), context, opened.state,
                                    opened.inner, opened.found);
}

// The whole inner source in pieces of an odd size; `error` the first read that failed.
std::string ReadWhole(const fat::Source& source, int& error, std::size_t piece = 65536 + 1536 + 7) {
  std::string whole;
  std::vector<char> buffer(piece);
  error = 0;
  while (whole.size() < source.size) {
    std::size_t got = 0;
    error = fat::ReadAt(source, whole.size(), buffer.data(), piece, got);
    if (error != 0) break;
    whole.append(buffer.data(), got);
    if (got < piece) break;
  }
  return whole;
}

class Chd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = zoziri_test::MakeTempFolder();
    const std::string disk = Path("disk.raw");
    ASSERT_TRUE(Shell("truncate -s 6M " + Quote(disk)));
    ASSERT_TRUE(Shell("echo 'start=2048, size=10240, type=6' | sfdisk " + Quote(disk)));
    ASSERT_TRUE(Shell("mkfs.fat --offset 2048 " + Quote(disk) + " 5120"));
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("noise.bin"), zoziri_test::NoiseBytes(1 << 20, 9)));
    std::string text;
    for (int line = 0; line < 20000; ++line) text += "line " + std::to_string(line) + "\r\n";
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("text.txt"), text));
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && mcopy -m -i " + Quote(disk) +
                      "@@1048576 noise.bin text.txt ::/"));
    raw_ = ReadBytes(disk);
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Quote(dir_)); }
  static std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // The layer's bytes of `name`, which must open.
  static std::string Presented(const std::string& name) {
    Opened opened;
    Open(dir_, name, opened);
    EXPECT_EQ(opened.error, 0) << name;
    EXPECT_TRUE(opened.found) << name;
    if (!opened.found) return {};
    int error = 0;
    std::string whole = ReadWhole(opened.inner, error);
    EXPECT_EQ(error, 0) << name;
    return whole;
  }

  static std::string dir_;
  static std::string raw_;
};

std::string Chd::dir_;
std::string Chd::raw_;

// chdman's own codecs for hard disks: its default (lzma, zlib, huff, flac, each hunk the one
// that packs it best), none at all, and each alone.
TEST_F(Chd, EveryHardDiskCodecReadsAsChdmanExtractsIt) {
  const struct {
    const char* name;
    const char* options;
  } Cases[] = {
      {"default.chd", ""},           {"none.chd", "-c none"}, {"zlib.chd", "-c zlib"},
      {"lzma.chd", "-c lzma"},       {"huff.chd", "-c huff"}, {"flac.chd", "-c flac"},
      {"mixed.chd", "-c huff,zlib"},
  };
  for (const auto& made : Cases) {
    const std::string name = made.name;
    ASSERT_TRUE(Shell("chdman createhd -f -i " + Quote(Path("disk.raw")) + " -o " +
                      Quote(Path(name)) + " " + made.options))
        << name;
    ASSERT_TRUE(Shell("chdman verify -i " + Quote(Path(name)))) << name;
    ASSERT_TRUE(
        Shell("chdman extracthd -f -i " + Quote(Path(name)) + " -o " + Quote(Path(name + ".raw"))))
        << name;
    const std::string extracted = ReadBytes(Path(name + ".raw"));
    ASSERT_EQ(extracted, raw_) << name;
    EXPECT_TRUE(Presented(name) == extracted) << name;
  }
}

// zstd hunks, where this chdman writes them (0.262 on) and this build has libzstd.
TEST_F(Chd, ZstdHunksReadAsChdmanExtractsThem) {
  if (!Shell("chdman createhd -f -i " + Quote(Path("disk.raw")) + " -o " + Quote(Path("zstd.chd")) +
             " -c zstd")) {
    GTEST_SKIP() << "this chdman writes no zstd hunks";
  }
  ASSERT_TRUE(Shell("chdman verify -i " + Quote(Path("zstd.chd"))));
  Opened opened;
  Open(dir_, "zstd.chd", opened);
  ASSERT_TRUE(opened.found);
  int error = 0;
  const std::string whole = ReadWhole(opened.inner, error);
#if defined(ZOZIRI_ZSTD)
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(whole == raw_);
#else
  EXPECT_EQ(error, platform::AccessDenied);
#endif
}

// A CD's first data track, from a cue sheet of genisoimage's ISO (MODE1/2048) or of the same
// sectors raw (MODE1/2352, written by chd_fixtures.py and turned back into the ISO by bchunk),
// with each CD codec and chdman's default choice among them.
TEST_F(Chd, EveryCdCodecReadsAsChdmanExtractsTheTrack) {
  ASSERT_TRUE(Shell("mkdir -p " + Quote(Path("disc")) + " && cp " + Quote(Path("noise.bin")) + " " +
                    Quote(Path("text.txt")) + " " + Quote(Path("disc"))));
  ASSERT_TRUE(Shell("genisoimage -quiet -o " + Quote(Path("cd.iso")) + " " + Quote(Path("disc"))));
  ASSERT_TRUE(Shell("python3 " ZOZIRI_CHD_FIXTURES " raw-cd " + Quote(Path("cd.iso")) + " " +
                    Quote(Path("cd.bin"))));
  ASSERT_TRUE(zoziri_test::WriteBytes(
      Path("iso.cue"),
      "FILE \"cd.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"));
  ASSERT_TRUE(zoziri_test::WriteBytes(
      Path("raw.cue"), "FILE \"cd.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"));
  ASSERT_TRUE(
      Shell("cd " + Quote(dir_) + " && bchunk cd.bin raw.cue back && cmp back01.iso cd.iso"));
  const std::string iso = ReadBytes(Path("cd.iso"));
  const std::string raw = ReadBytes(Path("cd.bin"));
  for (const char* cue : {"iso", "raw"}) {
    for (const char* codec : {"cdzl", "cdlz", "cdfl", ""}) {
      const std::string name = std::string(cue) + "_" + codec + ".chd";
      const std::string options = *codec == 0 ? "" : std::string(" -c ") + codec;
      ASSERT_TRUE(Shell("chdman createcd -f -i " + Quote(Path(std::string(cue) + ".cue")) + " -o " +
                        Quote(Path(name)) + options))
          << name;
      ASSERT_TRUE(Shell("chdman verify -i " + Quote(Path(name)))) << name;
      ASSERT_TRUE(Shell("chdman extractcd -f -i " + Quote(Path(name)) + " -o " +
                        Quote(Path(name + ".cue")) + " -ob " + Quote(Path(name + ".bin"))))
          << name;
      const std::string extracted = ReadBytes(Path(name + ".bin"));
      ASSERT_TRUE(extracted == (std::string(cue) == "iso" ? iso : raw)) << name;
      EXPECT_TRUE(Presented(name) == extracted) << name;
    }
  }
  // The raw sectors' sync and ECC were right, so chdman dropped them from every frame of the
  // first hunk (its first byte flags them) and the layer rebuilt them.
  const std::string packed = ReadBytes(Path("raw_cdzl.chd"));
  fat::MemoryState memory{reinterpret_cast<const unsigned char*>(packed.data()), packed.size()};
  const fat::Source file = fat::MemorySource(memory);
  fat::ChdHeader header;
  bool found = false;
  ASSERT_EQ(fat::ReadChdHeader(file, header, found), 0);
  ASSERT_TRUE(found);
  std::unique_ptr<unsigned char[]> map;
  ASSERT_EQ(fat::ReadChdMap(file, header, map, found), 0);
  ASSERT_TRUE(found);
  const fat::MapEntry first = fat::MapAt(map.get(), 0);
  ASSERT_EQ(first.kind, fat::HunkKind::Codec0);
  EXPECT_EQ(static_cast<unsigned char>(packed[first.offset]), 0xFF);
}

// A child made against its parent reads through the parent found beside it by its SHA-1, not
// by name: a CHD of another disk beside it is passed over, and without the parent the child is
// not read at all.
TEST_F(Chd, ChildReadsThroughItsParentBesideIt) {
  const std::string family = Path("family");
  ASSERT_TRUE(Shell("mkdir -p " + Quote(family) + " && cp " + Quote(Path("disk.raw")) + " " +
                    Quote(family + "/child.raw")));
  ASSERT_TRUE(Shell("cd " + Quote(family) +
                    " && echo changed > new.txt && mcopy -i child.raw@@1048576 new.txt ::/"));
  ASSERT_TRUE(Shell("chdman createhd -f -i " + Quote(Path("disk.raw")) + " -o " +
                    Quote(family + "/a_parent.chd")));
  ASSERT_TRUE(Shell("chdman createhd -f -i " + Quote(family + "/child.raw") + " -o " +
                    Quote(family + "/b_other.chd")));
  ASSERT_TRUE(Shell("chdman createhd -f -i " + Quote(family + "/child.raw") + " -o " +
                    Quote(family + "/c_child.chd") + " -op " + Quote(family + "/a_parent.chd")));
  ASSERT_TRUE(Shell("chdman verify -i " + Quote(family + "/c_child.chd") + " -ip " +
                    Quote(family + "/a_parent.chd")));
  const std::string child = ReadBytes(family + "/child.raw");
  ASSERT_NE(child, raw_);
  Opened opened;
  Open(family, "c_child.chd", opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.folder.asked, std::vector<std::string>{"a_parent.chd"});
  int error = 0;
  EXPECT_TRUE(ReadWhole(opened.inner, error) == child);
  EXPECT_EQ(error, 0);

  ASSERT_TRUE(Shell("mv " + Quote(family + "/a_parent.chd") + " " + Quote(Path("away.chd"))));
  Opened orphan;
  Open(family, "c_child.chd", orphan);
  EXPECT_EQ(orphan.error, 0);
  EXPECT_FALSE(orphan.found);
}

// CHDs that chd_fixtures.py writes: with copies of hunks, in versions 5, 4 and 3, which chdman
// verify passes; and with maps that chdman refuses and so does the layer: a hunk past the
// file's end, a map whose CRC-16 does not hold. Two hunks that copy each other are read as a
// data error, not forever; a file cut short loses its map.
TEST_F(Chd, WrittenMapsAndHostileOnes) {
  for (const char* kind : {"good", "past-end", "loop", "bad-crc"}) {
    ASSERT_TRUE(Shell("python3 " ZOZIRI_CHD_FIXTURES " chd " + std::string(kind) + " " +
                      Quote(Path(std::string(kind) + ".chd"))));
  }
  for (const char* version : {"v3", "v4"}) {
    ASSERT_TRUE(Shell("python3 " ZOZIRI_CHD_FIXTURES " " + std::string(version) + " " +
                      Quote(Path(std::string(version) + ".chd"))));
  }
  for (const char* name : {"good.chd", "v3.chd", "v4.chd"}) {
    ASSERT_TRUE(Shell("chdman verify -i " + Quote(Path(name)))) << name;
    ASSERT_TRUE(Shell("chdman extracthd -f -i " + Quote(Path(name)) + " -o " +
                      Quote(Path(std::string(name) + ".raw"))));
    EXPECT_TRUE(Presented(name) == ReadBytes(Path(std::string(name) + ".raw"))) << name;
  }
  for (const char* name : {"past-end.chd", "bad-crc.chd"}) {
    EXPECT_FALSE(Shell("chdman verify -i " + Quote(Path(name)))) << name;
    Opened opened;
    Open(dir_, name, opened);
    EXPECT_EQ(opened.error, 0) << name;
    EXPECT_FALSE(opened.found) << name;
  }
  Opened loop;
  Open(dir_, "loop.chd", loop);
  ASSERT_TRUE(loop.found);
  std::array<char, 4096> hunk{};
  std::size_t got = 0;
  EXPECT_EQ(fat::ReadAt(loop.inner, 0, hunk.data(), hunk.size(), got), 0);
  EXPECT_EQ(fat::ReadAt(loop.inner, 4096, hunk.data(), hunk.size(), got), platform::DataError);

  const std::string whole = ReadBytes(Path("good.chd"));
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("cut.chd"), whole.substr(0, whole.size() - 8)));
  Opened cut;
  Open(dir_, "cut.chd", cut);
  EXPECT_EQ(cut.error, 0);
  EXPECT_FALSE(cut.found);
}

// A zstd hunk as chdman 0.262 and later write it, a plain zstd frame, made here by the zstd
// tool since this chdman writes none; and a codec no build knows (laserdisc video), which is
// no hunk this layer can decode.
TEST_F(Chd, ZstdFramesDecodeAndUnknownCodecsCannotBe) {
  const std::string text = ReadBytes(Path("text.txt")).substr(0, 19584);
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("hunk"), text));
  ASSERT_TRUE(Shell("zstd -q -19 -f " + Quote(Path("hunk")) + " -o " + Quote(Path("hunk.zst"))));
  const std::string packed = ReadBytes(Path("hunk.zst"));
  fat::ChdCodecsOwned codecs = fat::MakeChdCodecs();
  ASSERT_NE(codecs, nullptr);
  std::string out(text.size(), '\0');
  auto* into = reinterpret_cast<unsigned char*>(out.data());
  const auto* from = reinterpret_cast<const unsigned char*>(packed.data());
  const int decoded =
      fat::DecodeChdHunk(*codecs, fat::FourCc("zstd"), from, packed.size(), into, out.size());
#if defined(ZOZIRI_ZSTD)
  EXPECT_EQ(decoded, 0);
  EXPECT_TRUE(out == text);
  // One byte short of the frame's content is a frame that does not fit the hunk.
  EXPECT_EQ(
      fat::DecodeChdHunk(*codecs, fat::FourCc("zstd"), from, packed.size(), into, out.size() - 1),
      platform::DataError);
#else
  EXPECT_EQ(decoded, platform::AccessDenied);
#endif
  EXPECT_EQ(fat::DecodeChdHunk(*codecs, fat::FourCc("avhu"), from, packed.size(), into, out.size()),
            platform::AccessDenied);
}

#if defined(ZOZIRI_WRAP_LOG)
extern "C" double __wrap_log(double x);                // NOLINT(bugprone-reserved-identifier)
extern "C" double __real_log(double x);                // NOLINT(bugprone-reserved-identifier)
extern "C" long __wrap_lround(double x);               // NOLINT(bugprone-reserved-identifier)
extern "C" long __real_lround(double x);               // NOLINT(bugprone-reserved-identifier)
extern "C" double __wrap_frexp(double x, int* power);  // NOLINT(bugprone-reserved-identifier)
extern "C" double __real_frexp(double x, int* power);  // NOLINT(bugprone-reserved-identifier)

// The program's own log, lround and frexp, which libFLAC's units are linked to, answer as
// glibc's do (log within a few units in the last place).
TEST(ChdFlacMath, AnswersAsGlibc) {
  for (const double x :
       {1e-310, 2.2e-308, 1e-5, 0.3, 0.5, 0.70710678, 1.0, 1.4142136, 2.0, 2.5, 3.5, -2.5, -0.5,
        0.49999999999999994, 10.0, 12345.678, 1e10, 4.5e15, 1e300}) {
    if (x > 0) {
      EXPECT_NEAR(__wrap_log(x), __real_log(x), 4e-16 * std::fabs(__real_log(x)) + 1e-300) << x;
    }
    // Past the range of long, lround's answer is unspecified (x86-64 and AArch64 differ).
    if (std::fabs(x) < 9.2e18) {
      EXPECT_EQ(__wrap_lround(x), __real_lround(x)) << x;
    }
    int ours = 0;
    int theirs = 0;
    EXPECT_EQ(__wrap_frexp(x, &ours), __real_frexp(x, &theirs)) << x;
    EXPECT_EQ(ours, theirs) << x;
  }
  EXPECT_TRUE(std::isnan(__wrap_log(-1.0)));
  EXPECT_EQ(__wrap_log(0.0), -std::numeric_limits<double>::infinity());
}
#endif

}  // namespace
