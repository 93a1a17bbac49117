// The ARJ kind and its decoders against archives that arj itself writes at test time, each
// method in turn, and against those archives patched where a hostile or broken one differs (the
// header's CRC-32 computed afresh, so that arj still takes the patched header).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/archives/arj_records.h"
#include "platform/containers/core/format.h"
#include "platform/platform.h"
#include "tests/support/kind_reader.h"
#include "tests/support/zip_fixtures.h"

namespace platform::containers {}

namespace {

using platform::containers::ArjKind;
using platform::containers::Entry;
using platform::containers::StampForm;
using zoziri_test::ContentOf;
using zoziri_test::FileText;
using zoziri_test::MountedKind;

using platform::containers::ArjBasicSizeAt;
using platform::containers::ArjCompressedSize;
using platform::containers::ArjFileType;
using platform::containers::ArjFirstHeaderSize;
using platform::containers::ArjFlags;
using platform::containers::ArjHeaderStart;
using platform::containers::ArjHostOs;
using platform::containers::ArjMethod;
using platform::containers::ArjStamp;

// A field of the basic header of the header at `header`.
constexpr std::size_t Field(std::size_t header, std::size_t field) {
  return header + ArjHeaderStart + field;
}

const char* const Files[] = {"PROSE.TXT", "NOISE.BIN",     "LARGE.TXT",
                             "EMPTY.TXT", "SUB/INNER.TXT", "SUB/DEEP/LEAF.TXT"};

std::string Folder;

class Arj : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = zoziri_test::MakeArchiveTree("arj");
    if (Folder.empty()) return;
    bool made = true;
    for (int method = 0; method <= 4; ++method) {
      const std::string name = "../m" + std::to_string(method) + ".arj";
      made = made &&
             zoziri_test::RunIn(Folder + "/tree", "arj a -y -r -a1 -m" + std::to_string(method) +
                                                      " " + name + " '*'");
      made = made && zoziri_test::RunIn(Folder, "arj t -y m" + std::to_string(method) + ".arj");
    }
    made =
        made && zoziri_test::RunIn(Folder + "/tree", "arj a -y -gsecret ../garbled.arj PROSE.TXT");
    if (!made) {
      zoziri_test::RemoveTree(Folder);
      Folder.clear();
    }
  }
  static void TearDownTestSuite() { zoziri_test::RemoveTree(Folder); }
  void SetUp() override { ASSERT_FALSE(Folder.empty()) << "arj failed to make the fixtures"; }

  static std::vector<unsigned char> Bytes(const std::string& name) {
    return zoziri_test::ReadArchiveBytes(Folder + "/" + name);
  }
  static std::string Original(const std::string& name) {
    return FileText(Folder + "/tree/" + name);
  }
  // Writes `bytes` beside the fixtures, for arj to test.
  static bool ArjAccepts(const std::vector<unsigned char>& bytes) {
    const std::string path = Folder + "/patched.arj";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return zoziri_test::RunIn(Folder, "arj t -y patched.arj");
  }

  MountedKind arj_;
};

// The offset of the local header whose stored name is `name`.
std::size_t HeaderOf(const std::vector<unsigned char>& archive, const std::string& name) {
  for (std::size_t at = 0; Field(at, platform::containers::ArjFixedPart) < archive.size(); ++at) {
    if (archive[at] != platform::containers::ArjId0 ||
        archive[at + 1] != platform::containers::ArjId1) {
      continue;
    }
    const std::size_t first = archive[Field(at, ArjFirstHeaderSize)];
    if (Field(at, first) + name.size() >= archive.size()) continue;
    if (std::memcmp(archive.data() + Field(at, first), name.c_str(), name.size() + 1) == 0) {
      return at;
    }
  }
  return zoziri_test::NoEntry;
}

// The basic header's CRC-32 computed afresh after a patch.
void Reseal(std::vector<unsigned char>& archive, std::size_t header) {
  const std::size_t size = platform::containers::Le16(archive.data() + header + ArjBasicSizeAt);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, archive.data() + Field(header, 0), static_cast<uInt>(size)));
  zoziri_test::PutLe32(archive, Field(header, size), crc);
}

std::uint32_t CrcRegister(const std::string& content) {
  return ~static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

TEST_F(Arj, EveryMethodDecodesEachFileAsItWas) {
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    ASSERT_EQ(zoziri_test::Mount(ArjKind, Bytes("m" + std::to_string(method) + ".arj"), arj_), 0);
    ASSERT_TRUE(arj_.found);
    for (const char* name : Files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ContentOf(arj_, name), Original(name));
      // A copy of the decoder taken mid-way goes on where it stood, inside a match too.
      EXPECT_EQ(ContentOf(arj_, name, 54321), Original(name));
    }
  }
}

TEST_F(Arj, FoldersAreDeclaredOrImplied) {
  ASSERT_EQ(zoziri_test::Mount(ArjKind, Bytes("m1.arj"), arj_), 0);
  Entry entry;
  ASSERT_EQ(zoziri_test::FindPath(arj_, "HOLLOW", entry), 0);  // a folder entry, nothing below
  EXPECT_TRUE(entry.folder);
  ASSERT_EQ(zoziri_test::FindPath(arj_, "SUB/DEEP", entry), 0);
  EXPECT_TRUE(entry.folder);
  EXPECT_EQ(ContentOf(arj_, "SUB"), "error 5");
  EXPECT_EQ(ContentOf(arj_, "SUB/NONE.TXT"), "error 2");
  EXPECT_EQ(ContentOf(arj_, "SU"), "error 2");
  EXPECT_EQ(ContentOf(arj_, "PROSE.TXT/X"), "error 2");
  EXPECT_EQ(zoziri_test::NamesIn(arj_, "SUB"), (std::vector<std::string>{"DEEP/", "INNER.TXT"}));
  auto root = zoziri_test::NamesIn(arj_, "");  // in the order arj found them on the disk
  std::sort(root.begin(), root.end());
  EXPECT_EQ(root, (std::vector<std::string>{"EMPTY.TXT", "HOLLOW/", "LARGE.TXT", "NOISE.BIN",
                                            "PROSE.TXT", "SUB/"}));

  // Only the member below names the folder once the folders' own entries are gone.
  std::vector<unsigned char> bytes = Bytes("m1.arj");
  const std::size_t sub = HeaderOf(bytes, "SUB");
  ASSERT_NE(sub, zoziri_test::NoEntry);
  bytes[Field(sub, ArjFileType)] = platform::containers::ArjTypeVolumeLabel;  // no member
  Reseal(bytes, sub);
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  ASSERT_EQ(zoziri_test::FindPath(arj_, "sub", entry), 0);
  EXPECT_TRUE(entry.folder);
  EXPECT_EQ(ContentOf(arj_, "sub/inner.txt"), Original("SUB/INNER.TXT"));
}

TEST_F(Arj, NamesCompareAsDosComparesThem) {
  ASSERT_EQ(zoziri_test::Mount(ArjKind, Bytes("m2.arj"), arj_), 0);
  EXPECT_EQ(ContentOf(arj_, "sub/Deep/leaf.TXT"), Original("SUB/DEEP/LEAF.TXT"));
  EXPECT_EQ(ContentOf(arj_, "Prose.txt"), Original("PROSE.TXT"));
  // The last of two members of one name counts.
  std::vector<unsigned char> bytes = Bytes("m2.arj");
  const std::size_t inner = HeaderOf(bytes, "SUB/INNER.TXT");
  const std::size_t empty = HeaderOf(bytes, "EMPTY.TXT");
  ASSERT_NE(inner, zoziri_test::NoEntry);
  ASSERT_NE(empty, zoziri_test::NoEntry);
  std::memcpy(bytes.data() + Field(inner, bytes[Field(inner, ArjFirstHeaderSize)]), "EMPTY.TXT\0",
              10);
  Reseal(bytes, inner);
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  EXPECT_EQ(ContentOf(arj_, "EMPTY.TXT"), empty < inner ? "inner file\n" : "");
}

TEST_F(Arj, StampsAreKeptAsStored) {
  const std::string content = Original("PROSE.TXT");
  std::vector<unsigned char> bytes = Bytes("m3.arj");
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  Entry entry;
  ASSERT_EQ(zoziri_test::FindPath(arj_, "PROSE.TXT", entry), 0);
  EXPECT_EQ(entry.form, StampForm::UnixTime);  // written on this Unix host
  const std::size_t header = HeaderOf(bytes, "PROSE.TXT");
  ASSERT_NE(header, zoziri_test::NoEntry);
  EXPECT_EQ(entry.stamp, platform::containers::Le32(bytes.data() + Field(header, ArjStamp)));

  // As a DOS host writes it, the stamp holding the content's CRC register: no date at all.
  bytes[Field(header, ArjHostOs)] = 0;
  zoziri_test::PutLe32(bytes, Field(header, ArjStamp), CrcRegister(content));
  Reseal(bytes, header);
  EXPECT_TRUE(ArjAccepts(bytes));
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  ASSERT_EQ(zoziri_test::FindPath(arj_, "PROSE.TXT", entry), 0);
  EXPECT_EQ(entry.form, StampForm::Dos);
  EXPECT_EQ(entry.stamp, CrcRegister(content));
  EXPECT_EQ(ContentOf(arj_, "PROSE.TXT"), content);
}

TEST_F(Arj, SelfExtractingArchiveIsFoundBySearch) {
  const std::vector<unsigned char> archive = Bytes("m1.arj");
  std::vector<unsigned char> bytes = zoziri_test::AfterStub(archive, 3000);
  bytes[100] = 0x60;  // an id with no sound header after it
  bytes[101] = 0xEA;
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  ASSERT_TRUE(arj_.found);
  EXPECT_EQ(ContentOf(arj_, "LARGE.TXT"), Original("LARGE.TXT"));

  bytes[0] = 'P';  // no DOS program: an archive stored inside another container
  bytes[1] = 'K';
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  EXPECT_FALSE(arj_.found);
  // A Windows program's image often passes 64 KiB; the search goes on to 1 MiB.
  constexpr std::size_t Limit = std::size_t{1} << 20;
  for (const std::size_t stub : {std::size_t{70000}, Limit - 1}) {
    ASSERT_EQ(zoziri_test::Mount(ArjKind, zoziri_test::AfterStub(archive, stub), arj_), 0);
    EXPECT_TRUE(arj_.found) << stub;
  }
  ASSERT_EQ(zoziri_test::Mount(ArjKind, zoziri_test::AfterStub(archive, Limit), arj_), 0);
  EXPECT_FALSE(arj_.found);
}

// Where the program's MZ header counts its image, the archive lies after it: one inside the
// image (here a copy at 1000 of another archive) is the program's own data.
TEST_F(Arj, SelfExtractorsArchiveLiesAfterTheProgramImage) {
  const std::vector<unsigned char> inner = Bytes("garbled.arj");
  for (const std::size_t image : {std::size_t{20000}, std::size_t{20001}, std::size_t{20480}}) {
    SCOPED_TRACE(image);
    const std::vector<unsigned char> archive = Bytes("m1.arj");
    std::vector<unsigned char> bytes = zoziri_test::AfterProgram(archive, image, image + 40000);
    std::copy(inner.begin(), inner.end(), bytes.begin() + 1000);
    ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
    ASSERT_TRUE(arj_.found);
    EXPECT_EQ(ContentOf(arj_, "LARGE.TXT"), Original("LARGE.TXT"));
    // The image counted one byte too long: the archive's main header is passed over.
    bytes = zoziri_test::AfterProgram(archive, image + 1, image);
    ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
    EXPECT_FALSE(arj_.found);
  }
}

TEST_F(Arj, BrokenArchivesAndMembers) {
  const struct {
    const char* what;
    int method;
    const char* name;
    void (*patch)(std::vector<unsigned char>& bytes, std::size_t header);
    const char* expected;
  } cases[] = {
      {"stored data cut short", 1, "LARGE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         const std::size_t at = Field(header, ArjCompressedSize);
         zoziri_test::PutLe32(bytes, at, platform::containers::Le32(bytes.data() + at) / 2);
         Reseal(bytes, header);
       },
       "error 100"},
      {"a stored member cut short", 0, "NOISE.BIN",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         zoziri_test::PutLe32(bytes, Field(header, ArjCompressedSize), 1000);
         Reseal(bytes, header);
       },
       "error 100"},
      {"a block of no symbols", 1, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         const std::size_t size =
             platform::containers::Le16(bytes.data() + header + ArjBasicSizeAt);
         const std::size_t data = Field(header, size) + 4 + 2;  // the CRC, no extended header
         bytes[data] = 0;
         bytes[data + 1] = 0;
       },
       "error 154"},
      {"garbled", 1, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         bytes[Field(header, ArjFlags)] |= 0x01;
         Reseal(bytes, header);
       },
       "error 5"},
      {"continued in the next volume", 2, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         bytes[Field(header, ArjFlags)] |= 0x04;
         Reseal(bytes, header);
       },
       "error 5"},
      {"a method no ARJ has", 0, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         bytes[Field(header, ArjMethod)] = 9;
         Reseal(bytes, header);
       },
       "error 5"},
      {"a header whose CRC fails", 1, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         bytes[Field(header, ArjStamp)] ^= 1;
       },
       "error 2"},
      {"data that runs past the archive", 1, "PROSE.TXT",
       [](std::vector<unsigned char>& bytes, std::size_t header) {
         zoziri_test::PutLe32(bytes, Field(header, ArjCompressedSize), 0x7FFFFFFF);
         Reseal(bytes, header);
       },
       "error 2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<unsigned char> bytes = Bytes("m" + std::to_string(test.method) + ".arj");
    const std::size_t header = HeaderOf(bytes, test.name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    test.patch(bytes, header);
    ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
    ASSERT_TRUE(arj_.found);
    EXPECT_EQ(ContentOf(arj_, test.name), test.expected);
  }
  ASSERT_EQ(zoziri_test::Mount(ArjKind, Bytes("garbled.arj"), arj_), 0);
  EXPECT_EQ(ContentOf(arj_, "PROSE.TXT"), "error 5");  // arj -g scrambles it
}

TEST_F(Arj, RecognisesOnlySoundMainHeaders) {
  std::vector<unsigned char> bytes = Bytes("m1.arj");
  bytes[Field(0, ArjStamp)] ^= 1;  // the main header's stamp, its CRC left as it was
  ASSERT_EQ(zoziri_test::Mount(ArjKind, bytes, arj_), 0);
  EXPECT_FALSE(arj_.found);
  ASSERT_EQ(zoziri_test::Mount(ArjKind, {0x60, 0xEA, 0, 0}, arj_), 0);
  EXPECT_FALSE(arj_.found);
  ASSERT_EQ(zoziri_test::Mount(ArjKind, {}, arj_), 0);
  EXPECT_FALSE(arj_.found);
}

int FailingRead(void* /*state*/, std::uint64_t /*offset*/, char* /*into*/, std::size_t /*count*/,
                std::size_t& got) {
  got = 0;
  return platform::ReadFault;
}

TEST_F(Arj, AFailingReadIsNoArchive) {
  platform::containers::Source failing;
  failing.read_at = FailingRead;
  failing.size = 100000;
  platform::containers::Owned state = platform::containers::NoState();
  bool found = true;
  EXPECT_EQ(ArjKind.mount(failing, state, found), platform::ReadFault);
  EXPECT_FALSE(found);
}

}  // namespace
