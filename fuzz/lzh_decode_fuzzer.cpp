// The LHA and ARJ decoders on any stored bytes: the first byte picks the method and the next
// two the content's size, the rest is the stream. Decoded three times, in reads of different
// sizes (one of 1 to 7 bytes, then the next 4093), and once through a copy of the decoder taken
// after the first read, the runs give the same bytes and end the same way: decoding resumes
// exactly where a read stopped, and a copy goes on where its original stood. None gives more
// than the size, and a stream found corrupt stays corrupt.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/containers/codecs/lzh/lzh_decode.h"
#include "platform/platform.h"

namespace {

namespace containers = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

struct Method {
  containers::StartDecoder start;
  std::uint32_t variant;
};

constexpr Method Methods[] = {
    {containers::StartLhaStatic, 12}, {containers::StartLhaStatic, 13},
    {containers::StartLhaStatic, 15}, {containers::StartLhaStatic, 16},
    {containers::StartArjStatic, 1},  {containers::StartArjFastest, 4},
    {containers::StartLh1, 0},        {containers::StartLarc, 0},
    {containers::StartLarc, 1},
};

// The content as far as it decodes, and the answer that ended it (ReadPastEnd for a stream
// that ran out before the size).
int Decode(const Method& method, const containers::Source& stored, std::uint64_t size,
           std::size_t small, bool copy, std::string& content) {
  containers::Decoder decoder;
  if (const int error = method.start(stored, size, method.variant, decoder)) return error;
  std::vector<char> buffer(4093);
  for (std::size_t round = 0;; ++round) {
    if (copy && round == 1) {
      Require(decoder.copy != nullptr);
      containers::Decoder copied;
      if (const int error = decoder.copy(decoder.state.get(), copied)) return error;
      decoder = std::move(copied);
    }
    const std::size_t count = round % 2 == 0 ? small : buffer.size();
    std::size_t got = 0;
    const int error = containers::ReadDecoded(decoder, buffer.data(), count, got);
    Require(got <= count);
    if (error != 0) {
      Require(got == 0);
      if (error == platform::DataError) {
        Require(containers::ReadDecoded(decoder, buffer.data(), count, got) == error && got == 0);
      }
      return error;
    }
    content.append(buffer.data(), got);
    Require(content.size() <= size);
    if (content.size() == size) {
      Require(containers::ReadDecoded(decoder, buffer.data(), count, got) == 0 && got == 0);
      return 0;
    }
    if (got == 0) return platform::ReadPastEnd;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Method& method = Methods[data[0] % std::size(Methods)];
  const std::uint64_t content_size = data[1] | static_cast<std::uint64_t>(data[2]) << 8;
  containers::MemoryState memory{data + 3, size - 3};
  const containers::Source stored = containers::MemorySource(memory);
  std::string first;
  const int first_answer = Decode(method, stored, content_size * 4, 1 + data[0] % 7, false, first);
  std::string second;
  const int second_answer = Decode(method, stored, content_size * 4, 4093, false, second);
  Require(first_answer == second_answer && first == second);
  std::string third;
  const int third_answer = Decode(method, stored, content_size * 4, 1 + data[0] % 7, true, third);
  Require(first_answer == third_answer && first == third);
  return 0;
}
