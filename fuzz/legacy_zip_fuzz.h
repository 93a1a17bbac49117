// What the Shrink and Implode fuzzers hold a decoder to, on any stored bytes: no read gives
// more than it was asked, nor the whole more than the member's size; a DataError stays; and
// reading in blocks of one byte gives what reading in large blocks gives, to the same end, so
// that no piece of the decoder's state is lost between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"
#include "platform/platform.h"

namespace legacy_zip_fuzz {

namespace containers = platform::containers;

inline void Require(bool holds) {
  if (!holds) std::abort();
}

struct Outcome {
  int error = 0;
  std::string bytes;
};

inline Outcome ReadAll(containers::StartDecoder start, const containers::Source& stored,
                       std::uint64_t size, std::uint32_t flags, std::size_t block) {
  Outcome outcome;
  containers::Decoder decoder;
  Require(start(stored, size, flags, decoder) == 0);
  std::vector<char> buffer(block);
  for (;;) {
    std::size_t got = 0;
    outcome.error = containers::ReadDecoded(decoder, buffer.data(), block, got);
    Require(got <= block);
    outcome.bytes.append(buffer.data(), got);
    Require(outcome.bytes.size() <= size);
    if (outcome.error != 0 || got == 0) break;
  }
  if (outcome.error == platform::DataError) {
    std::size_t got = 0;
    Require(containers::ReadDecoded(decoder, buffer.data(), block, got) == platform::DataError);
    Require(got == 0);
  }
  return outcome;
}

// The input: a byte of general-purpose flags, two of the member's size, then the stored bytes.
inline int Check(containers::StartDecoder start, const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t flags = data[0];
  const std::uint64_t member_size = static_cast<std::uint64_t>(data[1] | data[2] << 8);
  containers::MemoryState memory{data + 3, size - 3};
  const containers::Source stored = containers::MemorySource(memory);
  const Outcome whole = ReadAll(start, stored, member_size, flags, 65535);
  const Outcome bytewise = ReadAll(start, stored, member_size, flags, 1);
  Require(whole.bytes == bytewise.bytes);
  Require(whole.error == bytewise.error);
  Require(whole.error == 0 || whole.error == platform::DataError);
  return 0;
}

}  // namespace legacy_zip_fuzz
