// The inflate of members (whole, and our streaming inflate of large ones) against zlib's
// streaming inflate, read for read, over streams that show each way a member's deflate data can
// end: whole, short, corrupt. What each case should give is first confirmed with zlib's one-shot
// inflate of the whole stream, an independent reading.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/codecs/inflate.h"
#include "platform/containers/codecs/inflate_stream.h"
#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"
#include "tests/support/kind_reader.h"

namespace {

namespace containers = platform::containers;
using Bytes = std::vector<unsigned char>;

enum class End { Whole, Short, Corrupt };

struct Outcome {
  Bytes bytes;
  End end = End::Whole;
};

std::string Text() {
  std::string text;
  for (int line = 0; text.size() < 150000; ++line) {
    text += "line " + std::to_string(line * 7919 % 1000) + " of a README, words and words\r\n";
  }
  return text;
}

// Letters of which each is half as common as the one before, in no order: their codes run from
// one bit to the longest deflate has, longer than any table of first bits.
std::string Skewed(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245U + 12345U;
    int letter = 0;
    while (letter < 20 && ((state >> (8 + letter)) & 1) == 0) ++letter;
    text += static_cast<char>('a' + letter);
  }
  return text;
}

Bytes Deflate(const std::string& text, int level, int strategy) {
  z_stream zlib{};
  EXPECT_EQ(deflateInit2(&zlib, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&zlib, text.size()));
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zlib.avail_in = static_cast<uInt>(text.size());
  zlib.next_out = out.data();
  zlib.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

// Bits as deflate packs them: fields from the lowest bit, Huffman codes from their top bit.
struct Bits {
  Bytes bytes;
  unsigned used = 0;
  void Put(unsigned value, unsigned count) {
    for (unsigned bit = 0; bit < count; ++bit) Push((value >> bit) & 1);
  }
  void PutCode(unsigned code, unsigned length) {
    for (unsigned bit = length; bit-- > 0;) Push((code >> bit) & 1);
  }
  // A run of 11 to 138 zero lengths, as code length 18, where the streams below give it the
  // one-bit code "0".
  void PutZeros(unsigned run) {
    PutCode(0, 1);
    Put(run - 11, 7);
  }
  void Push(unsigned bit) {
    if (used % 8 == 0) bytes.push_back(0);
    bytes.back() = static_cast<unsigned char>(bytes.back() | bit << (used % 8));
    ++used;
  }
};

// A fixed block whose first symbol is a match 3 bytes long, 1 byte back: before any content.
Bytes DistanceBeforeStart() {
  Bits bits;
  bits.Put(1, 1);      // the last block
  bits.Put(1, 2);      // fixed codes
  bits.PutCode(1, 7);  // 257: length 3
  bits.PutCode(0, 5);  // distance code 0: 1 back
  bits.PutCode(0, 7);  // 256: end of block
  return bits.bytes;
}

// A dynamic block of "a", a match of 3 one back and the end, whose distance code is one code of
// 2 bits: a set that leaves three quarters of the codes unused, which zlib refuses.
Bytes IncompleteDistanceCode() {
  Bits bits;
  bits.Put(1, 1);
  bits.Put(2, 2);  // dynamic codes
  bits.Put(1, 5);  // 258 literal/length codes
  bits.Put(0, 5);  // 1 distance code
  bits.Put(
      15,
      4);  // 19 code length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15
  constexpr unsigned CodeLengthLengths[19] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 2, 0, 2, 0};
  for (const unsigned length : CodeLengthLengths) bits.Put(length, 3);
  // Code length codes: 18 is "0", 1 is "10", 2 is "11".
  bits.PutZeros(97);   // literals 0 to 96
  bits.PutCode(2, 2);  // 'a': 1 bit
  bits.PutZeros(138);
  bits.PutZeros(20);   // literals 98 to 255
  bits.PutCode(3, 2);  // 256: 2 bits
  bits.PutCode(3, 2);  // 257: 2 bits
  bits.PutCode(3, 2);  // distance 0: 2 bits
  // Literal/length codes: 'a' "0", 256 "10", 257 "11"; the one distance code "00".
  bits.PutCode(0, 1);
  bits.PutCode(3, 2);
  bits.PutCode(0, 2);
  bits.PutCode(2, 2);
  return bits.bytes;
}

// A dynamic block of "aaaa" whose one distance code is one bit long, used by a match of 3 one
// back ("0"), or its missing other half ("1"): zlib takes the code, and refuses the other half.
Bytes SingleOneBitDistanceCode(unsigned distance_bits) {
  Bits bits;
  bits.Put(1, 1);
  bits.Put(2, 2);  // dynamic codes
  bits.Put(1, 5);  // 258 literal/length codes
  bits.Put(0, 5);  // 1 distance code
  bits.Put(15, 4);
  // Code length codes, in their order: 18 "0", 1 "10", 2 "11".
  constexpr unsigned CodeLengthLengths[19] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 2, 0, 2, 0};
  for (const unsigned length : CodeLengthLengths) bits.Put(length, 3);
  bits.PutZeros(97);
  bits.PutCode(2, 2);  // 'a': 1 bit
  bits.PutZeros(138);
  bits.PutZeros(20);
  bits.PutCode(3, 2);  // 256: 2 bits
  bits.PutCode(3, 2);  // 257: 2 bits
  bits.PutCode(2, 2);  // distance 0: 1 bit
  // Literal/length codes: 'a' "0", 256 "10", 257 "11"; the distance code "0".
  bits.PutCode(0, 1);
  bits.PutCode(3, 2);
  bits.PutCode(distance_bits, 1);
  bits.PutCode(2, 2);
  return bits.bytes;
}

// A dynamic block of "aaaa" with no distance code at all (one length, of 0), as an encoder
// writes a block of literals only: zlib takes it.
Bytes NoDistanceCode() {
  Bits bits;
  bits.Put(1, 1);
  bits.Put(2, 2);
  bits.Put(0, 5);   // 257 literal/length codes
  bits.Put(0, 5);   // 1 distance code
  bits.Put(14, 4);  // 18 code length codes, up to that of 1
  // Code length codes, in their order: 18 "0", 0 "10", 1 "11".
  constexpr unsigned CodeLengthLengths[18] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (const unsigned length : CodeLengthLengths) bits.Put(length, 3);
  bits.PutZeros(97);
  bits.PutCode(3, 2);  // 'a': 1 bit
  bits.PutZeros(138);
  bits.PutZeros(20);
  bits.PutCode(3, 2);  // 256: 1 bit
  bits.PutCode(2, 2);  // distance 0: none
  // Literal/length codes: 'a' "0", 256 "1".
  for (int k = 0; k < 4; ++k) bits.PutCode(0, 1);
  bits.PutCode(1, 1);
  return bits.bytes;
}

// A fixed block of literals and then `symbol` as a match, with `distance_code` and its extra
// bits as zero: deflate leaves literal/length 286 and 287 and distance 30 and 31 unused, and
// zlib refuses them where a lenient inflater would make a match of them.
Bytes FixedBlockUsing(unsigned symbol, unsigned distance_code, unsigned extra_bits) {
  Bits bits;
  bits.Put(1, 1);
  bits.Put(1, 2);
  for (int k = 0; k < 4; ++k) bits.PutCode(0x30 + 'a', 8);
  bits.PutCode(symbol < 280 ? symbol - 256 : 0xC0 + symbol - 280, symbol < 280 ? 7 : 8);
  bits.PutCode(distance_code, 5);
  bits.Put(0, extra_bits);
  bits.PutCode(0, 7);
  return bits.bytes;
}

// A dynamic block whose header asks for 287 literal/length codes, one more than deflate has.
Bytes TooManyLengthCodes() {
  Bits bits;
  bits.Put(1, 1);
  bits.Put(2, 2);
  bits.Put(30, 5);
  bits.Put(0, 5);
  bits.Put(15, 4);
  for (int k = 0; k < 19; ++k) bits.Put(3, 3);
  bits.bytes.resize(bits.bytes.size() + 64);
  return bits.bytes;
}

// zlib's one-shot inflate of the whole stream into room for one byte more than the size.
Outcome Reference(const Bytes& stream, std::uint64_t size) {
  z_stream zlib{};
  EXPECT_EQ(inflateInit2(&zlib, -15), Z_OK);
  Outcome outcome;
  outcome.bytes.resize(size + 1);
  zlib.next_in = const_cast<Bytef*>(stream.data());
  zlib.avail_in = static_cast<uInt>(stream.size());
  zlib.next_out = outcome.bytes.data();
  zlib.avail_out = static_cast<uInt>(outcome.bytes.size());
  const int result = inflate(&zlib, Z_FINISH);
  outcome.bytes.resize(zlib.total_out);
  inflateEnd(&zlib);
  if (result == Z_STREAM_END && zlib.total_out <= size) {
    outcome.end = zlib.total_out == size ? End::Whole : End::Short;
  } else if (result == Z_BUF_ERROR && zlib.total_out <= size) {
    outcome.end = End::Short;  // the data stops inside the stream
  } else {
    outcome.end = End::Corrupt;  // corrupt, or more than the size
  }
  return outcome;
}

// Reads a member to its end as a reader does, one `block` at a time, and records every read.
Outcome ReadMember(containers::StartDecoder start, const Bytes& stream, std::uint64_t size,
                   std::size_t block, std::vector<std::size_t>& counts) {
  containers::MemoryState memory{stream.data(), stream.size()};
  const containers::Source source = containers::MemorySource(memory);
  containers::Decoder decoder;
  EXPECT_EQ(start(source, size, 0, decoder), 0);
  Outcome outcome;
  std::vector<char> piece(block);
  for (int turn = 0; turn < 100000; ++turn) {
    std::size_t got = 0;
    const int error = containers::ReadDecoded(decoder, piece.data(), block, got);
    counts.push_back(got);
    outcome.bytes.insert(outcome.bytes.end(), piece.begin(),
                         piece.begin() + static_cast<long>(got));
    if (error == platform::DataError) {
      outcome.end = End::Corrupt;
      // and stays corrupt
      EXPECT_EQ(containers::ReadDecoded(decoder, piece.data(), block, got), platform::DataError);
      return outcome;
    }
    EXPECT_EQ(error, 0);
    if (got == 0) break;
  }
  outcome.end = outcome.bytes.size() == size ? End::Whole : End::Short;
  return outcome;
}

int StartZlib(const containers::Source& compressed, std::uint64_t size, std::uint32_t,
              containers::Decoder& decoder) {
  return containers::StartZlibInflate(compressed, size, decoder);
}

int StartStreaming(const containers::Source& compressed, std::uint64_t size, std::uint32_t,
                   containers::Decoder& decoder) {
  return containers::StartFastInflate(compressed, size, decoder);
}

struct Case {
  const char* name;
  Bytes stream;
  std::uint64_t size;
  End end;
};

TEST(Inflate, EveryWayAStreamEndsAnswersAsZlibsStreamingInflate) {
  const std::string text = Text();
  const Bytes dynamic = Deflate(text, 9, Z_DEFAULT_STRATEGY);
  Bytes trailing = dynamic;
  trailing.insert(trailing.end(), {'P', 'K', 7, 8, 1, 2, 3});
  const Bytes bad_stored_length = {1, 5, 0, 0xfa, 0xfe, 'h', 'e', 'l', 'l', 'o'};
  const std::vector<Case> cases = {
      {"stored blocks", Deflate(text, 0, Z_DEFAULT_STRATEGY), text.size(), End::Whole},
      {"fixed codes", Deflate(text, 9, Z_FIXED), text.size(), End::Whole},
      {"dynamic codes", dynamic, text.size(), End::Whole},
      {"a small member", Deflate(text.substr(0, 3000), 9, Z_DEFAULT_STRATEGY), 3000, End::Whole},
      {"codes longer than a small member's tables", Deflate(Skewed(6000), 9, Z_DEFAULT_STRATEGY),
       6000, End::Whole},
      {"codes longer than a large member's tables", Deflate(Skewed(200000), 9, Z_HUFFMAN_ONLY),
       200000, End::Whole},
      {"bytes after the stream's end", trailing, text.size(), End::Whole},
      {"cut short", Bytes(dynamic.begin(), dynamic.begin() + static_cast<long>(dynamic.size() / 2)),
       text.size(), End::Short},
      {"a size beyond the stream's end", dynamic, text.size() + 1, End::Short},
      {"a stream that goes past the size", dynamic, text.size() - 1, End::Corrupt},
      {"a distance back past the start", DistanceBeforeStart(), 3, End::Corrupt},
      {"an incomplete distance code", IncompleteDistanceCode(), 4, End::Corrupt},
      {"the reserved block type", {0x07, 0, 0, 0}, 10, End::Corrupt},
      {"a stored length that its complement denies", bad_stored_length, 5, End::Corrupt},
      {"a single one-bit distance code", SingleOneBitDistanceCode(0), 4, End::Whole},
      {"the missing half of a single one-bit distance code", SingleOneBitDistanceCode(1), 4,
       End::Corrupt},
      {"no distance code at all", NoDistanceCode(), 4, End::Whole},
      {"literal/length code 286", FixedBlockUsing(286, 0, 0), 262, End::Corrupt},
      {"literal/length code 287", FixedBlockUsing(287, 0, 0), 262, End::Corrupt},
      {"distance code 30", FixedBlockUsing(257, 30, 13), 7, End::Corrupt},
      {"more literal/length codes than deflate has", TooManyLengthCodes(), 4, End::Corrupt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const Outcome reference = Reference(each.stream, each.size);
    ASSERT_EQ(reference.end, each.end);
    for (const std::size_t block : {std::size_t{65535}, std::size_t{1000}}) {
      std::vector<std::size_t> zlib_counts;
      std::vector<std::size_t> member_counts;
      std::vector<std::size_t> streaming_counts;
      const Outcome zlib = ReadMember(StartZlib, each.stream, each.size, block, zlib_counts);
      const Outcome member =
          ReadMember(containers::StartInflate, each.stream, each.size, block, member_counts);
      const Outcome streaming =
          ReadMember(StartStreaming, each.stream, each.size, block, streaming_counts);
      EXPECT_EQ(zlib.end, each.end);
      EXPECT_EQ(member.end, each.end);
      EXPECT_EQ(streaming.end, each.end);
      EXPECT_EQ(member_counts, zlib_counts);
      EXPECT_EQ(member.bytes, zlib.bytes);
      EXPECT_EQ(streaming_counts, zlib_counts);
      EXPECT_EQ(streaming.bytes, zlib.bytes);
      // What they give is what zlib's one-shot inflate gave, up to where a corrupt one stops.
      ASSERT_LE(zlib.bytes.size(), reference.bytes.size());
      EXPECT_TRUE(std::equal(zlib.bytes.begin(), zlib.bytes.end(), reference.bytes.begin()));
      if (each.end != End::Corrupt) {
        EXPECT_EQ(zlib.bytes, reference.bytes);
      }
    }
  }
}

// A member inflated whole is inflated without zlib wherever its stream is plainly sound, and
// left to zlib at anything else: each corrupt stream above, and one cut short or going on past
// the size.
TEST(Inflate, SoundMembersAreInflatedWholeWithoutZlib) {
  const std::string text = Text().substr(0, 20000);
  const Bytes dynamic = Deflate(text, 9, Z_DEFAULT_STRATEGY);
  Bytes trailing = dynamic;
  trailing.insert(trailing.end(), {'P', 'K', 7, 8});
  struct Whole {
    const char* name;
    Bytes stream;
    std::size_t size;
    bool sound;
  };
  const std::vector<Whole> cases = {
      {"stored blocks", Deflate(text, 0, Z_DEFAULT_STRATEGY), text.size(), true},
      {"fixed codes", Deflate(text.substr(0, 500), 9, Z_FIXED), 500, true},
      {"dynamic codes", dynamic, text.size(), true},
      {"a small member", Deflate(text.substr(0, 300), 9, Z_DEFAULT_STRATEGY), 300, true},
      {"codes longer than its tables", Deflate(Skewed(5000), 9, Z_DEFAULT_STRATEGY), 5000, true},
      {"bytes after the stream's end", trailing, text.size(), true},
      {"a size beyond the stream's end", dynamic, text.size() + 1, true},
      {"a single one-bit distance code", SingleOneBitDistanceCode(0), 4, true},
      {"no distance code at all", NoDistanceCode(), 4, true},
      {"cut short", Bytes(dynamic.begin(), dynamic.end() - 8), text.size(), false},
      {"a stream that goes past the size", dynamic, text.size() - 1, false},
      {"a distance back past the start", DistanceBeforeStart(), 3, false},
      {"an incomplete distance code", IncompleteDistanceCode(), 4, false},
      {"the reserved block type", {0x07, 0, 0, 0}, 10, false},
      {"the missing half of a one-bit distance code", SingleOneBitDistanceCode(1), 4, false},
      {"literal/length code 286", FixedBlockUsing(286, 0, 0), 262, false},
      {"distance code 30", FixedBlockUsing(257, 30, 13), 7, false},
      {"more literal/length codes than deflate has", TooManyLengthCodes(), 4, false},
  };
  for (const Whole& each : cases) {
    SCOPED_TRACE(each.name);
    Bytes input = each.stream;
    input.resize(input.size() + containers::InflateInputSlack, 0);
    Bytes content(each.size + containers::InflateContentSlack);
    std::size_t length = 0;
    const bool taken = containers::InflateWholeIfSound(input.data(), each.stream.size(),
                                                       content.data(), each.size, length);
    ASSERT_EQ(taken, each.sound);
    if (!taken) continue;
    const Outcome reference = Reference(each.stream, each.size);
    content.resize(length);
    EXPECT_EQ(content, reference.bytes);
  }
}

// Codes zlib takes though they are incomplete (no distance code, one of one bit) are inflated by
// the streaming inflater itself: its compressed bytes are read once, where handing the stream to
// zlib would read them again from the start.
TEST(Inflate, IncompleteCodesThatZlibTakesAreInflatedWithoutIt) {
  for (const Bytes& stream : {SingleOneBitDistanceCode(0), NoDistanceCode()}) {
    containers::MemoryState memory{stream.data(), stream.size()};
    zoziri_test::CountedSource counted{containers::MemorySource(memory)};
    const containers::Source source = zoziri_test::Counted(counted);
    containers::Decoder decoder;
    ASSERT_EQ(containers::StartFastInflate(source, 4, decoder), 0);
    std::string content;
    std::vector<char> piece(65535);
    for (int turn = 0; turn < 8; ++turn) {
      std::size_t got = 0;
      ASSERT_EQ(containers::ReadDecoded(decoder, piece.data(), piece.size(), got), 0);
      if (got == 0) break;
      content.append(piece.data(), got);
    }
    EXPECT_EQ(content, "aaaa");
    EXPECT_EQ(counted.bytes, stream.size());
  }
}

}  // namespace
