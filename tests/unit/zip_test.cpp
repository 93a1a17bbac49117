// The ZIP reader and the inflater against archives that Info-ZIP zip and Python's zipfile make,
// and against those archives patched where a hostile or broken one differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/containers/archives/zip.h"
#include "platform/containers/core/decoded.h"
#include "platform/containers/core/walk.h"
#include "platform/platform.h"
#include "tests/support/zip_fixtures.h"

namespace {

using platform::containers::Entry;
using platform::containers::MemberReader;
using platform::containers::Mount;
using platform::containers::ZipArchive;
using platform::containers::ZipIndex;
using platform::containers::ZipMember;
using zoziri_test::CentralEntryOf;
using zoziri_test::PutLe32;

constexpr std::uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
         static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}
// When make_zips.py says every member was made.
constexpr std::uint32_t Made = Stamp(2001, 9, 9, 1, 46, 40);

constexpr std::size_t Block = 65535;  // what the checker reads at a time

// A size field of `name`'s directory entry, and the same field of its local header, which lies
// two bytes before it there: a member whose two headers agree on the size they give.
void PutSize(std::vector<unsigned char>& bytes, const std::string& name, std::size_t central_field,
             std::uint32_t value) {
  const std::size_t entry = CentralEntryOf(bytes, name);
  const std::size_t local = zoziri_test::LocalHeaderOf(bytes, name);
  ASSERT_NE(entry, zoziri_test::NoEntry);
  ASSERT_NE(local, zoziri_test::NoEntry);
  PutLe32(bytes, entry + central_field, value);
  PutLe32(bytes, local + central_field - 2, value);
}

std::string Folder;

// Runs `command` through the shell: its exit status, and what it wrote to standard output.
int ToolSays(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  return pclose(pipe);
}

bool HaveTools() {
  std::string ignored;
  return ToolSays("command -v unzip && command -v 7z", ignored) == 0;
}

class Zip : public testing::Test {
 protected:
  static void SetUpTestSuite() { Folder = zoziri_test::MakeZipFixtures(); }
  static void TearDownTestSuite() { zoziri_test::RemoveTree(Folder); }
  void SetUp() override { ASSERT_FALSE(Folder.empty()) << "make_zips.py failed"; }

  static std::vector<unsigned char> Bytes(const std::string& name) {
    return zoziri_test::ReadArchiveBytes(Folder + "/" + name);
  }
  static std::string Original(const std::string& name) {
    const auto bytes = zoziri_test::ReadArchiveBytes(Folder + "/tree/" + name);
    return {bytes.begin(), bytes.end()};
  }

  // Holds `bytes` and mounts them as every container is mounted; the archive stays valid while
  // the test runs. False when they are no container.
  bool Open(std::vector<unsigned char> bytes) {
    mount_.reset();
    held_ = zoziri_test::Hold(std::move(bytes));
    bool found = false;
    bool drive_taken = false;
    const int error =
        platform::containers::MountSource(held_->source, {}, -1, mount_, found, drive_taken);
    return error == 0 && found;
  }

  // The archive's end records and directory, as OpenZip and IndexZip read them.
  ZipArchive Archive() const {
    ZipArchive zip;
    bool found = false;
    EXPECT_EQ(platform::containers::OpenZip(held_->source, zip, found), 0);
    EXPECT_TRUE(found);
    return zip;
  }
  // The last directory entry whose name, as indexed, is `name`.
  ZipMember Stored(const std::string& name) const {
    ZipIndex index;
    EXPECT_EQ(platform::containers::IndexZip(Archive(), index), 0);
    ZipMember last;
    for (std::size_t k = 0; k < index.count; ++k) {
      if (platform::containers::NameOf(index, index.members[k]) == name) last = index.members[k];
    }
    return last;
  }

  // Walks a path of '/'-separated components from the root.
  int Find(const std::string& path, Entry& found) const {
    found = platform::containers::RootOf(mount_);
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t stop = path.find('/', start);
      if (stop == std::string::npos) stop = path.size();
      const Entry folder = found;
      if (const int error = platform::containers::FindIn(mount_, folder,
                                                         path.substr(start, stop - start), found)) {
        return error;
      }
      start = stop + 1;
    }
    return 0;
  }

  // The member's content read as the checker reads a file: blocks of 65535 bytes, a short one
  // only at the end. ReadPastEnd when the bytes end before the member's size.
  int Read(const Entry& member, std::string& content) const {
    content.clear();
    MemberReader reader;
    if (const int error = platform::containers::OpenIn(mount_, member, reader)) return error;
    std::string block(Block, '\0');
    while (content.size() < member.size) {
      std::size_t got = 0;
      const int error = platform::containers::ReadFrom(reader, block.data(), block.size(), got);
      content.append(block.data(), got);
      if (error != 0) return error;
      if (got == 0) return platform::ReadPastEnd;
    }
    return 0;
  }

  // Finds and reads a member in one go; the content, or "error N".
  std::string Content(const std::string& path) const {
    Entry member;
    if (const int error = Find(path, member)) return "error " + std::to_string(error);
    std::string content;
    if (const int error = Read(member, content)) return "error " + std::to_string(error);
    return content;
  }

  Mount mount_;
  std::unique_ptr<zoziri_test::HeldBytes> held_;
  MemberReader reader_;
};

TEST_F(Zip, ReadsStoredAndDeflatedMembersOfInfoZip) {
  ASSERT_TRUE(Open(Bytes("tools.zip")));
  EXPECT_EQ(Archive().entries, 8U);
  for (const char* name :
       {"STORED.BIN", "TEXT.TXT", "NOISE.DAT", "EMPTY.TXT", "SUB/INNER.TXT", "SUB/DEEP/LEAF.TXT"}) {
    SCOPED_TRACE(name);
    Entry member;
    ASSERT_EQ(Find(name, member), 0);
    EXPECT_FALSE(member.folder);
    EXPECT_EQ(member.stamp, Made);
    EXPECT_EQ(Content(name), Original(name));
  }
  EXPECT_EQ(Stored("STORED.BIN").method, 0);
  EXPECT_EQ(Stored("TEXT.TXT").method, 8);
}

TEST_F(Zip, FoldsCaseOnlyForAToZ) {
  ASSERT_TRUE(Open(Bytes("tools.zip")));
  EXPECT_EQ(Content("sub/Deep/leaf.txt"), Original("SUB/DEEP/LEAF.TXT"));
  ASSERT_TRUE(Open(Bytes("names.zip")));
  EXPECT_EQ(Content("Über.TXT"), "utf-8 name");
  Entry member;
  EXPECT_EQ(Find("üBER.TXT", member), platform::FileNotFound);  // Ü is no letter a to z
}

TEST_F(Zip, FoldersAreDeclaredOrImpliedAndAreNoMembers) {
  ASSERT_TRUE(Open(Bytes("tools.zip")));
  Entry sub;
  ASSERT_EQ(Find("SUB", sub), 0);
  EXPECT_TRUE(sub.folder);
  Entry leaf;
  EXPECT_EQ(platform::containers::FindIn(mount_, sub, "DEEP", leaf), 0);
  EXPECT_TRUE(leaf.folder);
  MemberReader reader;
  EXPECT_EQ(platform::containers::OpenIn(mount_, sub, reader), platform::AccessDenied);

  ASSERT_TRUE(Open(Bytes("names.zip")));
  Entry folder;
  ASSERT_EQ(Find("IMPLIED/A", folder), 0);  // only "IMPLIED/A/B.TXT" is stored
  EXPECT_TRUE(folder.folder);
  EXPECT_EQ(Content("implied/a/b.txt"), "implied folders");
  ASSERT_EQ(Find("EMPTYDIR", folder), 0);
  EXPECT_TRUE(folder.folder);
  Entry none;
  EXPECT_EQ(platform::containers::FindIn(mount_, folder, "X", none), platform::FileNotFound);
  EXPECT_EQ(Find("IMPLIED/B.TXT", none), platform::FileNotFound);
  EXPECT_EQ(Find("IMPLIE", none), platform::FileNotFound);
}

TEST_F(Zip, NamesAsStored) {
  ASSERT_TRUE(Open(Bytes("names.zip")));
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"Über.txt", "utf-8 name"},     // flag bit 11
      {"MäDCHEN.txt", "cp437 name"},  // 0x84 in code page 437
      {"DIR/BACK.TXT", "backslash"},  // stored as DIR\BACK.TXT
      {"ROOTED.TXT", "rooted"},       // stored as /ROOTED.TXT
      {"DOT.TXT", "dot"},             // stored as ./DOT.TXT
      {"ESCAPE.TXT", "error 2"},      // ../ESCAPE.TXT lies outside: found nowhere
      {"BOTH", "member and folder"},  // both a member and a folder: the member
      {"DUP.TXT", "second"},          // DUP.TXT then dup.txt: the last counts
      {"SAME.TXT", "two"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(Content(test.path), test.content);
  }
  Entry member;
  const std::string raw = std::string("M") + '\x84' + "DCHEN.TXT";
  EXPECT_EQ(Find(raw, member), platform::FileNotFound);  // the stored byte is no UTF-8
  EXPECT_EQ(Find("MÄDCHEN.TXT", member), platform::FileNotFound);
}

// Names are told plain eight bytes at a time: separators, dots and other bytes where one step
// meets the next are told as anywhere else.
TEST_F(Zip, NamesMendedAcrossTheirSteps) {
  ASSERT_TRUE(Open(Bytes("word_names.zip")));
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"ABCDEFG/H.TXT", "double slash"},    // stored as ABCDEFG//H.TXT
      {"ABCDEFGH/I.TXT", "dot component"},  // stored as ABCDEFGH/./I.TXT
      {"ABCDEFG/.HIDDEN", "dotted name"},
      {"ESCAPE.TXT", "error 2"},  // after a ".." component: found nowhere
      {"ABCDEFGHIJKLMNO/ESCAPE.TXT", "error 2"},
      {"ABCDEFGHIJKLMNOP/Q.TXT", "plain"},
      {"ABCDEFGHIJKLMNO/R.TXT", "backslash"},  // stored as ABCDEFGHIJKLMNO\R.TXT
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(Content(test.path), test.content);
  }
}

TEST_F(Zip, RawStampsComeBackExactly) {
  auto bytes = Bytes("names.zip");
  const std::uint32_t stamps[] = {
      0xFFFFFFFF,                       // what an empty protected file holds
      Stamp(2001, 13, 1, 0, 0, 0),      // month 13
      Stamp(2020, 15, 31, 23, 59, 58),  // month 15
      Stamp(1999, 12, 31, 31, 63, 62),  // hour 31, minute 63, "second" 62
  };
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    const std::size_t entry = CentralEntryOf(bytes, "RAW" + std::to_string(k) + ".BIN");
    ASSERT_NE(entry, zoziri_test::NoEntry);
    PutLe32(bytes, entry + zoziri_test::CentralStamp, stamps[k]);
  }
  ASSERT_TRUE(Open(bytes));
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    Entry member;
    ASSERT_EQ(Find("RAW" + std::to_string(k) + ".BIN", member), 0);
    EXPECT_EQ(member.stamp, stamps[k]);
  }
}

TEST_F(Zip, Zip64) {
  ASSERT_TRUE(Open(Bytes("zip64.zip")));  // zip -fz: the sizes in the ZIP64 field
  for (const char* name : {"STORED.BIN", "TEXT.TXT"}) {
    SCOPED_TRACE(name);
    Entry member;
    ASSERT_EQ(Find(name, member), 0);
    EXPECT_EQ(member.size, Original(name).size());
    EXPECT_EQ(member.stamp, Made);
    EXPECT_EQ(Content(name), Original(name));
  }
  // Sizes and the local header's offset from the ZIP64 field, the directory from the ZIP64
  // end record: every 32-bit field holds its marker.
  ASSERT_TRUE(Open(Bytes("handmade64.zip")));
  Entry member;
  ASSERT_EQ(Find("BIG.TXT", member), 0);
  EXPECT_EQ(Stored("BIG.TXT").local_header, 100U);
  EXPECT_EQ(member.stamp, Made);
  EXPECT_EQ(Content("BIG.TXT"), "zip64 in every field");
}

TEST_F(Zip, DataDescriptors) {
  ASSERT_TRUE(Open(Bytes("streamed.zip")));  // zip from a pipe to a pipe: the member is "-"
  EXPECT_NE(Stored("-").flags & 8, 0);
  const std::string piped = Content("-");
  EXPECT_EQ(piped.size(), 50000U);
  EXPECT_EQ(piped.substr(0, 29), "line 0 of a protected file\r\nl");

  ASSERT_TRUE(Open(Bytes("descriptors.zip")));  // zipfile on a stream that cannot seek
  EXPECT_NE(Stored("PIPED.TXT").flags & 8, 0);
  EXPECT_EQ(Content("PIPED.TXT").size(), 70000U);
  EXPECT_EQ(Content("PIPED.BIN").size(), 3000U);
}

TEST_F(Zip, UndecodableMembersAreAccessDenied) {
  ASSERT_TRUE(Open(Bytes("encrypted.zip")));
  // Stored or deflated, an encrypted member is one cause, and has its stamp as stored.
  for (const char* name : {"TEXT.TXT", "STORED.BIN"}) {
    SCOPED_TRACE(name);
    Entry member;
    ASSERT_EQ(Find(name, member), 0);
    EXPECT_EQ(member.stamp, Made);
    EXPECT_EQ(Content(name), "error 5");
  }
  EXPECT_EQ(Stored("STORED.BIN").method, 0);
  ASSERT_TRUE(Open(Bytes("methods.zip")));
  for (const char* name : {"BZIP2.TXT", "LZMA.TXT"}) EXPECT_EQ(Content(name), "error 5") << name;
  EXPECT_EQ(Content("PLAIN.TXT").size(), 5000U);
}

TEST_F(Zip, EndRecordFoundBehindComments) {
  // The comment holds an end record of its own, pointing nowhere.
  ASSERT_TRUE(Open(Bytes("comment.zip")));
  EXPECT_EQ(Content("README.TXT").size(), 3000U);
  // The longest comment: the record starts 65557 bytes before the end.
  const auto longest = Bytes("long_comment.zip");
  ASSERT_EQ(zoziri_test::EndRecordOf(longest), longest.size() - 65557);
  ASSERT_TRUE(Open(longest));
  EXPECT_EQ(Content("README.TXT").size(), 3000U);
  for (int length = 0; length <= 40; ++length) {
    ASSERT_TRUE(Open(Bytes("comment_" + std::to_string(length) + ".zip"))) << length;
    EXPECT_EQ(Content("README.TXT").size(), 100U) << length;
  }
  const auto empty = Bytes("empty.zip");
  ASSERT_EQ(empty.size(), 22U);
  EXPECT_TRUE(Open(empty));
  EXPECT_EQ(Content("README.TXT"), "error 2");
  // Bytes after the end record, as a transfer in fixed blocks leaves them.
  auto padded = Bytes("tools.zip");
  padded.resize(padded.size() + 128, 0x1A);
  ASSERT_TRUE(Open(padded));
  EXPECT_EQ(Content("TEXT.TXT"), Original("TEXT.TXT"));
}

TEST_F(Zip, BrokenArchivesDoNotOpen) {
  const auto whole = Bytes("tools.zip");
  const std::size_t end = zoziri_test::EndRecordOf(whole);
  ASSERT_NE(end, zoziri_test::NoEntry);
  const std::vector<unsigned char> cut_end(whole.begin(),
                                           whole.begin() + static_cast<long>(end + 10));
  EXPECT_FALSE(Open(cut_end));
  const std::vector<unsigned char> cut_front(whole.begin() + 1000, whole.end());
  EXPECT_FALSE(Open(cut_front));  // the directory's offset points past where it is
  EXPECT_FALSE(Open({}));
  EXPECT_FALSE(Open(std::vector<unsigned char>(21, 0)));
  EXPECT_FALSE(Open(Bytes("tree/TEXT.TXT")));

  auto counted = whole;  // more entries than the directory can hold
  zoziri_test::PutLe16(counted, end + 8, 1000);
  zoziri_test::PutLe16(counted, end + 10, 1000);
  EXPECT_FALSE(Open(counted));
  auto oversized = whole;  // a directory running into the end record
  PutLe32(oversized, end + 12, static_cast<std::uint32_t>(end));
  EXPECT_FALSE(Open(oversized));
}

TEST_F(Zip, EntriesBoundedByTheDirectory) {
  auto bytes = Bytes("tools.zip");
  const std::size_t entry = CentralEntryOf(bytes, "EMPTY.TXT");
  ASSERT_NE(entry, zoziri_test::NoEntry);
  // A comment length reaching past the directory's end stops the scan at this entry.
  zoziri_test::PutLe16(bytes, entry + 32, 0xFFFF);
  ASSERT_TRUE(Open(bytes));
  Entry member;
  EXPECT_EQ(Find("TEXT.TXT", member), 0);
  EXPECT_EQ(Find("EMPTY.TXT", member), platform::FileNotFound);
  EXPECT_EQ(Find("SUB/INNER.TXT", member), platform::FileNotFound);
}

TEST_F(Zip, ScansADirectoryManyBuffersLong) {
  ASSERT_TRUE(Open(Bytes("big_directory.zip")));
  EXPECT_EQ(Archive().entries, 3000U);
  const std::string many(80, 'N');
  for (const int k : {0, 1, 2, 499, 501, 1502, 2999}) {
    SCOPED_TRACE(k);
    char folder[16];
    std::snprintf(folder, sizeof folder, "FOLDER%02d/", k % 7);
    char number[16];
    std::snprintf(number, sizeof number, "%05d.TXT", k);
    EXPECT_EQ(Content(folder + many + number), std::to_string(k));
  }
}

// An entry longer than one read of the directory, found by the one pass and through the index.
TEST_F(Zip, AnEntryLongerThanAReadOfTheDirectory) {
  if (HaveTools()) {
    std::string output;
    EXPECT_EQ(ToolSays("7z t '" + Folder + "/long_entry.zip'", output), 0) << output;
    EXPECT_NE(output.find("Files: 3"), std::string::npos) << output;
  }
  const std::string long_name = std::string(40000, 'L') + ".TXT";
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "through the index" : "in one pass");
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"AFTER.TXT", "after"},
                                        {long_name, "long entry"},
                                        {"BEFORE.TXT", "before"}}) {
      ASSERT_TRUE(Open(Bytes("long_entry.zip")));
      const auto visit = [](void*, const Entry&) { return true; };
      if (indexed) {
        ASSERT_EQ(platform::containers::ListIn(mount_, platform::containers::RootOf(mount_), visit,
                                               nullptr),
                  0);
      }
      EXPECT_EQ(Content(name), content) << name.size();
    }
  }
}

TEST_F(Zip, AllTheEntriesAClassicEndRecordCounts) {
  // 65535 fills the count field without a ZIP64 record.
  ASSERT_TRUE(Open(zoziri_test::ManyEmptyMembers(65535)));
  EXPECT_EQ(Archive().entries, 65535U);
  for (const char* name : {"0000", "8000", "FFFE"}) {
    Entry member;
    EXPECT_EQ(Find(name, member), 0) << name;
    EXPECT_EQ(Content(name), "") << name;
  }
}

TEST_F(Zip, LocalHeaderChecked) {
  const auto whole = Bytes("tools.zip");
  const std::string last = "SUB/DEEP/LEAF.TXT";  // the member nearest the archive's end
  const std::size_t entry = CentralEntryOf(whole, last);
  const std::size_t local = zoziri_test::LocalHeaderOf(whole, last);
  ASSERT_NE(entry, zoziri_test::NoEntry);
  ASSERT_NE(local, zoziri_test::NoEntry);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"no signature", local, 0x04034B51},
      {"a name and an extra field past the end", local + 26, 0xFFFFFFFF},
      {"an offset past the end", entry + zoziri_test::CentralLocalHeader, 0xFFFFFFF0},
      {"an offset into other data", entry + zoziri_test::CentralLocalHeader, 7},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto bytes = whole;
    PutLe32(bytes, test.at, test.value);
    ASSERT_TRUE(Open(bytes));
    EXPECT_EQ(Content(last), "error 2");
  }
  ASSERT_TRUE(Open(whole));
  EXPECT_EQ(Content(last), Original(last));
}

TEST_F(Zip, CorruptDeflateIsDataError) {
  auto bytes = Bytes("tools.zip");
  const std::size_t local = zoziri_test::LocalHeaderOf(bytes, "TEXT.TXT");
  ASSERT_NE(local, zoziri_test::NoEntry);
  const std::size_t data =
      local + 30 + bytes[local + 26] + (bytes[local + 28] | bytes[local + 29] << 8);
  bytes[data] = 0x07;  // a final block of the reserved type 3
  ASSERT_TRUE(Open(bytes));
  EXPECT_EQ(Content("TEXT.TXT"), "error 154");
}

TEST_F(Zip, ShortMembersReadShort) {
  const auto whole = Bytes("tools.zip");
  ASSERT_TRUE(Open(whole));
  Entry text;
  ASSERT_EQ(Find("TEXT.TXT", text), 0);
  const std::uint64_t text_compressed = Stored("TEXT.TXT").compressed_size;
  struct Case {
    const char* what;
    std::size_t field;
    std::uint64_t value;
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      // The stream ends before the size the headers give.
      {"deflate ends early", zoziri_test::CentralSize, text.size + 1, "TEXT.TXT", "error 100"},
      // The compressed data gives out before the stream ends.
      {"compressed data cut", zoziri_test::CentralCompressedSize, text_compressed / 2, "TEXT.TXT",
       "error 100"},
      // A stored member whose data would run past the archive's end runs over the directory,
      // which lies before that end: no archive is so written.
      {"stored past the end", zoziri_test::CentralCompressedSize, whole.size() * 2, "STORED.BIN",
       "error 2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto bytes = whole;
    PutSize(bytes, test.path, test.field, static_cast<std::uint32_t>(test.value));
    if (test.path == std::string("STORED.BIN")) {
      PutSize(bytes, test.path, zoziri_test::CentralSize, static_cast<std::uint32_t>(test.value));
    }
    ASSERT_TRUE(Open(bytes));
    EXPECT_EQ(Content(test.path), test.content);
  }
}

// A deflate stream must end where the member's size does: one that goes on, whether with more
// bytes or with corruption after the size, means that the sizes and the data disagree.
TEST_F(Zip, DeflateMustEndAtTheSize) {
  const auto whole = Bytes("tools.zip");
  const std::size_t entry = CentralEntryOf(whole, "TEXT.TXT");
  const std::size_t local = zoziri_test::LocalHeaderOf(whole, "TEXT.TXT");
  ASSERT_NE(entry, zoziri_test::NoEntry);
  ASSERT_NE(local, zoziri_test::NoEntry);
  auto shorter = whole;
  PutSize(shorter, "TEXT.TXT", zoziri_test::CentralSize, 100000);
  ASSERT_TRUE(Open(shorter));
  EXPECT_EQ(Content("TEXT.TXT"), "error 154");

  // The stream's last bytes damaged: every byte of the content comes out before the damage
  // shows, and it still fails.
  auto damaged = whole;
  const std::size_t data =
      local + 30 + damaged[local + 26] + (damaged[local + 28] | damaged[local + 29] << 8);
  const std::size_t compressed = Stored("TEXT.TXT").compressed_size;
  damaged[data + compressed - 1] ^= 0xFF;
  damaged[data + compressed - 2] ^= 0xFF;
  ASSERT_TRUE(Open(damaged));
  EXPECT_NE(Content("TEXT.TXT"), Original("TEXT.TXT"));

  ASSERT_TRUE(Open(whole));
  EXPECT_EQ(Content("TEXT.TXT"), Original("TEXT.TXT"));
}

// A ZIP64 size no archive can hold, as a signed size would take it, is a broken entry.
TEST_F(Zip, SizesNoArchiveHoldsAreNoMember) {
  auto bytes = Bytes("handmade64.zip");
  const std::size_t entry = CentralEntryOf(bytes, "BIG.TXT");
  ASSERT_NE(entry, zoziri_test::NoEntry);
  const std::size_t extra = entry + 46 + (bytes[entry + 28] | bytes[entry + 29] << 8);
  ASSERT_EQ(bytes[extra], 1);  // the ZIP64 field, the uncompressed size first
  for (int k = 0; k < 8; ++k) bytes[extra + 4 + static_cast<std::size_t>(k)] = k == 7 ? 0x80 : 0;
  ASSERT_TRUE(Open(bytes));
  EXPECT_EQ(Content("BIG.TXT"), "error 2");
}

// However deep the path, the directory is read once: each step is a lookup in the index.
TEST_F(Zip, DeepPathsReadTheDirectoryOnce) {
  std::string deep;
  for (int k = 0; k < 300; ++k) deep += "D/";
  const std::string script =
      "import zipfile, sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for k in range(2000): z.writestr('OTHER%04d.TXT' % k, 'x')\n"
      "    z.writestr('" +
      deep + "LEAF.TXT', 'leaf')\n";
  const std::string folder = Folder + "/deep";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && python3 -c \"" + script + "\" '" + folder +
                         "/deep.zip'")
                            .c_str()),
            0);
  ASSERT_TRUE(Open(zoziri_test::ReadArchiveBytes(folder + "/deep.zip")));
  held_->read_bytes = 0;
  EXPECT_EQ(Content(deep + "LEAF.TXT"), "leaf");
  const std::uint64_t directory = Archive().directory_size;
  EXPECT_LE(held_->read_bytes, 3 * directory);  // the end records, the directory, the member
}

// A member larger than what is kept decoded: read anywhere, backwards too, it gives its bytes,
// from the chunks held or from the access point before them, within its bounded memory.
TEST_F(Zip, LargeDecodedMembersAreReadAnywhere) {
  const std::string folder = Folder + "/large";
  constexpr std::uint32_t Size = 45 << 20;
  ASSERT_EQ(std::system(("mkdir -p '" + folder +
                         "' && python3 -c \"import zipfile, sys\n"
                         "data = bytes((k * 7 + (k >> 12)) & 255 for k in range(1 << 20))\n"
                         "data = b''.join(bytes([n]) + data[1:] for n in range(45))\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    z.writestr('LARGE.BIN', data)\n\" '" +
                         folder + "/large.zip'")
                            .c_str()),
            0);
  const auto expected_at = [](std::uint64_t at) {
    const std::uint64_t k = at % (1 << 20);
    return static_cast<char>(k == 0 ? at >> 20 : ((k * 7 + (k >> 12)) & 255));
  };
  ASSERT_TRUE(Open(zoziri_test::ReadArchiveBytes(folder + "/large.zip")));
  Entry member;
  ASSERT_EQ(Find("LARGE.BIN", member), 0);
  ASSERT_EQ(member.size, Size);
  ASSERT_EQ(platform::containers::OpenIn(mount_, member, reader_), 0);
  platform::containers::Content content = std::move(reader_.content);
  platform::containers::DecodeBudget budget;
  platform::containers::Owned state = platform::containers::NoState();
  platform::containers::Source bytes;
  ASSERT_EQ(platform::containers::StartDecoded(content, budget, state, bytes), 0);
  EXPECT_EQ(platform::containers::LargestDecodedContainers - budget.left,
            platform::containers::DecodedMemory(Size));
  EXPECT_LT(platform::containers::DecodedMemory(Size), Size);
  std::vector<std::uint64_t> offsets = {Size - 100, 0, Size / 2, 3};
  for (std::uint64_t at = Size; at >= 1 << 20; at -= 1 << 20) offsets.push_back(at - 1000);
  for (const std::uint64_t at : offsets) {
    std::string piece(2000, '\0');
    std::size_t got = 0;
    ASSERT_EQ(platform::containers::ReadAt(bytes, at, piece.data(), piece.size(), got), 0) << at;
    ASSERT_EQ(got, std::min<std::uint64_t>(2000, Size - at)) << at;
    for (std::size_t k = 0; k < got; ++k) ASSERT_EQ(piece[k], expected_at(at + k)) << at + k;
  }
}

// Small members are inflated whole, large ones as they are read: both give the same answers for
// a stream that is whole, one that ends before the size and one that goes on past it.
TEST_F(Zip, WholeAndStreamingInflateAgree) {
  const std::string folder = Folder + "/sizes";
  ASSERT_EQ(std::system(("mkdir -p '" + folder +
                         "' && python3 -c \"import zipfile, sys\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    z.writestr('SMALL.BIN', bytes(range(256)) * 4000)\n"
                         "    z.writestr('LARGE.BIN', bytes(range(256)) * 70000)\n\" '" +
                         folder + "/sizes.zip'")
                            .c_str()),
            0);
  const auto whole = zoziri_test::ReadArchiveBytes(folder + "/sizes.zip");
  for (const auto& [name, size] :
       {std::pair<std::string, std::uint32_t>{"SMALL.BIN", 1024000}, {"LARGE.BIN", 17920000}}) {
    SCOPED_TRACE(name);
    std::string expected;
    for (std::uint32_t k = 0; k < size; ++k) expected += static_cast<char>(k & 0xFF);
    ASSERT_TRUE(Open(whole));
    EXPECT_EQ(Content(name), expected);
    auto longer = whole;
    PutSize(longer, name, zoziri_test::CentralSize, size + 1);
    ASSERT_TRUE(Open(longer));
    EXPECT_EQ(Content(name), "error 100");
    auto shorter = whole;
    PutSize(shorter, name, zoziri_test::CentralSize, size - 1);
    ASSERT_TRUE(Open(shorter));
    EXPECT_EQ(Content(name), "error 154");
  }
}

// A stored member's data is its content, so its two sizes must agree.
TEST_F(Zip, StoredSizesMustAgree) {
  auto bytes = Bytes("tools.zip");
  PutSize(bytes, "STORED.BIN", zoziri_test::CentralCompressedSize,
          static_cast<std::uint32_t>(Original("STORED.BIN").size() + 1));
  ASSERT_TRUE(Open(bytes));
  EXPECT_EQ(Content("STORED.BIN"), "error 2");
}

// A deflated member entered as a container is decoded as far as reads reach, once, and all the
// levels of one way share one budget.
TEST_F(Zip, DecodedMembersTakeFromOneBudget) {
  ASSERT_TRUE(Open(Bytes("tools.zip")));
  Entry member;
  ASSERT_EQ(Find("NOISE.DAT", member), 0);
  platform::containers::Content content;
  ASSERT_EQ(platform::containers::OpenIn(mount_, member, reader_), 0);
  content = std::move(reader_.content);
  platform::containers::DecodeBudget budget{member.size - 1};
  platform::containers::Owned state = platform::containers::NoState();
  platform::containers::Source bytes;
  EXPECT_EQ(platform::containers::StartDecoded(content, budget, state, bytes),
            platform::FileNotFound);

  ASSERT_EQ(platform::containers::OpenIn(mount_, member, reader_), 0);
  content = std::move(reader_.content);
  budget.left = member.size + 5;
  ASSERT_EQ(platform::containers::StartDecoded(content, budget, state, bytes), 0);
  EXPECT_EQ(budget.left, 5U);
  const std::string original = Original("NOISE.DAT");
  // Backwards and forwards, as a container inside reads it.
  for (const std::uint64_t at : {member.size - 1000, std::uint64_t{10}, member.size / 2}) {
    std::string piece(1000, '\0');
    std::size_t got = 0;
    ASSERT_EQ(platform::containers::ReadAt(bytes, at, piece.data(), piece.size(), got), 0);
    EXPECT_EQ(piece.substr(0, got), original.substr(at, 1000));
  }
}

// The local header is what extractors reading front to back go by: where it tells of a member
// other than its directory entry does, the member is malformed.
TEST_F(Zip, LocalHeaderMustAgreeWithTheDirectory) {
  const auto whole = Bytes("tools.zip");
  struct Case {
    const char* what;
    const char* path;
    std::size_t field;  // in the local header
    std::uint32_t value;
    bool added;  // `value` added to the field's 16 or 32 bits, not put there
    const char* content;
  };
  const Case cases[] = {
      {"another method", "STORED.BIN", 8, 8, false, "error 2"},
      {"encrypted by the local header only", "TEXT.TXT", 6, 1, true, "error 2"},
      {"another stamp", "TEXT.TXT", 10, 1, true, "error 2"},
      {"a longer compressed size", "TEXT.TXT", 18, 1, true, "error 2"},
      {"a longer size", "TEXT.TXT", 22, 1, true, "error 2"},
      {"sizes after the data", "TEXT.TXT", 6, 8, true, nullptr},  // the directory's sizes count
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto bytes = whole;
    const std::size_t at = zoziri_test::LocalHeaderOf(bytes, test.path) + test.field;
    ASSERT_NE(at, zoziri_test::NoEntry + test.field);
    if (test.field == 6 || test.field == 8) {
      const auto now = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
      zoziri_test::PutLe16(bytes, at,
                           static_cast<std::uint16_t>(test.added ? now | test.value : test.value));
    } else {
      const std::uint32_t now = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                static_cast<std::uint32_t>(bytes[at + 3]) << 24;
      PutLe32(bytes, at, now + test.value);
    }
    ASSERT_TRUE(Open(bytes));
    EXPECT_EQ(Content(test.path), test.content != nullptr ? test.content : Original(test.path));
  }
  // Sizes shorter in the directory than in the local header: unzip extracts all the local
  // header gives, where the directory would give five bytes.
  if (HaveTools()) {
    std::string output;
    EXPECT_EQ(ToolSays("unzip -p '" + Folder + "/sizes_differ.zip' A.TXT", output), 0);
    EXPECT_EQ(output, "read by the local header");
  }
  ASSERT_TRUE(Open(Bytes("sizes_differ.zip")));
  EXPECT_EQ(Content("A.TXT"), "error 2");
}

// The directory ends where the end record begins; a stub before the archive shifts every offset
// by the difference, whatever it holds at the offset as stated.
TEST_F(Zip, OffsetsShiftByTheStubWhateverLiesAtTheStatedOffset) {
  const std::string decoy = Folder + "/sfx_decoy.zip";
  if (HaveTools()) {
    std::string output;
    ToolSays("unzip -p '" + decoy + "' A.TXT", output);
    EXPECT_EQ(output, "the real member, after the stub");
  }
  ASSERT_TRUE(Open(Bytes("sfx_decoy.zip")));
  EXPECT_EQ(Content("A.TXT"), "the real member, after the stub");
  // A ZIP64 archive behind a stub: the locator's offset not moved either, the ZIP64 end record
  // is the one just before the locator, as unzip finds it.
  auto zip64 = Bytes("handmade64.zip");
  zip64.insert(zip64.begin(), 50, 0);
  if (HaveTools()) {
    const std::string path = Folder + "/sfx64.zip";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(zip64.data(), 1, zip64.size(), out), zip64.size());
    std::fclose(out);
    std::string output;
    ToolSays("unzip -p '" + path + "' BIG.TXT", output);  // its CRC field is left 0
    EXPECT_EQ(output, "zip64 in every field");
  }
  ASSERT_TRUE(Open(zip64));
  EXPECT_EQ(Stored("BIG.TXT").local_header, 150U);
  EXPECT_EQ(Content("BIG.TXT"), "zip64 in every field");
  // Bytes between the directory and the end record leave nothing at the shifted place: the
  // directory is read at its offset as stated, as unzip compensates for it.
  const auto whole = Bytes("tools.zip");
  const auto end = static_cast<long>(zoziri_test::EndRecordOf(whole));
  std::vector<unsigned char> gap(whole.begin(), whole.begin() + end);
  gap.resize(gap.size() + 10, 'J');
  gap.insert(gap.end(), whole.begin() + end, whole.end());
  ASSERT_TRUE(Open(gap));
  EXPECT_EQ(Content("TEXT.TXT"), Original("TEXT.TXT"));
}

// Members that share their data (one deflated member listed three times) make the archive
// malformed, as unzip refuses it: no member of it is found, and it lists nothing.
TEST_F(Zip, OverlappingMembersMakeTheArchiveMalformed) {
  if (HaveTools()) {
    std::string output;
    EXPECT_NE(ToolSays("unzip -t '" + Folder + "/overlap.zip'", output), 0);
    EXPECT_NE(output.find("overlapped components"), std::string::npos) << output;
  }
  ASSERT_TRUE(Open(Bytes("overlap.zip")));
  for (const char* name : {"A.BIN", "C.BIN"}) EXPECT_EQ(Content(name), "error 2") << name;
  const auto count = [](void* listed, const Entry&) {
    ++*static_cast<int*>(listed);
    return true;
  };
  int listed = 0;
  EXPECT_EQ(
      platform::containers::ListIn(mount_, platform::containers::RootOf(mount_), count, &listed),
      platform::FileNotFound);
  EXPECT_EQ(listed, 0);
}

// The central directory of `archive` with its entries reversed, and `repeat_first` true, the
// entry that came first listed once more at the end: members no longer front to back.
std::vector<unsigned char> Reordered(const std::vector<unsigned char>& archive, bool repeat_first) {
  const std::size_t end = zoziri_test::EndRecordOf(archive);
  const auto le = [&archive](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int k = bytes; k-- > 0;) value = value << 8 | archive.at(at + static_cast<std::size_t>(k));
    return value;
  };
  const std::size_t start = le(end + 16, 4);
  std::vector<std::vector<unsigned char>> entries;
  for (std::size_t at = start; at < end;) {
    const std::size_t length = 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
    entries.emplace_back(archive.begin() + static_cast<long>(at),
                         archive.begin() + static_cast<long>(at + length));
    at += length;
  }
  std::vector<unsigned char> made(archive.begin(), archive.begin() + static_cast<long>(start));
  const std::vector<unsigned char> first = entries.front();
  std::reverse(entries.begin(), entries.end());
  if (repeat_first) entries.push_back(first);
  for (const auto& entry : entries) made.insert(made.end(), entry.begin(), entry.end());
  std::vector<unsigned char> record(archive.begin() + static_cast<long>(end), archive.end());
  zoziri_test::PutLe16(record, 8, static_cast<std::uint16_t>(entries.size()));
  zoziri_test::PutLe16(record, 10, static_cast<std::uint16_t>(entries.size()));
  zoziri_test::PutLe32(record, 12, static_cast<std::uint32_t>(made.size() - start));
  made.insert(made.end(), record.begin(), record.end());
  return made;
}

// A directory that lists its members out of their order in the archive is read as any other;
// one that lists a member twice, out of order, is malformed as when in order.
TEST_F(Zip, MembersListedOutOfOrderAreCheckedForOverlapAllTheSame) {
  const auto whole = Bytes("tools.zip");
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "first member listed again" : "reversed");
    const auto reordered = Reordered(whole, repeat);
    if (HaveTools()) {
      const std::string path = Folder + "/reordered.zip";
      FILE* out = std::fopen(path.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(std::fwrite(reordered.data(), 1, reordered.size(), out), reordered.size());
      std::fclose(out);
      std::string output;
      const int status = ToolSays("unzip -t '" + path + "'", output);
      EXPECT_EQ(status != 0, repeat) << output;
      EXPECT_EQ(output.find("overlapped components") != std::string::npos, repeat) << output;
    }
    ASSERT_TRUE(Open(reordered));
    EXPECT_EQ(Content("TEXT.TXT"), repeat ? "error 2" : Original("TEXT.TXT"));
    EXPECT_EQ(Content("SUB/DEEP/LEAF.TXT"), repeat ? "error 2" : Original("SUB/DEEP/LEAF.TXT"));
  }
}

// DOS archivers mark a folder by its attribute, with no '/' after its name: an empty entry so
// marked is a folder, as 7-Zip and libarchive read it (libarchive's own test archive).
TEST_F(Zip, DosFolderAttributeMarksEmptyEntriesAsFolders) {
  if (HaveTools()) {
    std::string output;
    EXPECT_EQ(ToolSays("7z l -slt '" + Folder + "/msdos.zip'", output), 0);
    EXPECT_NE(output.find("Path = def\nFolder = +"), std::string::npos) << output;
    EXPECT_NE(output.find("Path = jkl\nFolder = +"), std::string::npos) << output;
    EXPECT_NE(output.find("Path = abc\nFolder = -"), std::string::npos) << output;
  }
  ASSERT_TRUE(Open(Bytes("msdos.zip")));
  for (const char* name : {"def", "ghi", "jkl", "mno"}) {
    Entry folder;
    ASSERT_EQ(Find(name, folder), 0) << name;
    EXPECT_TRUE(folder.folder) << name;
  }
  for (const char* name : {"abc", "def/foo"}) {
    Entry file;
    ASSERT_EQ(Find(name, file), 0) << name;
    EXPECT_FALSE(file.folder) << name;
    EXPECT_EQ(Content(name), "") << name;
  }
  // The attribute on an entry holding data, from a DOS host: still a file.
  auto bytes = Bytes("tools.zip");
  for (const char* name : {"TEXT.TXT", "EMPTY.TXT"}) {
    const std::size_t entry = CentralEntryOf(bytes, name);
    ASSERT_NE(entry, zoziri_test::NoEntry);
    bytes[entry + 5] = 0;  // made on MS-DOS
    PutLe32(bytes, entry + 38, 0x10);
  }
  ASSERT_TRUE(Open(bytes));
  EXPECT_EQ(Content("TEXT.TXT"), Original("TEXT.TXT"));
  Entry empty;
  ASSERT_EQ(Find("EMPTY.TXT", empty), 0);
  EXPECT_TRUE(empty.folder);
}

// zoziri's lookup of one name at the root passes over the directory once, with no index; the
// scan lists the root first and then finds each name through the index. Both must answer alike
// for every name: those stored twice, in two cases, as folders by attribute, as paths to mend.
TEST_F(Zip, OnePassLookupAnswersAsTheIndex) {
  const auto names = [](void* context, const Entry& entry) {
    static_cast<std::vector<std::string>*>(context)->push_back(entry.name);
    return true;
  };
  const auto root = [this]() { return platform::containers::RootOf(mount_); };
  struct Archive {
    std::string label;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Archive> archives = {
      {"names.zip", Bytes("names.zip")},
      {"word_names.zip", Bytes("word_names.zip")},
      {"msdos.zip", Bytes("msdos.zip")},
      {"tools.zip", Bytes("tools.zip")},
      {"overlap.zip", Bytes("overlap.zip")},
      {"tools.zip reversed", Reordered(Bytes("tools.zip"), false)},
      {"tools.zip listing its first twice", Reordered(Bytes("tools.zip"), true)}};
  for (const Archive& archive : archives) {
    SCOPED_TRACE(archive.label);
    ASSERT_TRUE(Open(archive.bytes));
    std::vector<std::string> wanted;
    (void)platform::containers::ListIn(mount_, root(), names, &wanted);
    for (const char* other :
         {"DUP.TXT",    "dup.txt",         "Dup.Txt", "SAME.TXT", "BOTH", "both", "DOT.TXT",
          "ROOTED.TXT", "ESCAPE.TXT",      "IMPLIE",  "IMPLIED",  "def",  "DEF",  "EMPTYDIR",
          "A.BIN",      "TEXT.TXT",        "SUB",     "x",        ".",    "..",   "abcdefg",
          "ABCDEFGX",   "ABCDEFGHIJKLMNOQ"}) {
      wanted.emplace_back(other);
    }
    for (const std::string& name : wanted) {
      SCOPED_TRACE(name);
      std::string answers[2];
      for (const bool indexed : {false, true}) {
        ASSERT_TRUE(Open(archive.bytes));
        std::vector<std::string> ignored;
        if (indexed) (void)platform::containers::ListIn(mount_, root(), names, &ignored);
        Entry found;
        std::string& answer = answers[indexed ? 1 : 0];
        const int error = platform::containers::FindIn(mount_, root(), name, found);
        answer = "error " + std::to_string(error);
        if (error != 0) continue;
        std::string content;
        const int read = found.folder ? 0 : Read(found, content);
        answer = (found.folder ? "folder " : "member ") + std::to_string(found.size) + " " +
                 std::to_string(found.stamp) + " " + std::to_string(read) + " " + content;
      }
      EXPECT_EQ(answers[0], answers[1]);
    }
  }
}

// An end record inside the archive's comment that fits there with a byte after it: unzip reads
// that inner archive, 7-Zip the outer one, so neither is read.
TEST_F(Zip, AnArchiveInTheCommentWithABytesAfterIsNeither) {
  const std::string both = Folder + "/inner_comment.zip";
  if (HaveTools()) {
    std::string output;
    ToolSays("unzip -p '" + both + "' A.TXT", output);
    EXPECT_EQ(output, "inner");
    ToolSays("7z e -so '" + both + "' A.TXT", output);
    EXPECT_EQ(output, "outer");
  }
  EXPECT_FALSE(Open(Bytes("inner_comment.zip")));
}

}  // namespace

namespace {

// A decoder of a known pattern that counts every byte it gives, so that a test sees how much of
// a member was decoded, whatever the reads above it did.
std::uint64_t pattern_bytes_decoded = 0;

char PatternAt(std::uint64_t at) { return static_cast<char>((at * 131 + (at >> 16)) & 0xFF); }

struct PatternState {
  std::uint64_t size = 0;
  std::uint64_t at = 0;
};

int ReadPattern(void* raw, char* into, std::size_t count, std::size_t& got) {
  auto& state = *static_cast<PatternState*>(raw);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, state.size - state.at));
  for (std::size_t k = 0; k < got; ++k) into[k] = PatternAt(state.at + k);
  state.at += got;
  pattern_bytes_decoded += got;
  return 0;
}

int StartPattern(const platform::containers::Source& /*stored*/, std::uint64_t size,
                 std::uint32_t /*variant*/, platform::containers::Decoder& decoder) {
  platform::containers::Owned owned = platform::containers::NoState();
  auto* state = platform::containers::Make<PatternState>(owned);
  if (state == nullptr) return platform::NotEnoughMemory;
  state->size = size;
  decoder.read = ReadPattern;
  decoder.state = std::move(owned);
  return 0;
}

// Mounts a pattern member of `size` bytes for reads at any offset, with `ends` if kept.
void StartPatternMember(std::uint64_t size, platform::containers::KeptEnds ends,
                        platform::containers::Owned& state, platform::containers::Source& bytes) {
  platform::containers::Content content;
  content.decode = StartPattern;
  content.size = size;
  platform::containers::DecodeBudget budget;
  ASSERT_EQ(platform::containers::StartDecoded(content, budget, state, bytes, std::move(ends)), 0);
}

}  // namespace

// A member too large to hold whole, read once front to back as a scan checks it, keeps its
// ends: the looks at its start and end that recognisers make are then answered without
// decoding it a second time, and only a read between the ends decodes.
TEST(DecodedMember, KeptEndsSpareASecondDecode) {
  namespace containers = platform::containers;
  constexpr std::uint64_t Size = containers::HeldWhole + (5 << 20) + 123;
  constexpr std::uint64_t End = containers::EndKept;
  containers::KeptEnds ends;
  ASSERT_TRUE(containers::StartKeeping(ends, Size));
  containers::Decoder check;
  ASSERT_EQ(StartPattern({}, Size, 0, check), 0);
  std::string block(Block, '\0');
  for (std::uint64_t at = 0; at < Size;) {
    std::size_t got = 0;
    ASSERT_EQ(containers::ReadDecoded(check, block.data(), block.size(), got), 0);
    ASSERT_GT(got, 0U);
    containers::KeepEnds(ends, at, reinterpret_cast<const unsigned char*>(block.data()), got);
    at += got;
  }
  struct Look {
    std::uint64_t at;
    std::size_t count;
    bool decodes;
  };
  const Look looks[] = {
      {0, 4096, false},     {End - 10, 10, false},    {Size - 65557, 65557, false},
      {Size - 1, 1, false}, {Size - End, End, false}, {Size - 5, 100, false},
      {End - 10, 20, true}, {Size / 2, 3000, true},   {Size - End - 1, 2, true},
  };
  for (const bool kept : {true, false}) {
    containers::Owned state = containers::NoState();
    containers::Source bytes;
    containers::KeptEnds handed;
    if (kept) handed = std::move(ends);
    StartPatternMember(Size, std::move(handed), state, bytes);
    for (const Look& look : looks) {
      SCOPED_TRACE(testing::Message() << "kept " << kept << " at " << look.at);
      pattern_bytes_decoded = 0;
      std::string piece(look.count, '\0');
      std::size_t got = 0;
      ASSERT_EQ(containers::ReadAt(bytes, look.at, piece.data(), piece.size(), got), 0);
      ASSERT_EQ(got, std::min<std::uint64_t>(look.count, Size - look.at));
      for (std::size_t k = 0; k < got; ++k) ASSERT_EQ(piece[k], PatternAt(look.at + k)) << k;
      if (kept && !look.decodes) {
        EXPECT_EQ(pattern_bytes_decoded, 0U);
      }
      if (!kept && look.at == Size - 65557) {
        EXPECT_GE(pattern_bytes_decoded, Size - 65557 - End);
      }
    }
  }
}
