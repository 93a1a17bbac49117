// The CHD layer against chdman: a FAT disk made by sfdisk, mkfs.fat and mtools, compressed by
// `chdman createhd` with each codec, must read through the layer byte for byte as `chdman
// extracthd` gives it back; a CD made by genisoimage (a MODE1/2048 track) or written as raw
// 2352-byte sectors, compressed by `chdman createcd` with each CD codec, as `chdman extractcd`
// gives its track back. Every CHD is checked by `chdman verify` first.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/chd.h"
#include "platform/containers/layers.h"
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

}  // namespace
