// The inflate of members held to zlib's streaming inflate, read for read: the same raw deflate
// stream, declared size and reads given to both give the same bytes, the same count on every
// read and the same answer (0 or DataError), to the end and two reads past it. The inflater held
// to it is the streaming inflate of large members, or StartInflate, as a bit of the input says.
//
// The input: three bytes of the stream's size, a byte choosing the read sizes, a byte of flags
// (bits 0-1: full stored blocks before the stream; bit 2: the compressed data holds a byte that
// no read gets past; bit 3: the decoders are copied after a few reads and the copies read on;
// bit 4: StartInflate is held to zlib, not the streaming inflate), a
// byte setting the length of one more stored block before them (so that the stream falls
// anywhere in the 64 KiB pieces the compressed data is read in), a byte placing the unreadable
// byte, then the stream. The stored blocks make the stream's first bytes of content and window.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/containers/codecs/inflate.h"
#include "platform/containers/codecs/inflate_stream.h"
#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"

namespace {

namespace containers = platform::containers;

// Names the property that broke, for the crash report.
void Require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  static_cast<void>(std::fprintf(stderr, "inflate_diff: line %d does not hold\n", line));
  std::abort();
}

// The inflater under test: our own streaming inflate, or what members of the sizes fuzzed here
// are inflated with.
int StartUnderTest(bool whole, const containers::Source& compressed, std::uint64_t size,
                   containers::Decoder& decoder) {
  return whole ? containers::StartInflate(compressed, size, 0, decoder)
               : containers::StartFastInflate(compressed, size, decoder);
}

// The compressed bytes in memory, where every read that covers one byte fails, as a bad sector
// does.
struct FailingMemory {
  const unsigned char* bytes = nullptr;
  std::uint64_t size = 0;
  std::uint64_t failing_offset = ~std::uint64_t{0};  // none
};

int ReadFailingMemory(void* state, std::uint64_t offset, char* into, std::size_t count,
                      std::size_t& got) {
  auto& memory = *static_cast<FailingMemory*>(state);
  got = 0;
  if (offset >= memory.size) return 0;
  if (memory.failing_offset >= offset && memory.failing_offset - offset < count) {
    return platform::ReadFault;
  }
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, memory.size - offset));
  std::memcpy(into, memory.bytes + offset, got);
  return 0;
}

// A stored block that is not the last, of `length` bytes of a fixed pattern.
void AppendStored(std::vector<unsigned char>& stream, std::size_t length,
                  std::vector<unsigned char>& content) {
  const auto low = static_cast<unsigned char>(length & 0xff);
  const auto high = static_cast<unsigned char>(length >> 8);
  stream.insert(stream.end(), {0, low, high, static_cast<unsigned char>(~low),
                               static_cast<unsigned char>(~high)});
  for (std::size_t at = 0; at < length; ++at) {
    const auto byte = static_cast<unsigned char>((content.size() * 7) ^ (content.size() >> 9));
    stream.push_back(byte);
    content.push_back(byte);
  }
}

constexpr std::size_t ReadSizes[] = {1, 3, 511, 4096, 65536, 1 << 20, 17, 100000};

std::size_t ReadSize(unsigned pattern, std::size_t turn) {
  return ReadSizes[(pattern + turn * ((pattern >> 3) | 1)) % std::size(ReadSizes)];
}

struct Pair {
  containers::Decoder tested;
  containers::Decoder zlib;
  FailingMemory tested_memory;
  FailingMemory zlib_memory;
};

void CopyBoth(Pair& pair) {
  containers::Decoder tested;
  containers::Decoder zlib;
  // A method that cannot copy starts afresh elsewhere: only a copy that was made is compared.
  if (pair.tested.copy == nullptr || pair.zlib.copy == nullptr) return;
  Require(pair.tested.copy(pair.tested.state.get(), tested) == 0);
  Require(pair.zlib.copy(pair.zlib.state.get(), zlib) == 0);
  pair.tested = std::move(tested);
  pair.zlib = std::move(zlib);
}

struct Outcome {
  std::vector<char> bytes;  // of the reads that did not fail
  int error = 0;            // the first failure
};

Outcome ReadToEnd(containers::Decoder& decoder, unsigned pattern, std::uint64_t member_size) {
  Outcome outcome;
  std::vector<char> piece(ReadSizes[5]);
  for (std::size_t turn = 0; turn < 4096; ++turn) {
    const std::size_t count = ReadSize(pattern, turn);
    std::size_t got = 0;
    const int error = containers::ReadDecoded(decoder, piece.data(), count, got);
    Require(got <= count);
    if (error != 0) {
      outcome.error = error;
      break;
    }
    if (got == 0) break;
    outcome.bytes.insert(outcome.bytes.end(), piece.data(), piece.data() + got);
    Require(outcome.bytes.size() <= member_size);
  }
  return outcome;
}

// Where the compressed data cannot all be read, an inflater that reads it whole meets the
// failure before one that streams it does: the bytes both gave agree, and where the answers
// differ, one of them is the failed read.
void CompareWithFailingRead(Pair& pair, unsigned pattern, std::uint64_t member_size) {
  const Outcome tested = ReadToEnd(pair.tested, pattern, member_size);
  const Outcome zlib = ReadToEnd(pair.zlib, pattern, member_size);
  const std::size_t common = std::min(tested.bytes.size(), zlib.bytes.size());
  Require(std::equal(tested.bytes.begin(),
                     tested.bytes.begin() + static_cast<std::ptrdiff_t>(common),
                     zlib.bytes.begin()));
  Require(tested.error == zlib.error || tested.error == platform::ReadFault ||
          zlib.error == platform::ReadFault);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t Header = 7;
  if (size < Header) return 0;
  const std::uint64_t stream_size =
      data[0] | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2] & 0x3fU} << 16;
  const unsigned pattern = data[3];
  const unsigned flags = data[4];
  std::vector<unsigned char> stream;
  std::vector<unsigned char> content;
  for (unsigned block = 0; block < (flags & 3); ++block) AppendStored(stream, 65535, content);
  AppendStored(stream, std::size_t{data[5]} * 257, content);
  stream.insert(stream.end(), data + Header, data + size);
  const std::uint64_t member_size = content.size() + stream_size;

  const bool whole = (flags & 16) != 0;

  Pair pair;
  for (FailingMemory* memory : {&pair.tested_memory, &pair.zlib_memory}) {
    memory->bytes = stream.data();
    memory->size = stream.size();
    if ((flags & 4) != 0) memory->failing_offset = std::uint64_t{data[6] % 5U} << 16 | data[6];
  }
  const containers::Source tested_source{ReadFailingMemory, &pair.tested_memory, stream.size()};
  const containers::Source zlib_source{ReadFailingMemory, &pair.zlib_memory, stream.size()};
  Require(StartUnderTest(whole, tested_source, member_size, pair.tested) == 0);
  Require(containers::StartZlibInflate(zlib_source, member_size, pair.zlib) == 0);

  if ((flags & 4) != 0) {
    CompareWithFailingRead(pair, pattern, member_size);
    return 0;
  }
  std::vector<char> tested_bytes(ReadSizes[5]);
  std::vector<char> zlib_bytes(ReadSizes[5]);
  std::uint64_t total = 0;
  int ends = 0;  // reads that gave nothing or failed: two more after the first
  for (std::size_t turn = 0; turn < 4096 && ends < 3; ++turn) {
    if ((flags & 8) != 0 && turn == (pattern & 7)) CopyBoth(pair);
    const std::size_t count = ReadSize(pattern, turn);
    std::size_t tested_got = 0;
    std::size_t zlib_got = 0;
    const int tested_error =
        containers::ReadDecoded(pair.tested, tested_bytes.data(), count, tested_got);
    const int zlib_error = containers::ReadDecoded(pair.zlib, zlib_bytes.data(), count, zlib_got);
    Require(tested_error == zlib_error);
    Require(tested_got == zlib_got);
    Require(tested_got <= count);
    Require(std::memcmp(tested_bytes.data(), zlib_bytes.data(), tested_got) == 0);
    // The stored blocks come out first, as they went in.
    for (std::size_t at = 0; at < tested_got && total + at < content.size(); ++at) {
      Require(static_cast<unsigned char>(tested_bytes[at]) == content[total + at]);
    }
    total += tested_got;
    Require(total <= member_size);
    if (tested_error != 0 || tested_got == 0) ++ends;
  }
  return 0;
}
