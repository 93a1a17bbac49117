// A deflated ZIP member, inflated with zlib as it is read, or whole into memory when the member
// is itself a container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/containers/source.h"

namespace platform::containers {

struct InflateStream;  // zlib's state and an input buffer

struct InflateStreamDeleter {
  void operator()(InflateStream* stream) const;
};
using Inflater = std::unique_ptr<InflateStream, InflateStreamDeleter>;

// `compressed` is the member's data, `size` what it inflates to; the source's state must
// outlive the inflater. Answers 0, or NotEnoughMemory when zlib cannot start.
int StartInflate(const Source& compressed, std::uint64_t size, Inflater& inflater);

// The next bytes of the member, up to `count`; `got` is 0 once `size` bytes came out. A stream
// that ends (or its data runs out) before `size` gives 0 bytes before the end, which the reader
// of a member turns into ReadPastEnd; a corrupt stream is DataError (but not where the
// corruption lies past the member's last byte). Never more than `size` bytes in all.
int InflateSome(InflateStream& stream, char* into, std::size_t count, std::size_t& got);

// The whole member, into `bytes`, which grows as the stream inflates and never beyond `limit`.
// Answers 0, DataError, ReadPastEnd for a stream that ends short, FileNotFound when `size` is
// above `limit`, or the code of a failing read.
int InflateWhole(const Source& compressed, std::uint64_t size, std::uint64_t limit,
                 std::vector<unsigned char>& bytes);

}  // namespace platform::containers
