#include "platform/containers/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace platform::containers {

namespace {

// zlib's raw deflate, as ZIP stores it: no zlib header, no trailer, a 32 KiB window.
constexpr int RawDeflateWindowBits = -15;

// As large as the blocks a member is read in, so one host read feeds about one block out.
constexpr std::size_t InputBufferSize = 65536;

// What InflateWhole adds to its vector at a time: the vector itself grows geometrically, so a
// size field never decides an allocation before the stream has shown the bytes.
constexpr std::size_t WholeStep = 65536;

}  // namespace

struct InflateStream {
  z_stream zlib{};
  Source compressed;
  std::uint64_t size = 0;      // what the member inflates to
  std::uint64_t produced = 0;  // bytes handed out so far
  std::uint64_t consumed = 0;  // compressed bytes read into the buffer so far
  bool input_ended = false;    // the compressed data gave no more bytes
  bool stream_ended = false;   // zlib saw the final block
  int failure = 0;             // a corrupt stream stays corrupt
  unsigned char input[InputBufferSize];
};

void InflateStreamDeleter::operator()(InflateStream* stream) const {
  inflateEnd(&stream->zlib);
  delete stream;
}

int StartInflate(const Source& compressed, std::uint64_t size, Inflater& inflater) {
  inflater.reset();
  auto* stream = new (std::nothrow) InflateStream;
  if (stream == nullptr) return NotEnoughMemory;
  if (inflateInit2(&stream->zlib, RawDeflateWindowBits) != Z_OK) {
    delete stream;
    return NotEnoughMemory;
  }
  stream->compressed = compressed;
  stream->size = size;
  inflater.reset(stream);
  return 0;
}

namespace {

// Tops up zlib's input from the compressed data once it has used all it was given.
int Refill(InflateStream& stream) {
  if (stream.zlib.avail_in > 0 || stream.input_ended) return 0;
  std::size_t got = 0;
  if (const int error = ReadAt(stream.compressed, stream.consumed,
                               reinterpret_cast<char*>(stream.input), InputBufferSize, got)) {
    return error;
  }
  if (got == 0) stream.input_ended = true;
  stream.consumed += got;
  stream.zlib.next_in = stream.input;
  stream.zlib.avail_in = static_cast<uInt>(got);
  return 0;
}

int ZlibFailure(int result) { return result == Z_MEM_ERROR ? NotEnoughMemory : DataError; }

}  // namespace

int InflateSome(InflateStream& stream, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  if (stream.produced == stream.size) return 0;
  if (stream.failure != 0) return stream.failure;
  // Never more than the member's size, whatever more the stream would give.
  const std::uint64_t wanted = std::min<std::uint64_t>(
      {count, stream.size - stream.produced, std::numeric_limits<uInt>::max()});
  stream.zlib.next_out = reinterpret_cast<Bytef*>(into);
  stream.zlib.avail_out = static_cast<uInt>(wanted);
  while (stream.zlib.avail_out > 0 && !stream.stream_ended) {
    if (const int error = Refill(stream)) return error;
    const uInt before_in = stream.zlib.avail_in;
    const uInt before_out = stream.zlib.avail_out;
    const int result = inflate(&stream.zlib, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      stream.stream_ended = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      stream.failure = ZlibFailure(result);
      // zlib may look past the last byte the member needs: what lies beyond is no part of it.
      if (stream.zlib.avail_out > 0) return stream.failure;
      break;
    }
    const bool moved = stream.zlib.avail_in != before_in || stream.zlib.avail_out != before_out;
    // Out of input with nothing more to give: the stream stops short of its size here. (With
    // input and room left zlib always moves; the second test only keeps the loop finite.)
    if (!moved && (stream.input_ended || stream.zlib.avail_in > 0)) break;
  }
  got = static_cast<std::size_t>(wanted - stream.zlib.avail_out);
  stream.produced += got;
  return 0;
}

int InflateWhole(const Source& compressed, std::uint64_t size, std::uint64_t limit,
                 std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (size > limit) return FileNotFound;
  Inflater inflater;
  if (const int error = StartInflate(compressed, size, inflater)) return error;
  while (bytes.size() < size) {
    const std::size_t held = bytes.size();
    bytes.resize(held + static_cast<std::size_t>(std::min<std::uint64_t>(WholeStep, size - held)));
    std::size_t got = 0;
    const int error = InflateSome(*inflater, reinterpret_cast<char*>(bytes.data() + held),
                                  bytes.size() - held, got);
    bytes.resize(held + got);
    if (error != 0) return error;
    if (got == 0) return ReadPastEnd;
  }
  return 0;
}

}  // namespace platform::containers
