// The streaming inflaters of members. zlib's is the reference that
// every other inflater of members is held to, read for read (same bytes, same counts, same
// answers), by the tests and the differential fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

int StartZlibInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

// Our own streaming inflate, for members of a MiB or more: it inflates for as long as
// the stream is plainly sound, and at the first thing that is not (corrupt data, data cut short,
// a failed read, a code that only zlib's rules decide) zlib inflates the member again from its
// start, passes over what was given, and answers from there, so that every read answers as
// zlib's would.
int StartFastInflate(const Source& compressed, std::uint64_t size, Decoder& decoder);

// Room the whole inflate below needs past the data (filled with zeros, for loads of 8 bytes)
// and past the content (for matches copied 8 bytes at a time, and the byte that tells a stream
// that goes on past the size).
constexpr std::size_t InflateInputSlack = 128;
constexpr std::size_t InflateContentSlack = 1 + 258 + 16;

// Inflates a member's whole stream at once, straight into `content`, when it is plainly sound
// and ends within `size` bytes: `length` what it gave. Answers false at anything else (what
// zlib's rules decide, corrupt data, data cut short, a stream that goes on past the size),
// which leaves the member to zlib, as if this had not been tried.
bool InflateWholeIfSound(const unsigned char* compressed, std::size_t compressed_size,
                         unsigned char* content, std::size_t size, std::size_t& length);

}  // namespace platform::containers
