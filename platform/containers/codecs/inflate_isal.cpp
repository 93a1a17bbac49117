#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/containers/codecs/inflate_stream.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// As zlib's streaming inflate reads: one host read feeds about one block out.
constexpr std::size_t InputBufferSize = 65536;

struct IsalStream {
  inflate_state isal{};
  Source compressed;
  std::uint64_t size = 0;      // what the member inflates to
  std::uint64_t produced = 0;  // bytes handed out so far
  std::uint64_t consumed = 0;  // compressed bytes read into the buffer so far
  bool input_ended = false;    // the compressed data gave no more bytes
  bool stream_ended = false;   // ISA-L saw the final block and gave all of it
  bool doubtful = false;       // ISA-L cannot go on soundly: zlib answers from here
  int failure = 0;             // zlib found the stream corrupt while taking over
  Decoder zlib;                // zlib's inflate, once it has taken over
  unsigned char input[InputBufferSize];
};

void Refill(IsalStream& stream) {
  if (stream.isal.avail_in > 0 || stream.input_ended) return;
  std::size_t got = 0;
  // A failed read is zlib's to meet at its own place: it reads the same offsets in turn.
  if (ReadAt(stream.compressed, stream.consumed, reinterpret_cast<char*>(stream.input),
             InputBufferSize, got) != 0) {
    stream.doubtful = true;
    return;
  }
  if (got == 0) stream.input_ended = true;
  stream.consumed += got;
  stream.isal.next_in = stream.input;
  stream.isal.avail_in = static_cast<std::uint32_t>(got);
}

// Inflates into `into` until it is full, the stream ends, or ISA-L can go no further soundly;
// answers how many bytes it gave.
std::uint32_t Inflate(IsalStream& stream, unsigned char* into, std::uint32_t room) {
  stream.isal.next_out = into;
  stream.isal.avail_out = room;
  while (stream.isal.avail_out > 0 && !stream.stream_ended && !stream.doubtful) {
    Refill(stream);
    if (stream.doubtful) break;
    const std::uint32_t before_in = stream.isal.avail_in;
    const std::uint32_t before_out = stream.isal.avail_out;
    if (isal_inflate(&stream.isal) != ISAL_DECOMP_OK) {
      stream.doubtful = true;
    } else if (stream.isal.block_state == ISAL_BLOCK_FINISH) {
      stream.stream_ended = true;
    } else if (stream.isal.avail_in == before_in && stream.isal.avail_out == before_out) {
      // Nothing moved: the input ended inside the stream (or, with input left, ISA-L is stuck).
      // Either way zlib says where the member stops.
      if (stream.input_ended || stream.isal.avail_in > 0) stream.doubtful = true;
    }
  }
  return room - stream.isal.avail_out;
}

// Reads `skip` bytes of zlib's and drops them; `reached` counts those it gave.
int PassOver(Decoder& zlib, std::uint64_t skip, std::uint64_t& reached) {
  char scratch[16384];
  reached = 0;
  while (reached < skip) {
    std::size_t got = 0;
    const int error = ReadDecoded(
        zlib, scratch,
        static_cast<std::size_t>(std::min<std::uint64_t>(skip - reached, sizeof scratch)), got);
    reached += got;
    if (error != 0) return error;
    if (got == 0) return DataError;
  }
  return 0;
}

// zlib from the member's first byte, past the bytes ISA-L has handed out, and answering from
// there. ISA-L finds some faults (a distance back past the start) a little after zlib does,
// having given a few bytes more: zlib's failure inside the bytes of this read cuts the read
// back to where zlib stopped. A failed read of the compressed data leaves zlib out, so that the
// next read tries again from the start, as zlib's own reads try the failed read again.
int TakeOver(IsalStream& stream, std::size_t given, std::size_t& got) {
  if (const int error = StartZlibInflate(stream.compressed, stream.size, stream.zlib)) {
    return error;
  }
  const std::uint64_t before = stream.produced - given;
  std::uint64_t reached = 0;
  const int error = PassOver(stream.zlib, stream.produced, reached);
  if (error == 0) return 0;
  got = reached > before ? static_cast<std::size_t>(reached - before) : 0;
  if (error == DataError) {
    stream.failure = error;
  } else {
    stream.zlib = Decoder{};
  }
  return error;
}

// After ISA-L gave `given` bytes of a read that asked for `wanted`: if it is doubtful from
// here, zlib takes over and fills the rest of the read, as one zlib read would have.
int Continue(IsalStream& stream, char* into, std::size_t given, std::size_t wanted,
             std::size_t& got) {
  got = given;
  if (!stream.doubtful) {
    if (stream.produced < stream.size || stream.stream_ended) return 0;
    // The member's last byte is out: the stream must end right here. One more byte, or
    // anything but a clean end, is zlib's to judge.
    unsigned char extra = 0;
    if (Inflate(stream, &extra, 1) == 0 && stream.stream_ended) return 0;
    stream.doubtful = true;
  }
  if (const int error = TakeOver(stream, given, got)) return error;
  if (given < wanted) {
    std::size_t more = 0;
    const int error = ReadDecoded(stream.zlib, into + given, wanted - given, more);
    got += more;
    stream.produced += more;
    return error;
  }
  if (stream.produced < stream.size) return 0;
  // zlib's read at the member's end checks there that its stream ends.
  char none = 0;
  std::size_t nothing = 0;
  return ReadDecoded(stream.zlib, &none, 1, nothing);
}

int ReadIsal(void* state, char* into, std::size_t count, std::size_t& got) {
  auto& stream = *static_cast<IsalStream*>(state);
  got = 0;
  if (stream.failure != 0) return stream.failure;
  if (stream.zlib.read != nullptr) return ReadDecoded(stream.zlib, into, count, got);
  if (stream.produced == stream.size) return Continue(stream, into, 0, 0, got);
  // Never more than the member's size, whatever more the stream would give.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
      {count, stream.size - stream.produced, std::numeric_limits<std::uint32_t>::max()}));
  const std::uint32_t given =
      Inflate(stream, reinterpret_cast<unsigned char*>(into), static_cast<std::uint32_t>(wanted));
  stream.produced += given;
  return Continue(stream, into, given, wanted, got);
}

int CopyIsal(void* state, Decoder& copy);

void Install(Owned owned, Decoder& decoder) {
  decoder.read = ReadIsal;
  decoder.copy = CopyIsal;
  decoder.state = std::move(owned);
}

// ISA-L's state is plain data whose only pointers are into the buffers it was last given: a
// copy of it, and of the input not yet taken, goes on exactly where the original stands. Once
// zlib has taken over, zlib's own copy.
int CopyIsal(void* state, Decoder& copy) {
  auto& from = *static_cast<IsalStream*>(state);
  Owned owned = NoState();
  auto* to = Make<IsalStream>(owned);
  if (to == nullptr) return NotEnoughMemory;
  if (from.zlib.read != nullptr) {
    if (from.zlib.copy == nullptr) return NotEnoughMemory;
    if (const int error = from.zlib.copy(from.zlib.state.get(), to->zlib)) return error;
  }
  std::memcpy(&to->isal, &from.isal, sizeof to->isal);
  to->compressed = from.compressed;
  to->size = from.size;
  to->produced = from.produced;
  to->consumed = from.consumed;
  to->input_ended = from.input_ended;
  to->stream_ended = from.stream_ended;
  to->doubtful = from.doubtful;
  to->failure = from.failure;
  std::copy_n(from.input, InputBufferSize, to->input);
  if (from.isal.next_in != nullptr) to->isal.next_in = to->input + (from.isal.next_in - from.input);
  Install(std::move(owned), copy);
  return 0;
}

}  // namespace

int StartIsalInflate(const Source& compressed, std::uint64_t size, Decoder& decoder) {
  Owned owned = NoState();
  auto* stream = Make<IsalStream>(owned);
  if (stream == nullptr) return NotEnoughMemory;
  isal_inflate_init(&stream->isal);
  stream->isal.crc_flag = ISAL_DEFLATE;  // raw deflate, as ZIP stores it; the CRC is ours
  stream->compressed = compressed;
  stream->size = size;
  Install(std::move(owned), decoder);
  return 0;
}

}  // namespace platform::containers
