// The LHA kind and its decoders against archives that jlha writes at test time, at header
// levels 0, 1 and 2 and with each method it has, and against those archives patched where a
// hostile or broken one differs; lhasa confirms every patched archive that stays sound.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/containers/archives/lha_records.h"
#include "platform/containers/core/format.h"
#include "platform/platform.h"
#include "tests/support/kind_reader.h"
#include "tests/support/lzh_encoders.h"
#include "tests/support/zip_fixtures.h"

namespace platform::containers {}

namespace {

using platform::containers::Entry;
using platform::containers::LhaKind;
using platform::containers::StampForm;
using zoziri_test::ContentOf;
using zoziri_test::MountedKind;

constexpr std::size_t HeaderSize = platform::containers::LhaBaseSize;
constexpr std::size_t Checksum = platform::containers::LhaBaseChecksum;
constexpr std::size_t MethodId = platform::containers::LhaMethodId;
constexpr std::size_t CompressedSize = platform::containers::LhaCompressedSize;
constexpr std::size_t Stamp = platform::containers::LhaStamp;
constexpr std::size_t NameLength = platform::containers::LhaNameLength;
constexpr std::size_t Name = platform::containers::LhaName;

const char* const Files[] = {"PROSE.TXT", "NOISE.BIN",     "LARGE.TXT",
                             "EMPTY.TXT", "SUB/INNER.TXT", "SUB/DEEP/LEAF.TXT"};
const char* const Methods[] = {"o5", "o6", "o7", "z"};  // -lh5-, -lh6-, -lh7-, stored

std::string Folder;

std::string ArchiveName(int level, const std::string& method) {
  return "l" + std::to_string(level) + method + ".lzh";
}

// The archive jlha writes of the fixtures' files: a level and a method ("l1o5.lzh"), or one file
// alone at a level ("one1.lzh").
std::string JlhaCommand(const std::string& name) {
  if (name.rfind("one", 0) == 0) return "jlha a" + name.substr(3, 1) + " ../" + name + " PROSE.TXT";
  return "jlha a" + name.substr(1, name.size() - 5) + " ../" + name +
         " PROSE.TXT NOISE.BIN LARGE.TXT EMPTY.TXT SUB HOLLOW";
}

class Lha : public testing::Test {
 protected:
  static void SetUpTestSuite() { Folder = zoziri_test::MakeArchiveTree("lha"); }
  static void TearDownTestSuite() {
    zoziri_test::RemoveTree(Folder);
    Made().clear();
  }
  void SetUp() override { ASSERT_FALSE(Folder.empty()) << "the fixtures' files were not written"; }

  static bool Accepted(const std::string& name) {
    return zoziri_test::RunIn(Folder, "lhasa t " + name);
  }
  static std::set<std::string>& Made() {
    static std::set<std::string> made;
    return made;
  }
  // Each archive is made by jlha, and confirmed by lhasa, when a test first reads it: most tests
  // read one or two of them, and each jlha run starts a Java machine.
  static std::vector<unsigned char> Bytes(const std::string& name) {
    if (Made().count(name) == 0) {
      if (!zoziri_test::RunIn(Folder + "/tree", JlhaCommand(name)) || !Accepted(name)) {
        ADD_FAILURE() << "jlha or lhasa failed on " << name;
        return {};
      }
      Made().insert(name);
    }
    return zoziri_test::ReadArchiveBytes(Folder + "/" + name);
  }
  static std::string Original(const std::string& name) {
    return zoziri_test::FileText(Folder + "/tree/" + name);
  }
  // Writes `bytes` beside the fixtures, for lhasa to test.
  static bool LhasaAccepts(const std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen((Folder + "/patched.lzh").c_str(), "wb");
    if (file == nullptr) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return Accepted("patched.lzh");
  }

  MountedKind lha_;
};

// The level 0 or 1 header whose stored name is `name`, with '\' between folders.
std::size_t HeaderOf(const std::vector<unsigned char>& archive, const std::string& name) {
  for (std::size_t at = 0; at + Name + name.size() < archive.size(); ++at) {
    if (archive[at + MethodId] != '-' || archive[at + MethodId + 4] != '-') continue;
    if (archive[at + NameLength] != name.size()) continue;
    if (std::memcmp(archive.data() + at + Name, name.data(), name.size()) == 0) return at;
  }
  return zoziri_test::NoEntry;
}

// The header's 8-bit sum computed afresh after a patch.
void Reseal(std::vector<unsigned char>& archive, std::size_t header) {
  unsigned sum = 0;
  for (std::size_t k = 2; k < archive[header + HeaderSize] + 2U; ++k) sum += archive[header + k];
  archive[header + Checksum] = static_cast<unsigned char>(sum);
}

std::uint32_t CrcRegister(const std::string& content) {
  return ~static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

TEST_F(Lha, EveryLevelAndMethodDecodesEachFileAsItWas) {
  for (int level = 0; level <= 2; ++level) {
    for (const std::string method : Methods) {
      SCOPED_TRACE(ArchiveName(level, method));
      ASSERT_EQ(zoziri_test::Mount(LhaKind, Bytes(ArchiveName(level, method)), lha_), 0);
      ASSERT_TRUE(lha_.found);
      for (const char* name : Files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ContentOf(lha_, name), Original(name));
        // A copy of the decoder taken mid-way goes on where it stood, inside a match too.
        EXPECT_EQ(ContentOf(lha_, name, 54321), Original(name));
      }
    }
  }
}

// No tool here writes -lh4-: it is -lh5- with a 4 KiB window, so a -lh5- stream is one once
// its header says so. lhasa reads one whose matches reach farther back (the distance codes go
// to 8 KiB), and so does this reader.
TEST_F(Lha, Lh4IsLh5InASmallerWindow) {
  std::vector<unsigned char> bytes = Bytes(ArchiveName(0, "o5"));
  for (const char* name : {"SUB\\DEEP\\LEAF.TXT", "LARGE.TXT"}) {
    const std::size_t header = HeaderOf(bytes, name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    bytes[header + MethodId + 3] = '4';
    Reseal(bytes, header);
  }
  EXPECT_TRUE(LhasaAccepts(bytes));
  ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
  EXPECT_EQ(ContentOf(lha_, "SUB/DEEP/LEAF.TXT"), Original("SUB/DEEP/LEAF.TXT"));
  EXPECT_EQ(ContentOf(lha_, "LARGE.TXT"), Original("LARGE.TXT"));
}

// No tool here writes -lh1-, -lzs- or -lz5-: the tests' own small writers do, and lhasa
// confirms each archive before it is read.
TEST_F(Lha, MethodsOfOurOwnWritersDecodeAsWritten) {
  const struct {
    const char* method;
    std::vector<unsigned char> (*encode)(const std::string& content);
  } methods[] = {
      {"-lh1-", zoziri_test::EncodeLh1},
      {"-lzs-", zoziri_test::EncodeLzs},
      {"-lz5-", zoziri_test::EncodeLz5},
  };
  for (const auto& method : methods) {
    SCOPED_TRACE(method.method);
    std::vector<unsigned char> archive;
    for (const char* name : {"PROSE.TXT", "NOISE.BIN", "LARGE.TXT", "EMPTY.TXT"}) {
      const std::string content = Original(name);
      const auto member =
          zoziri_test::LhaMember(method.method, name, method.encode(content), content, 0);
      for (const unsigned char byte : member) archive.push_back(byte);
    }
    archive.push_back(0);
    ASSERT_TRUE(LhasaAccepts(archive));
    ASSERT_EQ(zoziri_test::Mount(LhaKind, archive, lha_), 0);
    for (const char* name : {"PROSE.TXT", "NOISE.BIN", "LARGE.TXT", "EMPTY.TXT"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ContentOf(lha_, name), Original(name));
      EXPECT_EQ(ContentOf(lha_, name, 54321), Original(name));
    }
    // Cut short: the member reads short, whatever the cut bits seemed to say.
    const std::size_t large = HeaderOf(archive, "LARGE.TXT");
    ASSERT_NE(large, zoziri_test::NoEntry);
    zoziri_test::PutLe32(archive, large + CompressedSize,
                         platform::containers::Le32(archive.data() + large + CompressedSize) / 3);
    Reseal(archive, large);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, archive, lha_), 0);
    EXPECT_EQ(ContentOf(lha_, "LARGE.TXT"), "error 100");
  }
}

// No tool here writes level 3 headers: the tests' own writer wraps jlha's streams in them.
TEST_F(Lha, Level3HeadersHoldNamesAndFoldersInExtensions) {
  const std::vector<unsigned char> source = Bytes(ArchiveName(0, "o5"));
  std::vector<unsigned char> archive;
  for (const char* stored : {"PROSE.TXT", "SUB\\DEEP\\LEAF.TXT"}) {
    const std::size_t header = HeaderOf(source, stored);
    ASSERT_NE(header, zoziri_test::NoEntry);
    const std::size_t data = header + source[header + HeaderSize] + 2;
    const std::vector<unsigned char> stream(
        source.begin() + static_cast<std::ptrdiff_t>(data),
        source.begin() +
            static_cast<std::ptrdiff_t>(
                data + platform::containers::Le32(source.data() + header + CompressedSize)));
    const std::string name = stored;
    const bool deep = name.find('\\') != std::string::npos;
    const auto member = zoziri_test::LhaLevel3Member(
        "-lh5-", deep ? "SUB/DEEP" : "", deep ? "LEAF.TXT" : "PROSE.TXT", stream,
        Original(deep ? "SUB/DEEP/LEAF.TXT" : "PROSE.TXT"), 1798142313);
    for (const unsigned char byte : member) archive.push_back(byte);
  }
  archive.push_back(0);
  ASSERT_TRUE(LhasaAccepts(archive));
  ASSERT_EQ(zoziri_test::Mount(LhaKind, archive, lha_), 0);
  ASSERT_TRUE(lha_.found);
  EXPECT_EQ(ContentOf(lha_, "PROSE.TXT"), Original("PROSE.TXT"));
  EXPECT_EQ(ContentOf(lha_, "sub/deep/leaf.txt"), Original("SUB/DEEP/LEAF.TXT"));
  Entry entry;
  ASSERT_EQ(zoziri_test::FindPath(lha_, "PROSE.TXT", entry), 0);
  EXPECT_EQ(entry.form, StampForm::UnixTime);
  EXPECT_EQ(entry.stamp, 1798142313U);
  archive[Stamp] ^= 1;  // the CRC-16 no longer holds: the first header is not taken
  ASSERT_EQ(zoziri_test::Mount(LhaKind, archive, lha_), 0);
  EXPECT_FALSE(lha_.found);
}

TEST_F(Lha, FoldersAreDeclaredOrImplied) {
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE(level);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, Bytes(ArchiveName(level, "o5")), lha_), 0);
    Entry entry;
    ASSERT_EQ(zoziri_test::FindPath(lha_, "HOLLOW", entry), 0);
    EXPECT_TRUE(entry.folder);
    ASSERT_EQ(zoziri_test::FindPath(lha_, "sub/deep", entry), 0);
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(ContentOf(lha_, "SUB"), "error 5");
    EXPECT_EQ(ContentOf(lha_, "SUB/NONE.TXT"), "error 2");
    EXPECT_EQ(ContentOf(lha_, "Sub/Deep/Leaf.Txt"), Original("SUB/DEEP/LEAF.TXT"));
    EXPECT_EQ(zoziri_test::NamesIn(lha_, "SUB"), (std::vector<std::string>{"DEEP/", "INNER.TXT"}));
    EXPECT_EQ(zoziri_test::NamesIn(lha_, ""),
              (std::vector<std::string>{"PROSE.TXT", "NOISE.BIN", "LARGE.TXT", "EMPTY.TXT", "SUB/",
                                        "HOLLOW/"}));
  }
}

TEST_F(Lha, NamesMaySeparateFoldersWithFF) {
  std::vector<unsigned char> bytes = Bytes(ArchiveName(0, "o6"));
  const std::size_t inner = HeaderOf(bytes, "SUB\\INNER.TXT");
  ASSERT_NE(inner, zoziri_test::NoEntry);
  bytes[inner + Name + 3] = 0xFF;
  Reseal(bytes, inner);
  ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
  EXPECT_EQ(ContentOf(lha_, "SUB/INNER.TXT"), Original("SUB/INNER.TXT"));
}

TEST_F(Lha, StampsAreKeptAsStored) {
  const std::string content = Original("PROSE.TXT");
  for (int level = 0; level <= 1; ++level) {
    SCOPED_TRACE(level);
    std::vector<unsigned char> bytes = Bytes(ArchiveName(level, "o7"));
    const std::size_t header = HeaderOf(bytes, "PROSE.TXT");
    ASSERT_NE(header, zoziri_test::NoEntry);
    zoziri_test::PutLe32(bytes, header + Stamp, CrcRegister(content));  // no date at all
    Reseal(bytes, header);
    EXPECT_TRUE(LhasaAccepts(bytes));
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    Entry entry;
    ASSERT_EQ(zoziri_test::FindPath(lha_, "PROSE.TXT", entry), 0);
    EXPECT_EQ(entry.form, StampForm::Dos);
    EXPECT_EQ(entry.stamp, CrcRegister(content));
    EXPECT_EQ(ContentOf(lha_, "PROSE.TXT"), content);
  }
  // Level 2 keeps seconds since 1970, at the same place.
  const std::vector<unsigned char> bytes = Bytes(ArchiveName(2, "o7"));
  ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
  Entry entry;
  ASSERT_EQ(zoziri_test::FindPath(lha_, "PROSE.TXT", entry), 0);
  EXPECT_EQ(entry.form, StampForm::UnixTime);
  EXPECT_EQ(entry.stamp, platform::containers::Le32(bytes.data() + Stamp));
}

TEST_F(Lha, SelfExtractingArchiveIsFoundBySearch) {
  constexpr std::size_t Limit = std::size_t{1} << 20;
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE(level);
    const std::vector<unsigned char> archive = Bytes(ArchiveName(level, "o5"));
    std::vector<unsigned char> bytes = zoziri_test::AfterStub(archive, 5000);
    std::memcpy(bytes.data() + 200, "xx-lh5-", 7);  // an id with no sound header around it
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    ASSERT_TRUE(lha_.found);
    EXPECT_EQ(ContentOf(lha_, "LARGE.TXT"), Original("LARGE.TXT"));
    // A Windows program's image often passes 64 KiB; the search goes on to 1 MiB.
    for (const std::size_t stub : {std::size_t{70000}, Limit - 1}) {
      ASSERT_EQ(zoziri_test::Mount(LhaKind, zoziri_test::AfterStub(archive, stub), lha_), 0);
      EXPECT_TRUE(lha_.found) << stub;
    }
    ASSERT_EQ(zoziri_test::Mount(LhaKind, zoziri_test::AfterStub(archive, Limit), lha_), 0);
    EXPECT_FALSE(lha_.found);
    bytes[0] = 'P';  // no DOS program: an archive stored inside another container
    bytes[1] = 'K';
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    EXPECT_FALSE(lha_.found);
    bytes[0] = 0xE9;  // a .COM program's first jump, as LHarc's small self-extractors start
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    EXPECT_TRUE(lha_.found);
    // A .COM program is 64 KiB at most.
    std::vector<unsigned char> far = zoziri_test::AfterStub(archive, 70000);
    far[0] = 0xE9;
    ASSERT_EQ(zoziri_test::Mount(LhaKind, far, lha_), 0);
    EXPECT_FALSE(lha_.found);
  }
}

// Where the program's MZ header counts its image, the archive lies after it: one inside the
// image (here a copy at 1000 of a one-member archive) is the program's own data.
TEST_F(Lha, SelfExtractorsArchiveLiesAfterTheProgramImage) {
  const std::vector<unsigned char> inner = Bytes("one0.lzh");
  for (const std::size_t image : {std::size_t{20000}, std::size_t{20001}, std::size_t{20480}}) {
    SCOPED_TRACE(image);
    std::vector<unsigned char> bytes =
        zoziri_test::AfterProgram(Bytes(ArchiveName(1, "o6")), image, image);
    std::copy(inner.begin(), inner.end(), bytes.begin() + 1000);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    ASSERT_TRUE(lha_.found);
    EXPECT_EQ(ContentOf(lha_, "LARGE.TXT"), Original("LARGE.TXT"));
    // The image counted one byte too long: the archive's first header is passed over.
    bytes = zoziri_test::AfterProgram(Bytes("one1.lzh"), image + 1, image);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    EXPECT_FALSE(lha_.found);
  }
}

// A name that is both a member and the folder of others (LH/2 keeps a folder's extended
// attributes so) is the folder, whichever comes first; a folder declared with nothing below it
// still leaves the name to the file.
TEST_F(Lha, ANameOthersLieBelowIsAFolder) {
  const std::string prose = Original("PROSE.TXT");
  const std::string leaf = Original("SUB/DEEP/LEAF.TXT");
  const auto stored = [](const std::string& name, const std::string& content) {
    return zoziri_test::LhaMember("-lh0-", name, {content.begin(), content.end()}, content, 0);
  };
  const struct {
    const char* what;
    std::vector<std::vector<unsigned char>> members;
    std::vector<std::string> root;
    const char* leaf;
  } cases[] = {
      {"the file first",
       {stored("SUB", prose), stored("SUB\\LEAF.TXT", leaf)},
       {"SUB/"},
       "SUB/LEAF.TXT"},
      {"the file last",
       {stored("SUB\\LEAF.TXT", leaf), stored("SUB", prose)},
       {"SUB/"},
       "SUB/LEAF.TXT"},
      {"an empty folder declared",
       {zoziri_test::LhaMember("-lhd-", "SUB", {}, "", 0), stored("SUB", leaf)},
       {"SUB"},
       "SUB"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<unsigned char> archive;
    for (const auto& member : test.members)
      archive.insert(archive.end(), member.begin(), member.end());
    archive.push_back(0);
    ASSERT_TRUE(LhasaAccepts(archive));
    ASSERT_EQ(zoziri_test::Mount(LhaKind, archive, lha_), 0);
    EXPECT_EQ(zoziri_test::NamesIn(lha_, ""), test.root);
    EXPECT_EQ(ContentOf(lha_, test.leaf), leaf);
  }
}

TEST_F(Lha, BrokenArchivesAndMembers) {
  const struct {
    const char* what;
    const char* archive;
    const char* name;
    void (*patch)(std::vector<unsigned char>& bytes, std::size_t header);
    const char* expected;
  } cases[] = {
      {"stored data cut short", "l0o7.lzh", "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         const std::size_t at = header + CompressedSize;
         zoziri_test::PutLe32(bytes, at, platform::containers::Le32(bytes.data() + at) / 2);
         Reseal(bytes, header);
       },
       "error 100"},
      {"a stored member cut short", "l1z.lzh", "NOISE.BIN",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         zoziri_test::PutLe32(bytes, header + CompressedSize, 1000 + 5);  // and its extension
         Reseal(bytes, header);
       },
       "error 100"},
      {"a block of no symbols", "l0o5.lzh", "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         const std::size_t data = header + bytes[header + HeaderSize] + 2;
         bytes[data] = 0;
         bytes[data + 1] = 0;
       },
       "error 154"},
      {"a method no LHA here has", "l0o5.lzh", "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         bytes[header + MethodId + 3] = '8';
         Reseal(bytes, header);
       },
       "error 5"},
      {"a header whose sum fails", "l0o5.lzh", "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) { bytes[header + Stamp] ^= 1; },
       "error 2"},
      {"data that runs past the archive", "l1o5.lzh", "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         zoziri_test::PutLe32(bytes, header + CompressedSize, 0x7FFFFFFF);
         Reseal(bytes, header);
       },
       "error 2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<unsigned char> bytes = Bytes(test.archive);
    const std::size_t header = HeaderOf(bytes, test.name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    ASSERT_NE(header, 0U);  // the first member stays, so the archive is still one
    test.patch(bytes, header);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    ASSERT_TRUE(lha_.found);
    EXPECT_EQ(ContentOf(lha_, test.name), test.expected);
  }
}

TEST_F(Lha, RecognisesOnlySoundHeaders) {
  for (const char* name : {"one0.lzh", "one1.lzh", "one2.lzh"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> bytes = Bytes(name);
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    EXPECT_TRUE(lha_.found);
    bytes[Stamp] ^= 1;  // the only header's stamp, its sum or CRC-16 left as it was
    ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
    EXPECT_FALSE(lha_.found);
  }
  // A broken first header is not passed over, as a self-extractor's program would be: only a
  // program is searched.
  std::vector<unsigned char> bytes = Bytes("l2o5.lzh");
  bytes[Stamp] ^= 1;
  ASSERT_EQ(zoziri_test::Mount(LhaKind, bytes, lha_), 0);
  EXPECT_FALSE(lha_.found);
  ASSERT_EQ(zoziri_test::Mount(LhaKind, {}, lha_), 0);
  EXPECT_FALSE(lha_.found);
}

int FailingRead(void* /*state*/, std::uint64_t /*offset*/, char* /*into*/, std::size_t /*count*/,
                std::size_t& got) {
  got = 0;
  return platform::ReadFault;
}

TEST_F(Lha, AFailingReadIsNoArchive) {
  platform::containers::Source failing;
  failing.read_at = FailingRead;
  failing.size = 100000;
  platform::containers::Owned state = platform::containers::NoState();
  bool found = true;
  EXPECT_EQ(LhaKind.mount(failing, state, found), platform::ReadFault);
  EXPECT_FALSE(found);
}

// Archives of lhasa's test suite, written by archivers no tool here is (tests/fixtures/lhasa
// says which): each member reads as lhasa extracts it (with its CRC-16 holding), or 7-Zip
// where the installed lhasa does not list the archive.
class LhasaArchives : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = zoziri_test::MakeArchiveTree("lhasa");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { zoziri_test::RemoveTree(folder_); }

  static std::string Fixture(const std::string& name) {
    return std::string(ZOZIRI_LHASA_FIXTURES) + "/" + name;
  }
  // What `tool` extracts of `member`; "" when it fails.
  std::string Extracted(const std::string& tool, const std::string& archive,
                        const std::string& member) {
    const std::string quoted = " '" + Fixture(archive) + "' '" + member + "'";
    const std::string command = tool == "7z" ? "7z x -so" + quoted : "lhasa pq" + quoted;
    // In a subshell: RunIn sends the command's own output away.
    if (!zoziri_test::RunIn(folder_, "(" + command + " > extracted)")) return "";
    return zoziri_test::FileText(folder_ + "/extracted");
  }

  std::string folder_;
  MountedKind lha_;
};

TEST_F(LhasaArchives, MembersReadAsTheirToolsExtractThem) {
  const struct {
    const char* archive;
    const char* member;  // as the tool names it, and this reader finds it
    const char* tool;
  } cases[] = {
      // The window starts as LArc fills it, to its last byte.
      {"larc333/initial.lzs", "initial.bin", "lhasa"},
      // Level 2 headers without a header CRC; OS-9's counting its size from after the field.
      {"lha_osk_201/h2_lh0.lzh", "gpl-2.gz", "lhasa"},
      {"lha_osk_201/h2_lh1.lzh", "gpl-2", "lhasa"},
      {"lha_osk_201/h2_lh5.lzh", "gpl-2", "lhasa"},
      {"lha_osk_201/h2_subdir.lzh", "subdir/subdir2/hello.txt", "lhasa"},
      {"lharc_atari_313a/h2_lh5.lzh", "gpl2", "lhasa"},
      {"lharc_atari_313a/h2_lz5.lzh", "gpl2", "lhasa"},
      {"lharc_atari_313a/h2_subdir.lzh", "subdir/subdir2/hello.txt", "lhasa"},
      // A name that ends at a NUL, a comment after it.
      {"morphos_lha_2717/h0_metadata.lzh", "metadata.txt", "lhasa"},
      {"morphos_lha_2717/h1_metadata.lzh", "metadata.txt", "lhasa"},
      // A member below a name that is a member too.
      {"lh2_222/easubdir.lzh", "subdir/subdir2/hello.txt", "lhasa"},
      {"lh2_222/easubdir.lzh", "Apply-Ea.Cmd", "lhasa"},
      // The archive past the first 64 KiB of a Windows program.
      {"explzh_723/declha_sfx_unicode.exe", "gpl-2", "7z"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.archive) + "/" + test.member);
    if (std::string(test.tool) == "lhasa") {
      ASSERT_TRUE(zoziri_test::RunIn(folder_, "lhasa tq '" + Fixture(test.archive) + "'"));
    }
    const std::string expected = Extracted(test.tool, test.archive, test.member);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(
        zoziri_test::Mount(LhaKind, zoziri_test::ReadArchiveBytes(Fixture(test.archive)), lha_), 0);
    ASSERT_TRUE(lha_.found);
    EXPECT_EQ(ContentOf(lha_, test.member), expected);
    EXPECT_EQ(ContentOf(lha_, test.member, 1000), expected);
  }
}

TEST_F(LhasaArchives, FoldersListAsTheirToolsList) {
  const struct {
    const char* archive;
    const char* folder;
    std::vector<std::string> names;
  } cases[] = {
      {"morphos_lha_2717/h0_metadata.lzh", "", {"metadata.txt"}},
      {"morphos_lha_2717/h1_metadata.lzh", "", {"metadata.txt"}},
      {"lh2_222/easubdir.lzh", "", {"subdir/", "Apply-Ea.Cmd"}},
      {"lh2_222/easubdir.lzh", "subdir", {"subdir2/"}},
      {"lha_osk_201/h2_subdir.lzh", "", {"subdir/"}},
      {"lha_osk_201/h2_subdir.lzh", "subdir/subdir2", {"hello.txt"}},
      {"lharc_atari_313a/h2_subdir.lzh", "SUBDIR", {"SUBDIR2/"}},
      {"explzh_723/declha_sfx_unicode.exe", "", {"gpl-2"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.archive) + "/" + test.folder);
    ASSERT_EQ(
        zoziri_test::Mount(LhaKind, zoziri_test::ReadArchiveBytes(Fixture(test.archive)), lha_), 0);
    EXPECT_EQ(zoziri_test::NamesIn(lha_, test.folder), test.names);
  }
}

}  // namespace
