// ARC archives as a kind of container, and their methods' decoders, against archives that
// Debian's arc makes at test time from inputs chosen so that it picks each method; where a
// test needs what arc never writes, the archive is patched and then confirmed by lsar.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/containers/codecs/arc/arc_decode.h"
#include "platform/containers/core/format.h"
#include "platform/platform.h"
#include "tests/support/zip_fixtures.h"

namespace platform::containers {}

namespace {

using platform::containers::ArcKind;
using platform::containers::Content;
using platform::containers::Decoder;
using platform::containers::Entry;
using platform::containers::NoState;
using platform::containers::Owned;
using platform::containers::Source;
using zoziri_test::PutLe16;
using zoziri_test::PutLe32;

// Offsets within a member's header, as arc writes it.
constexpr std::size_t HeaderMethod = 1;
constexpr std::size_t HeaderName = 2;
constexpr std::size_t HeaderStoredSize = 15;
constexpr std::size_t HeaderDate = 19;
constexpr std::size_t HeaderTime = 21;
constexpr std::size_t HeaderCrc = 23;
constexpr std::size_t HeaderOriginalSize = 25;
constexpr std::size_t HeaderSize = 29;

constexpr std::size_t Block = 4099;  // odd, so that runs and strings straddle reads

using Bytes = std::vector<unsigned char>;

std::string Folder;

// Inputs that make arc choose each of its methods.
Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() >> 24);
  return bytes;
}

// Short noise between runs, some of 0x90: packing beats crunching.
Bytes Runs(unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (int k = 0; k < 40; ++k) {
    for (int n = 0; n < 40; ++n) bytes.push_back(static_cast<unsigned char>(random() >> 24));
    const auto repeated = static_cast<unsigned char>(k % 7 == 0 ? 0x90 : random() >> 24);
    bytes.insert(bytes.end(), 30, repeated);
  }
  bytes.insert(bytes.end(), {0x90, 0x90, 'A', 0x90, 'B'});
  return bytes;
}

// Bytes of a skewed distribution with no runs and no repeated strings to speak of: Huffman
// coding beats crunching.
Bytes Skewed(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    unsigned value = 0;
    for (auto word = static_cast<std::uint32_t>(random()); (word & 1) != 0 && value < 40;
         word >>= 1)
      ++value;
    value = value * 3 + static_cast<unsigned>(random() >> 30);
    if (!bytes.empty() && bytes.back() == value) continue;
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

// Text of words, many repeated, enough to fill the LZW table and clear it several times.
Bytes Text(std::size_t size, unsigned seed) {
  static constexpr const char* Words[] = {
      "archive", "member", "header", "crunch", "squash", "the",  "of",    "and",  "stamp", "date",
      "time",    "size",   "0x90",   "runs",   "table",  "code", "clear", "byte", "DOS",   "name"};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string word = Words[random() % 20];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back((random() % 9) == 0 ? '\n' : ' ');
    if (random() % 50 == 0) bytes.insert(bytes.end(), 10 + random() % 200, '\x90');
    if (random() % 30 == 0) {
      const std::string number = std::to_string(random());
      bytes.insert(bytes.end(), number.begin(), number.end());
    }
  }
  bytes.resize(size);
  return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool RunInFolder(const std::string& command) {
  return std::system(("cd '" + Folder + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// The inputs, and the archives arc makes of them.
struct Input {
  const char* name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  return {
      {"NOISE.BIN", Noise(5000, 1)}, {"RUNS.BIN", Runs(2)},       {"SKEWED.BIN", Skewed(7000, 3)},
      {"TEXT.TXT", Text(300000, 4)}, {"SMALL.TXT", Text(900, 5)}, {"EMPTY.TXT", {}},
  };
}

bool MakeFixtures() {
  Folder = (std::filesystem::temp_directory_path() / "zoziri-arc-XXXXXX").string();
  if (mkdtemp(Folder.data()) == nullptr) return false;
  for (const Input& input : Inputs()) WriteFile(Folder + "/" + input.name, input.bytes);
  return RunInFolder("arc a best.arc NOISE.BIN RUNS.BIN SKEWED.BIN TEXT.TXT SMALL.TXT EMPTY.TXT") &&
         RunInFolder("arc as stored.arc TEXT.TXT SMALL.TXT") &&
         RunInFolder("arc a plain.arc NOISE.BIN RUNS.BIN TEXT.TXT SMALL.TXT") &&
         RunInFolder("arc aq squashed.arc TEXT.TXT SMALL.TXT");
}

// A file of the fixtures' folder: an archive, or an input as arc read it.
Bytes FileBytes(const std::string& name) {
  return zoziri_test::ReadArchiveBytes(Folder + "/" + name);
}

// Where the header of the member stored as `name` starts, walking arc's chain.
std::size_t HeaderOf(const Bytes& archive, const std::string& name) {
  std::size_t at = 0;
  while (at + HeaderSize <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
    if (std::string(reinterpret_cast<const char*>(&archive[at + HeaderName])) == name) return at;
    const std::size_t header = archive[at + HeaderMethod] == 1 ? 25 : HeaderSize;
    at += header + (archive[at + HeaderStoredSize] | archive[at + HeaderStoredSize + 1] << 8 |
                    archive[at + HeaderStoredSize + 2] << 16 |
                    archive[at + HeaderStoredSize + 3] << 24);
  }
  return zoziri_test::NoEntry;
}

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16) |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// CRC-16 as ARC keeps it of the content: reflected 0x8005, from 0.
std::uint16_t Crc16(const Bytes& bytes) {
  unsigned crc = 0;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// lsar, of The Unarchiver, tests every member against its CRC. lsar 1.10 sometimes crashes on
// crunched members, at a null pointer that moves with the address space's layout, and never
// with that layout fixed: it runs so where it may.
bool LsarPasses(const Bytes& archive) {
  WriteFile(Folder + "/patched.arc", archive);
  return RunInFolder(
      "{ setarch -R lsar -t patched.arc || lsar -t patched.arc; } 2>&1 | grep -q ', 0 failed'");
}

// ARC 4's crunching (methods 5 to 7), which no tool at hand writes: the tests' own writer,
// whose archives lsar and arc confirm. The table places each string where ARC 4 did: the hash
// of its last byte and the string before it (sums in 16 bits), or, where that is taken, the
// first free place from 101 past the end of the chain there.
struct OldCrunchTable {
  bool fast = false;
  std::array<bool, 4096> used{};
  std::array<std::uint16_t, 4096> next{};
  std::array<std::uint16_t, 4096> prefix{};
  std::array<unsigned char, 4096> suffix{};
  std::size_t free = 4096;

  std::size_t Hash(unsigned before, unsigned byte) const {
    const std::uint32_t sum = (before + byte) & 0xFFFF;
    if (fast) return (sum * 15073) & 0xFFF;
    return (((sum | 0x800) * (sum | 0x800)) >> 6) & 0xFFF;
  }
  std::size_t Place(unsigned before, unsigned byte) const {
    std::size_t place = Hash(before, byte);
    if (!used[place]) return place;
    while (next[place] != 0) place = next[place];
    std::size_t empty = (place + 101) & 0xFFF;
    while (used[empty]) empty = (empty + 1) & 0xFFF;
    return empty;
  }
  void Add(unsigned before, unsigned byte) {
    if (free == 0) return;
    const std::size_t place = Place(before, byte);
    std::size_t end = Hash(before, byte);
    if (used[end]) {
      while (next[end] != 0) end = next[end];
      next[end] = static_cast<std::uint16_t>(place);
    }
    used[place] = true;
    prefix[place] = static_cast<std::uint16_t>(before);
    suffix[place] = static_cast<unsigned char>(byte);
    --free;
  }
  int Find(unsigned before, unsigned byte) const {
    std::size_t place = Hash(before, byte);
    if (!used[place]) return -1;
    for (;;) {
      if (prefix[place] == before && suffix[place] == byte) return static_cast<int>(place);
      if (next[place] == 0) return -1;
      place = next[place];
    }
  }
  explicit OldCrunchTable(bool fast_hash) : fast(fast_hash) {
    for (unsigned byte = 0; byte < 256; ++byte) Add(0xFFFF, byte);
  }
};

// Codes two in three bytes, high bits first; a last odd code in two.
Bytes PackCodes(const std::vector<unsigned>& codes) {
  Bytes out;
  for (std::size_t k = 0; k < codes.size(); k += 2) {
    out.push_back(static_cast<unsigned char>(codes[k] >> 4));
    const unsigned low = (codes[k] & 15) << 4;
    if (k + 1 == codes.size()) {
      out.push_back(static_cast<unsigned char>(low));
    } else {
      out.push_back(static_cast<unsigned char>(low | codes[k + 1] >> 8));
      out.push_back(static_cast<unsigned char>(codes[k + 1]));
    }
  }
  return out;
}

Bytes OldCrunch(const Bytes& input, bool fast) {
  OldCrunchTable table(fast);
  std::vector<unsigned> codes;
  if (input.empty()) return {};
  int string = table.Find(0xFFFF, input[0]);
  for (std::size_t k = 1; k < input.size(); ++k) {
    const int longer = table.Find(static_cast<unsigned>(string), input[k]);
    if (longer >= 0) {
      string = longer;
      continue;
    }
    codes.push_back(static_cast<unsigned>(string));
    table.Add(static_cast<unsigned>(string), input[k]);
    string = table.Find(0xFFFF, input[k]);
  }
  codes.push_back(static_cast<unsigned>(string));
  return PackCodes(codes);
}

// ARC's packing: a run of 3 to 255 as the byte, 0x90 and the count; 0x90 itself as 0x90 0.
Bytes PackRuns(const Bytes& input) {
  Bytes out;
  for (std::size_t k = 0; k < input.size();) {
    std::size_t run = 1;
    while (k + run < input.size() && input[k + run] == input[k] && run < 255) ++run;
    if (input[k] == 0x90) {
      for (std::size_t n = 0; n < run; ++n) out.insert(out.end(), {0x90, 0x00});
    } else if (run >= 3) {
      out.insert(out.end(), {input[k], 0x90, static_cast<unsigned char>(run)});
    } else {
      out.insert(out.end(), run, input[k]);
    }
    k += run;
  }
  return out;
}

// An archive of one member per entry of `members`: its name, method, content and stored bytes.
struct HandMember {
  std::string name;
  unsigned char method;
  Bytes content;
  Bytes stored;
};

Bytes HandArchive(const std::vector<HandMember>& members) {
  Bytes archive;
  for (const HandMember& member : members) {
    const std::size_t at = archive.size();
    archive.resize(at + HeaderSize);
    archive[at] = 0x1A;
    archive[at + HeaderMethod] = member.method;
    std::copy(member.name.begin(), member.name.end(),
              archive.begin() + static_cast<long>(at + HeaderName));
    PutLe32(archive, at + HeaderStoredSize, static_cast<std::uint32_t>(member.stored.size()));
    PutLe16(archive, at + HeaderDate, 0x5D98);
    PutLe16(archive, at + HeaderTime, 0xA000);
    PutLe16(archive, at + HeaderCrc, Crc16(member.content));
    PutLe32(archive, at + HeaderOriginalSize, static_cast<std::uint32_t>(member.content.size()));
    archive.insert(archive.end(), member.stored.begin(), member.stored.end());
  }
  archive.insert(archive.end(), {0x1A, 0x00});
  return archive;
}

// A source over bytes whose reads fail from `fault_at` on.
struct FaultyState {
  platform::containers::MemoryState memory;
  std::uint64_t fault_at = 0;
};

int ReadFaulty(void* raw, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  auto& state = *static_cast<FaultyState*>(raw);
  got = 0;
  if (offset + count > state.fault_at) return platform::ReadFault;
  const Source memory = platform::containers::MemorySource(state.memory);
  return memory.read_at(memory.state, offset, into, count, got);
}

class Arc : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MakeFixtures()) Folder.clear();
  }
  static void TearDownTestSuite() {
    if (!Folder.empty()) zoziri_test::RemoveTree(Folder);
  }
  void SetUp() override { ASSERT_FALSE(Folder.empty()) << "arc failed to make the fixtures"; }

  // Mounts `bytes`: 0 with `found`, or the code of a failing read.
  int Mount(Bytes bytes, bool& found) {
    held_ = zoziri_test::Hold(std::move(bytes));
    state_ = NoState();
    return ArcKind.mount(held_->source, state_, found);
  }
  bool Mounted(Bytes bytes) {
    bool found = false;
    return Mount(std::move(bytes), found) == 0 && found;
  }

  int Find(const std::string& name, Entry& entry) {
    return ArcKind.find(state_.get(), ArcKind.root(state_.get()), name, entry);
  }

  // The member's content read as the checker reads it, blocks asked whatever is left;
  // ReadPastEnd where the bytes end before its size.
  int Read(const Entry& entry, Bytes& content) {
    content.clear();
    Content opened;
    if (const int error = ArcKind.open(state_.get(), entry, opened)) return error;
    Decoder decoder;
    if (opened.decode != nullptr) {
      if (const int error = opened.decode(opened.stored, opened.size, opened.variant, decoder)) {
        return error;
      }
    }
    std::vector<char> block(Block);
    for (;;) {
      std::size_t got = 0;
      const int error =
          decoder.read != nullptr
              ? platform::containers::ReadDecoded(decoder, block.data(), block.size(), got)
              : platform::containers::ReadAt(
                    opened.stored, content.size(), block.data(),
                    std::min<std::uint64_t>(Block, opened.size - content.size()), got);
      content.insert(content.end(), block.begin(), block.begin() + static_cast<long>(got));
      EXPECT_LE(content.size(), opened.size);
      if (error != 0) {
        // A corrupt stream stays corrupt.
        if (decoder.read != nullptr) {
          EXPECT_EQ(platform::containers::ReadDecoded(decoder, block.data(), 1, got), error);
        }
        return error;
      }
      if (got == 0) return content.size() == opened.size ? 0 : platform::ReadPastEnd;
    }
  }

  // Finds and reads a member; its content, or "error N".
  std::string Member(const std::string& name) {
    Entry entry;
    if (const int error = Find(name, entry)) return "error " + std::to_string(error);
    Bytes content;
    if (const int error = Read(entry, content)) return "error " + std::to_string(error);
    return {content.begin(), content.end()};
  }

  std::vector<Entry> List() {
    std::vector<Entry> entries;
    const auto visit = [](void* context, const Entry& entry) {
      static_cast<std::vector<Entry>*>(context)->push_back(entry);
      return true;
    };
    EXPECT_EQ(ArcKind.list(state_.get(), ArcKind.root(state_.get()), visit, &entries), 0);
    return entries;
  }

  std::unique_ptr<zoziri_test::HeldBytes> held_;
  Owned state_ = NoState();
};

std::string AsString(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(Arc, EveryMethodArcWritesDecodesByteForByte) {
  const struct {
    const char* archive;
    const char* name;
    unsigned method;
  } cases[] = {
      {"best.arc", "NOISE.BIN", 2},    {"stored.arc", "TEXT.TXT", 2},
      {"best.arc", "RUNS.BIN", 3},     {"best.arc", "SKEWED.BIN", 4},
      {"best.arc", "TEXT.TXT", 8},     {"best.arc", "SMALL.TXT", 8},
      {"squashed.arc", "TEXT.TXT", 9}, {"squashed.arc", "SMALL.TXT", 9},
      {"best.arc", "EMPTY.TXT", 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.archive) + " " + test.name);
    const Bytes archive = FileBytes(test.archive);
    const std::size_t header = HeaderOf(archive, test.name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    EXPECT_EQ(archive[header + HeaderMethod], test.method) << "arc chose another method";
    ASSERT_TRUE(Mounted(archive));
    Entry entry;
    ASSERT_EQ(Find(test.name, entry), 0);
    EXPECT_EQ(entry.size, FileBytes(test.name).size());
    EXPECT_EQ(entry.stamp, static_cast<std::uint32_t>(archive[header + HeaderTime] |
                                                      archive[header + HeaderTime + 1] << 8 |
                                                      archive[header + HeaderDate] << 16 |
                                                      archive[header + HeaderDate + 1] << 24));
    Bytes content;
    ASSERT_EQ(Read(entry, content), 0);
    EXPECT_TRUE(content == FileBytes(test.name));
    // arc's own CRC of what it read.
    EXPECT_EQ(Crc16(content), archive[header + HeaderCrc] | archive[header + HeaderCrc + 1] << 8);
  }
}

// ARC 1's header has no original size; arc reads it still but writes it no more.
TEST_F(Arc, OldStoredHeaderWithoutOriginalSize) {
  Bytes archive = FileBytes("stored.arc");
  const std::size_t header = HeaderOf(archive, "SMALL.TXT");
  ASSERT_NE(header, zoziri_test::NoEntry);
  archive[header + HeaderMethod] = 1;
  archive.erase(archive.begin() + static_cast<long>(header + HeaderOriginalSize),
                archive.begin() + static_cast<long>(header + HeaderSize));
  ASSERT_TRUE(LsarPasses(archive));
  ASSERT_TRUE(Mounted(archive));
  EXPECT_EQ(Member("SMALL.TXT"), AsString(FileBytes("SMALL.TXT")));
  EXPECT_EQ(Member("TEXT.TXT"), AsString(FileBytes("TEXT.TXT")));
}

// The stamp is the header's two words, time low, whether or not they make a date: arc's CRC
// covers the content alone, so the archive stays whole.
TEST_F(Arc, StampIsTheStoredWordsEvenWhenNoDate) {
  Bytes archive = FileBytes("plain.arc");
  const std::size_t header = HeaderOf(archive, "TEXT.TXT");
  ASSERT_NE(header, zoziri_test::NoEntry);
  PutLe16(archive, header + HeaderDate, 0xFFFF);  // month 15, day 31
  PutLe16(archive, header + HeaderTime, 0xF7BF);  // 30:61:62
  ASSERT_TRUE(LsarPasses(archive));
  ASSERT_TRUE(Mounted(archive));
  Entry entry;
  ASSERT_EQ(Find("TEXT.TXT", entry), 0);
  EXPECT_EQ(entry.stamp, 0xFFFFF7BFU);
  EXPECT_EQ(entry.form, platform::containers::StampForm::Dos);
  EXPECT_EQ(Member("TEXT.TXT"), AsString(FileBytes("TEXT.TXT")));
}

TEST_F(Arc, NamesCompareAsDosCompares) {
  const std::string odd = std::string("m") + '\x81' + "n.txt";  // ü in code page 437
  WriteFile(Folder + "/lower.txt", {'l', 'o', 'w', '\n'});
  WriteFile(Folder + "/" + odd, {'c', 'p', '4', '3', '7', '\n'});
  ASSERT_TRUE(RunInFolder("arc a names.arc lower.txt '" + odd + "'"));
  ASSERT_TRUE(Mounted(FileBytes("names.arc")));
  const struct {
    const char* name;
    const char* content;
  } cases[] = {
      {"lower.txt", "low\n"},  {"LOWER.TXT", "low\n"},    {"Lower.Txt", "low\n"},
      {"mün.txt", "cp437\n"},  {"MüN.TXT", "cp437\n"},    {"MÜN.TXT", "error 2"},
      {"LOWER.TX", "error 2"}, {"LOWER.TXT.", "error 2"}, {"", "error 2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Member(test.name), test.content);
  }
  const std::vector<Entry> entries = List();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].name, "lower.txt");
  EXPECT_EQ(entries[1].name, "mün.txt");
}

// arc never stores a name twice; renamed in place, the later member counts, and is listed
// once, where it stands.
TEST_F(Arc, OfTwoMembersOfOneNameTheLastCounts) {
  Bytes archive = FileBytes("plain.arc");
  const std::size_t noise = HeaderOf(archive, "NOISE.BIN");
  const std::size_t runs = HeaderOf(archive, "RUNS.BIN");
  ASSERT_LT(noise, runs);
  std::copy_n("noise.bin", 9, archive.begin() + static_cast<long>(runs + HeaderName));
  ASSERT_TRUE(LsarPasses(archive));
  ASSERT_TRUE(Mounted(archive));
  EXPECT_EQ(Member("NOISE.BIN"), AsString(FileBytes("RUNS.BIN")));
  EXPECT_EQ(Member("RUNS.BIN"), "error 2");
  std::vector<std::string> names;
  for (const Entry& entry : List()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"noise.bin", "SMALL.TXT", "TEXT.TXT"}));
}

// The member's stored bytes cut short (its stored size with them, so the chain still ends):
// the content reads short, whatever the method.
TEST_F(Arc, StoredBytesThatEndEarlyReadShort) {
  const struct {
    const char* archive;
    const char* name;
    std::size_t cut;
  } cases[] = {
      {"best.arc", "NOISE.BIN", 100}, {"best.arc", "RUNS.BIN", 10},
      {"best.arc", "SKEWED.BIN", 50}, {"best.arc", "TEXT.TXT", 1000},
      {"best.arc", "SMALL.TXT", 20},  {"squashed.arc", "TEXT.TXT", 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.archive) + " " + test.name);
    Bytes archive = FileBytes(test.archive);
    const std::size_t header = HeaderOf(archive, test.name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    const std::uint32_t stored = Le32At(archive, header + HeaderStoredSize);
    PutLe32(archive, header + HeaderStoredSize, static_cast<std::uint32_t>(stored - test.cut));
    const auto end = archive.begin() + static_cast<long>(header + HeaderSize + stored);
    archive.erase(end - static_cast<long>(test.cut), end);
    ASSERT_TRUE(Mounted(archive));
    EXPECT_EQ(Member(test.name), "error 100");
  }
}

TEST_F(Arc, CorruptStreamsAreDataErrors) {
  const struct {
    const char* what;
    const char* archive;
    const char* name;
    std::size_t at;  // from the stored bytes' start; or the header's, for the original size
    std::vector<unsigned char> patch;
    bool in_header;
  } cases[] = {
      {"a code past the table", "best.arc", "TEXT.TXT", 40, {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"a width other than 12", "best.arc", "TEXT.TXT", 0, {13}, false},
      {"a code past the table", "squashed.arc", "TEXT.TXT", 30, {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"more than 256 nodes", "best.arc", "SKEWED.BIN", 0, {0x01, 0x01}, false},
      {"a child that is the root", "best.arc", "SKEWED.BIN", 2, {0x00, 0x00}, false},
      {"a leaf past 256", "best.arc", "SKEWED.BIN", 2, {0x00, 0xF0}, false},
      {"more than the size", "best.arc", "TEXT.TXT", HeaderOriginalSize, {0x10, 0x27, 0, 0}, true},
      {"more than the size", "best.arc", "RUNS.BIN", HeaderOriginalSize, {0x00, 0x01, 0, 0}, true},
      {"more than the size",
       "squashed.arc",
       "SMALL.TXT",
       HeaderOriginalSize,
       {0x64, 0, 0, 0},
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.what) + ": " + test.archive + " " + test.name);
    Bytes archive = FileBytes(test.archive);
    const std::size_t header = HeaderOf(archive, test.name);
    ASSERT_NE(header, zoziri_test::NoEntry);
    const std::size_t at = header + (test.in_header ? 0 : HeaderSize) + test.at;
    std::copy(test.patch.begin(), test.patch.end(), archive.begin() + static_cast<long>(at));
    ASSERT_TRUE(Mounted(archive));
    EXPECT_EQ(Member(test.name), "error 154");
  }
}

TEST_F(Arc, OnlyAChainThatReachesItsEndIsAnArchive) {
  const Bytes whole = FileBytes("best.arc");
  ASSERT_TRUE(Mounted(whole));
  const std::size_t runs = HeaderOf(whole, "RUNS.BIN");
  const struct {
    const char* what;
    std::size_t at;
    std::vector<unsigned char> patch;
    std::size_t keep;  // the bytes kept of the archive
  } cases[] = {
      {"no end marker", 0, {}, whole.size() - 2},
      {"the last member cut", 0, {}, whole.size() - 10},
      {"a stored size past the end", runs + HeaderStoredSize, {0xFF, 0xFF, 0xFF, 0x00}, 0},
      {"a second header without its mark", runs, {0x1B}, 0},
      {"a first method past PAK's", HeaderMethod, {12}, 0},
      {"a name without its NUL",
       HeaderName,
       {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'},
       0},
      {"no members", 0, {0x1A, 0x00}, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Bytes archive = whole;
    std::copy(test.patch.begin(), test.patch.end(), archive.begin() + static_cast<long>(test.at));
    if (test.keep != 0) archive.resize(test.keep);
    bool found = true;
    EXPECT_EQ(Mount(archive, found), 0);
    EXPECT_FALSE(found);
  }
}

// A read that fails while the chain is walked fails the mount, apart from "not an archive".
TEST_F(Arc, AReadFaultWhileRecognisingIsTheFault) {
  const Bytes archive = FileBytes("best.arc");
  for (const std::uint64_t fault_at :
       {std::uint64_t{0}, std::uint64_t{HeaderOf(archive, "TEXT.TXT") + 3},
        std::uint64_t{archive.size() - 1}}) {
    SCOPED_TRACE(fault_at);
    FaultyState faulty{{archive.data(), archive.size()}, fault_at};
    const Source source{ReadFaulty, &faulty, archive.size()};
    Owned state = NoState();
    bool found = true;
    EXPECT_EQ(ArcKind.mount(source, state, found), platform::ReadFault);
    EXPECT_FALSE(found);
  }
}

// Members of PAK's crushed and distilled methods are listed, and cannot be opened.
TEST_F(Arc, MethodsNotDecodedAreAccessDenied) {
  for (const int method : {10, 11, 12}) {
    SCOPED_TRACE(method);
    Bytes archive = FileBytes("best.arc");
    const std::size_t header = HeaderOf(archive, "TEXT.TXT");
    archive[header + HeaderMethod] = static_cast<unsigned char>(method);
    ASSERT_TRUE(Mounted(archive));
    // Past 11, ARC 6's items: stepped over, never listed.
    EXPECT_EQ(List().size(), method <= 11 ? 6U : 5U);
    EXPECT_EQ(Member("TEXT.TXT"), method <= 11 ? "error 5" : "error 2");
    EXPECT_EQ(Member("SMALL.TXT"), AsString(FileBytes("SMALL.TXT")));
  }
}

// ARC 4's crunched methods, from the tests' own writer: lsar and arc both pass what it
// writes, the table filled to its last entry by the larger text.
TEST_F(Arc, OldCrunchedMembersDecodeByteForByte) {
  const Bytes small = Text(3000, 6);
  const Bytes large = Text(200000, 7);
  std::vector<HandMember> members;
  for (const Bytes* input : {&small, &large}) {
    const std::string size = input == &small ? "S" : "L";
    members.push_back({"OLD5" + size + ".TXT", 5, *input, OldCrunch(*input, false)});
    members.push_back({"OLD6" + size + ".TXT", 6, *input, OldCrunch(PackRuns(*input), false)});
    members.push_back({"OLD7" + size + ".TXT", 7, *input, OldCrunch(PackRuns(*input), true)});
  }
  const Bytes archive = HandArchive(members);
  ASSERT_TRUE(LsarPasses(archive));
  ASSERT_TRUE(RunInFolder("arc t patched.arc | grep -q 'No errors detected'"));
  ASSERT_TRUE(Mounted(archive));
  for (const HandMember& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(Member(member.name), AsString(member.content));
  }
  // Their stored bytes cut short: the content reads short.
  for (HandMember& member : members) member.stored.resize(member.stored.size() - 100);
  ASSERT_TRUE(Mounted(HandArchive(members)));
  for (const HandMember& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(Member(member.name), "error 100");
  }
}

TEST_F(Arc, OldCrunchedCodesThatNameNoStringAreDataErrors) {
  const Bytes input = Text(3000, 8);
  const OldCrunchTable table(false);
  // Codes of no entry: one first, where a single byte must be; and one that names a free
  // place, but not the one the string about to be made goes to.
  unsigned unused = 0;
  while (table.used[unused]) ++unused;
  const unsigned first = static_cast<unsigned>(table.Find(0xFFFF, 'a'));
  const std::size_t made = table.Place(first, 'a');
  unsigned elsewhere = unused;
  while (table.used[elsewhere] || elsewhere == made) ++elsewhere;
  const struct {
    const char* what;
    std::vector<unsigned> codes;
  } cases[] = {
      {"no single byte first", {unused, first}},
      {"a free place not the next", {first, elsewhere}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Bytes stored = PackCodes(test.codes);
    const Bytes rest = OldCrunch(input, false);
    stored.insert(stored.end(), rest.begin(), rest.end());
    ASSERT_TRUE(Mounted(HandArchive({{"BAD.TXT", 5, input, stored}})));
    EXPECT_EQ(Member("BAD.TXT"), "error 154");
  }
}

}  // namespace
