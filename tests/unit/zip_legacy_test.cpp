// Shrink and Implode, the PKZIP 1.x methods, against streams that the tests' own encoders make:
// each stream goes into a real ZIP archive that Info-ZIP unzip and 7-Zip must both pass before
// the decoders read it, and then against the same streams cut short or corrupted.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/containers/codecs/pkzip/zip_legacy.h"
#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"
#include "platform/platform.h"
#include "tests/support/legacy_zip.h"

namespace {

using platform::containers::Decoder;
using platform::containers::MemorySource;
using platform::containers::MemoryState;
using platform::containers::ReadDecoded;
using platform::containers::Source;
using platform::containers::StartDecoder;
using platform::containers::StartImplode;
using platform::containers::StartShrink;
using platform::containers::WindowSource;
using platform::containers::WindowState;
using zoziri_test::Bytes;
using zoziri_test::ImplodeOptions;

constexpr std::uint16_t ShrinkMethod = 1;
constexpr std::uint16_t ImplodeMethod = 6;
constexpr std::uint32_t Stamp = 0x2D2A6C21;  // 2002-09-10 13:33:02, any valid DOS stamp

// Reads in blocks of changing sizes, so that every piece of a decoder's state must carry over
// from one read to the next.
constexpr std::size_t Blocks[] = {1, 7, 4096, 65535, 3, 300};

struct Decoded {
  int error = 0;
  Bytes bytes;
  bool more_than_asked = false;  // a read gave more than its count
};

Decoded Decode(StartDecoder start, const Source& stored, std::uint64_t size, std::uint32_t flags) {
  Decoded result;
  Decoder decoder;
  result.error = start(stored, size, flags, decoder);
  if (result.error != 0) return result;
  std::vector<char> block(65535);
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t count = Blocks[turn % std::size(Blocks)];
    std::size_t got = 0;
    result.error = ReadDecoded(decoder, block.data(), count, got);
    if (got > count) result.more_than_asked = true;
    result.bytes.insert(result.bytes.end(), block.data(), block.data() + std::min(got, count));
    if (result.error != 0 || got == 0) break;
  }
  return result;
}

Decoded DecodeBytes(StartDecoder start, const Bytes& stored, std::uint64_t size,
                    std::uint32_t flags) {
  MemoryState memory{stored.data(), stored.size()};
  return Decode(start, MemorySource(memory), size, flags);
}

// What a command prints, and its exit status; -1 when it could not run.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
  std::string ignored;
  return RunCommand("command -v " + name, ignored) == 0;
}

enum class Method : std::uint8_t { Shrink, Implode };

struct Case {
  const char* name;
  Method method;
  Bytes (*content)();
  ImplodeOptions implode{};
  std::vector<std::size_t> clear_at{};
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

Bytes TextSmall() { return zoziri_test::Text(64 * 1024); }
Bytes TextLarge() { return zoziri_test::Text(4 << 20); }  // fills the 13-bit table often
Bytes Binary() { return zoziri_test::Random(96 * 1024, 99); }
Bytes LongRuns() { return zoziri_test::Runs(300 * 1024); }  // KwKwK codes, long matches
Bytes ZerosFirst() {
  Bytes bytes(300, 0);
  const Bytes text = zoziri_test::Text(4000);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
Bytes Empty() { return {}; }
Bytes OneByte() { return {'Z'}; }

const Case Cases[] = {
    {"ShrinkText", Method::Shrink, TextSmall},
    {"ShrinkLargeText", Method::Shrink, TextLarge},
    {"ShrinkBinary", Method::Shrink, Binary},
    {"ShrinkRuns", Method::Shrink, LongRuns},
    {"ShrinkClearedOnDemand", Method::Shrink, TextSmall, {}, {3000, 20000}},
    {"ShrinkEmpty", Method::Shrink, Empty},
    {"ShrinkOneByte", Method::Shrink, OneByte},
    {"Implode4KTwoTrees", Method::Implode, TextSmall, {false, false, false}},
    {"Implode8KTwoTrees", Method::Implode, TextSmall, {true, false, false}},
    {"Implode4KThreeTrees", Method::Implode, TextSmall, {false, true, false}},
    {"Implode8KThreeTrees", Method::Implode, TextSmall, {true, true, false}},
    {"ImplodeBinary", Method::Implode, Binary, {true, true, false}},
    {"ImplodeRuns4KTwoTrees", Method::Implode, LongRuns, {false, false, false}},
    {"ImplodeRuns8KThreeTrees", Method::Implode, LongRuns, {true, true, false}},
    {"ImplodeLargeText", Method::Implode, TextLarge, {true, true, false}},
    {"ImplodeFixedLengths", Method::Implode, TextSmall, {false, true, true}},
    // The opening zeros are one match that reaches back past the start, where zeros are read.
    {"ImplodeFromBeforeTheStart4K", Method::Implode, ZerosFirst, {false, false, false, true}},
    {"ImplodeFromBeforeTheStart8K", Method::Implode, ZerosFirst, {true, true, false, true}},
    {"ImplodeEmpty", Method::Implode, Empty, {true, true, false}},
    {"ImplodeOneByte", Method::Implode, OneByte, {false, false, false}},
};

zoziri_test::Member MemberOf(const Case& c, Bytes content) {
  zoziri_test::Member member;
  member.name = "MEMBER.BIN";
  member.stamp = Stamp;
  if (c.method == Method::Shrink) {
    member.method = ShrinkMethod;
    member.stored = zoziri_test::Shrink(content, c.clear_at);
  } else {
    member.method = ImplodeMethod;
    member.flags = zoziri_test::ImplodeFlags(c.implode);
    member.stored = zoziri_test::Implode(content, c.implode);
  }
  member.content = std::move(content);
  return member;
}

StartDecoder StartOf(Method method) {
  return method == Method::Shrink ? StartShrink : StartImplode;
}

class LegacyZip : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() / "zoziri-legacy-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

TEST_P(LegacyZip, ToolsPassTheArchiveAndTheDecoderGivesTheContent) {
  const Case& c = GetParam();
  if (!HaveTool("unzip") || !HaveTool("7z")) GTEST_SKIP() << "unzip or 7z is not installed";
  const zoziri_test::Member member = MemberOf(c, c.content());
  const Bytes archive = zoziri_test::OneMemberZip(member);
  const std::string path = folder_ + "/legacy.zip";
  ASSERT_TRUE(zoziri_test::WriteFile(path, archive));

  std::string output;
  EXPECT_EQ(RunCommand("unzip -t '" + path + "'", output), 0) << output;
  EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
  EXPECT_EQ(RunCommand("7z t '" + path + "'", output), 0) << output;
  EXPECT_NE(output.find("Everything is Ok"), std::string::npos) << output;

  // The member's data as the archive holds it, found by its local header.
  MemoryState whole{archive.data(), archive.size()};
  const Source archive_source = MemorySource(whole);
  WindowState window{archive_source, zoziri_test::FirstMemberData(archive), member.stored.size()};
  const Decoded decoded =
      Decode(StartOf(c.method), WindowSource(window), member.content.size(), member.flags);
  EXPECT_EQ(decoded.error, 0);
  EXPECT_FALSE(decoded.more_than_asked);
  ASSERT_EQ(decoded.bytes.size(), member.content.size());
  EXPECT_TRUE(decoded.bytes == member.content);
}

INSTANTIATE_TEST_SUITE_P(Members, LegacyZip, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// A stream cut short gives what its bytes hold and then nothing, before the member's size: the
// reader's "read short". Never more than the size, never a fault.
TEST(LegacyZipHostile, StreamCutShortReadsShort) {
  for (const Case& c : Cases) {
    const Bytes content = c.content();
    if (content.size() < 2) continue;
    const zoziri_test::Member member = MemberOf(c, content);
    for (const std::size_t kept :
         {std::size_t{0}, member.stored.size() / 2, member.stored.size() - 1}) {
      const Bytes cut(member.stored.begin(), member.stored.begin() + static_cast<long>(kept));
      const Decoded decoded = DecodeBytes(StartOf(c.method), cut, content.size(), member.flags);
      EXPECT_EQ(decoded.error, 0) << c.name << " cut to " << kept;
      EXPECT_LT(decoded.bytes.size(), content.size()) << c.name << " cut to " << kept;
      EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), content.begin()))
          << c.name << " cut to " << kept;
    }
  }
}

// Codes packed least significant bit first, each at its own width.
Bytes Pack(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  Bytes out;
  std::uint64_t bits = 0;
  unsigned count = 0;
  for (const auto& [value, width] : codes) {
    bits |= static_cast<std::uint64_t>(value) << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<unsigned char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<unsigned char>(bits));
  return out;
}

struct CorruptCase {
  const char* name;
  StartDecoder start;
  std::uint32_t flags;
  Bytes stored;
  std::size_t before = 0;  // bytes that decode before the fault
};

// Implode trees as run bytes: `runs` pairs of (count, length).
std::vector<std::pair<unsigned, unsigned>> TreeRuns(
    const std::vector<std::pair<unsigned, unsigned>>& runs) {
  std::vector<std::pair<unsigned, unsigned>> out = {{static_cast<unsigned>(runs.size() - 1), 8}};
  for (const auto& [count, length] : runs) out.push_back({(count - 1) << 4 | (length - 1), 8});
  return out;
}

std::vector<std::pair<unsigned, unsigned>> Join(
    std::vector<std::pair<unsigned, unsigned>> a,
    const std::vector<std::pair<unsigned, unsigned>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const auto CompleteSixes = TreeRuns({{16, 6}, {16, 6}, {16, 6}, {16, 6}});

std::vector<CorruptCase> CorruptCases() {
  return {
      {"ShrinkFirstCodeNotALiteral", StartShrink, 0, Pack({{300, 9}, {65, 9}})},
      {"ShrinkCodeNotYetDefined", StartShrink, 0, Pack({{65, 9}, {400, 9}, {65, 9}}), 1},
      {"ShrinkUnknownCommand", StartShrink, 0, Pack({{65, 9}, {256, 9}, {3, 9}, {65, 9}}), 1},
      // "A", "B", "AB", a clear that frees 257 and 258, "C": the string added then extends 257,
      // which the clear freed, and takes 257 itself. Reading 257 would never reach a byte.
      {"ShrinkStringExtendsItself", StartShrink, 0,
       Pack({{65, 9}, {66, 9}, {257, 9}, {256, 9}, {2, 9}, {67, 9}, {257, 9}}), 5},
      {"ShrinkWiderThan13Bits", StartShrink, 0,
       Pack({{65, 9},
             {256, 9},
             {1, 9},
             {256, 10},
             {1, 10},
             {256, 11},
             {1, 11},
             {256, 12},
             {1, 12},
             {256, 13},
             {1, 13},
             {65, 13}}),
       1},
      // 64 codes of one bit need 32 times the code space.
      {"ImplodeOversubscribedTree", StartImplode, 0,
       Pack(Join(TreeRuns({{16, 1}, {16, 1}, {16, 1}, {16, 1}}), CompleteSixes))},
      {"ImplodeTreeShort", StartImplode, 0,
       Pack(Join(TreeRuns({{16, 6}, {16, 6}, {16, 6}}), CompleteSixes))},
      {"ImplodeTreeLong", StartImplode, 0,
       Pack(Join(TreeRuns({{16, 6}, {16, 6}, {16, 6}, {16, 6}, {1, 6}}), CompleteSixes))},
      // 63 codes of 7 bits, then one of 1 bit that would start inside their space.
      {"ImplodeTreeOffItsBoundary", StartImplode, 0,
       Pack(Join(Join(CompleteSixes, TreeRuns({{1, 1}, {15, 7}, {16, 7}, {16, 7}, {16, 7}})),
                 {{1, 1}, {65, 8}}))},
      // Distances of 7 bits fill half the code space; a code in the other half is none.
      {"ImplodeCodeOutsideAnIncompleteTree", StartImplode, 0,
       Pack(Join(Join(CompleteSixes, TreeRuns({{16, 7}, {16, 7}, {16, 7}, {16, 7}})),
                 {{1, 1}, {65, 8}, {0, 1}, {0, 6}, {0x7F, 7}, {0, 6}})),
       1},
  };
}

// A stream that cannot be answers DataError, and again at every later read.
TEST(LegacyZipHostile, CorruptStreamIsDataErrorAndStaysSo) {
  for (const CorruptCase& c : CorruptCases()) {
    MemoryState memory{c.stored.data(), c.stored.size()};
    Decoder decoder;
    ASSERT_EQ(c.start(MemorySource(memory), 1000, c.flags, decoder), 0) << c.name;
    std::vector<char> block(1000);
    std::size_t total = 0;
    int error = 0;
    for (int turn = 0; turn < 4 && error == 0; ++turn) {
      std::size_t got = 0;
      error = ReadDecoded(decoder, block.data(), block.size() - total, got);
      total += got;
      if (got == 0) break;
    }
    EXPECT_EQ(error, platform::DataError) << c.name;
    EXPECT_EQ(total, c.before) << c.name;
    std::size_t got = 0;
    EXPECT_EQ(ReadDecoded(decoder, block.data(), block.size(), got), platform::DataError) << c.name;
    EXPECT_EQ(got, 0U) << c.name;
  }
}

// A stream that would give more than the member's size is corrupt, not cut to the size.
TEST(LegacyZipHostile, StreamLongerThanTheSizeIsDataError) {
  const Bytes content(100, 'a');  // one literal, then one match of 99 (or a run of codes)
  for (const Method method : {Method::Shrink, Method::Implode}) {
    const Case c{"", method, nullptr, {false, true, false}};
    const zoziri_test::Member member = MemberOf(c, content);
    const Decoded decoded = DecodeBytes(StartOf(method), member.stored, 50, member.flags);
    EXPECT_EQ(decoded.error, platform::DataError);
    EXPECT_LE(decoded.bytes.size(), 50U);
    EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), content.begin()));
  }
}

int FailingRead(void*, std::uint64_t, char*, std::size_t, std::size_t& got) {
  got = 0;
  return platform::ReadFault;
}

// A read of the stored bytes that fails answers its own code.
TEST(LegacyZipHostile, FailedReadAnswersItsCode) {
  const Source failing{FailingRead, nullptr, 1000};
  for (const StartDecoder start : {StartShrink, StartImplode}) {
    const Decoded decoded = Decode(start, failing, 10, 0);
    EXPECT_EQ(decoded.error, platform::ReadFault);
    EXPECT_TRUE(decoded.bytes.empty());
  }
}

}  // namespace
