// TeleDisk's advanced stream decoder on any stored bytes: the first two bytes set the bound on
// the decoded bytes, the rest is the stream. Decoding ends, gives no more than one byte past
// the bound (and then says the stream does not fit), gives the same bytes under a larger bound
// (as far as the smaller went), and the stream cut short by a byte decodes to a prefix of what
// the whole does: the decoder never runs ahead of what the stored bytes hold.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/containers/codecs/lzh/td0_lzhuf.h"
#include "platform/platform.h"

namespace {

namespace containers = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

struct Decoded {
  int answer = 0;
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  bool fits = false;
};

Decoded Decode(const std::uint8_t* data, std::size_t size, std::size_t most) {
  containers::MemoryState memory{data, size};
  Decoded decoded;
  decoded.answer = containers::DecodeTd0Advanced(containers::MemorySource(memory), most,
                                                 decoded.bytes, decoded.size, decoded.fits);
  Require(decoded.answer == 0 || decoded.answer == platform::DataError);
  if (decoded.answer == 0) Require(decoded.fits ? decoded.size <= most : decoded.size == most + 1);
  return decoded;
}

bool Same(const Decoded& one, const Decoded& other, std::size_t count) {
  return count == 0 || std::memcmp(one.bytes.get(), other.bytes.get(), count) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t most = data[0] | std::size_t{data[1]} << 8;
  const std::uint8_t* stream = data + 2;
  const std::size_t stored = size - 2;
  const Decoded bounded = Decode(stream, stored, most);
  const Decoded larger = Decode(stream, stored, most * 2 + 1);
  Require(bounded.answer == larger.answer);
  if (bounded.answer != 0) return 0;
  Require(larger.size >= bounded.size && Same(bounded, larger, bounded.size));
  if (bounded.fits) Require(larger.fits && larger.size == bounded.size);
  if (stored == 0) return 0;
  // A symbol the cut leaves whole is the whole stream's too: no failure the whole has not.
  const Decoded cut = Decode(stream, stored - 1, most);
  Require(cut.answer == 0);
  Require(cut.size <= bounded.size && Same(cut, bounded, cut.size));
  return 0;
}
