#include "platform/containers/codecs/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/containers/codecs/inflate_stream.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// zlib's raw deflate, as ZIP stores it: no zlib header, no trailer, a 32 KiB window.
constexpr int RawDeflateWindowBits = -15;

// As large as the blocks a member is read in, so one host read feeds about one block out.
constexpr std::size_t InputBufferSize = 65536;

struct InflateStream {
  z_stream zlib{};
  bool started = false;
  Source compressed;
  std::uint64_t size = 0;      // what the member inflates to
  std::uint64_t produced = 0;  // bytes handed out so far
  std::uint64_t consumed = 0;  // compressed bytes read into the buffer so far
  bool input_ended = false;    // the compressed data gave no more bytes
  bool stream_ended = false;   // zlib saw the final block
  int failure = 0;             // a corrupt stream stays corrupt
  unsigned char input[InputBufferSize];

  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (started) inflateEnd(&zlib);
  }
};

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

// Inflates into `into` until it is full, the stream ends, or the input runs out.
int Inflate(InflateStream& stream, unsigned char* into, uInt room, uInt& left) {
  stream.zlib.next_out = into;
  stream.zlib.avail_out = room;
  while (stream.zlib.avail_out > 0 && !stream.stream_ended) {
    if (const int error = Refill(stream)) return error;
    const uInt before_in = stream.zlib.avail_in;
    const uInt before_out = stream.zlib.avail_out;
    const int result = inflate(&stream.zlib, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      stream.stream_ended = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      stream.failure = ZlibFailure(result);
      break;
    }
    const bool moved = stream.zlib.avail_in != before_in || stream.zlib.avail_out != before_out;
    // Out of input with nothing more to give: the stream stops short here. (With input and
    // room left zlib always moves; the second test only keeps the loop finite.)
    if (!moved && (stream.input_ended || stream.zlib.avail_in > 0)) break;
  }
  left = stream.zlib.avail_out;
  return 0;
}

// Once the member's last byte is out, the stream must end there: one byte more, corruption
// after it, or a stream that stops without its final block, means the sizes and the data
// disagree, and neither can be trusted.
int CheckEnd(InflateStream& stream) {
  if (stream.stream_ended) return 0;
  unsigned char extra = 0;
  uInt left = 0;
  if (const int error = Inflate(stream, &extra, 1, left)) return error;
  if (stream.failure == 0 && (left == 0 || !stream.stream_ended)) stream.failure = DataError;
  return stream.failure;
}

int ReadInflated(void* state, char* into, std::size_t count, std::size_t& got) {
  auto& stream = *static_cast<InflateStream*>(state);
  got = 0;
  if (stream.failure != 0) return stream.failure;
  if (stream.produced == stream.size) return CheckEnd(stream);
  // Never more than the member's size, whatever more the stream would give.
  const std::uint64_t wanted = std::min<std::uint64_t>(
      {count, stream.size - stream.produced, std::numeric_limits<uInt>::max()});
  uInt left = 0;
  const int error =
      Inflate(stream, reinterpret_cast<unsigned char*>(into), static_cast<uInt>(wanted), left);
  got = static_cast<std::size_t>(wanted - left);
  stream.produced += got;
  if (error != 0) return error;
  if (stream.failure != 0) return stream.failure;
  return stream.produced == stream.size ? CheckEnd(stream) : 0;
}

int CopyInflated(void* state, Decoder& copy);

int StartStreaming(const Source& compressed, std::uint64_t size, Decoder& decoder) {
  Owned owned = NoState();
  auto* stream = Make<InflateStream>(owned);
  if (stream == nullptr) return NotEnoughMemory;
  if (inflateInit2(&stream->zlib, RawDeflateWindowBits) != Z_OK) return NotEnoughMemory;
  stream->started = true;
  stream->compressed = compressed;
  stream->size = size;
  decoder.read = ReadInflated;
  decoder.copy = CopyInflated;
  decoder.state = std::move(owned);
  return 0;
}

// zlib's own copy of its state and window, and the input not yet taken, where zlib points.
int CopyInflated(void* state, Decoder& copy) {
  auto& from = *static_cast<InflateStream*>(state);
  Owned owned = NoState();
  auto* to = Make<InflateStream>(owned);
  if (to == nullptr) return NotEnoughMemory;
  if (inflateCopy(&to->zlib, &from.zlib) != Z_OK) return NotEnoughMemory;
  to->started = true;
  to->compressed = from.compressed;
  to->size = from.size;
  to->produced = from.produced;
  to->consumed = from.consumed;
  to->input_ended = from.input_ended;
  to->stream_ended = from.stream_ended;
  to->failure = from.failure;
  std::copy_n(from.input, InputBufferSize, to->input);
  if (from.zlib.next_in != nullptr) to->zlib.next_in = to->input + (from.zlib.next_in - from.input);
  copy.read = ReadInflated;
  copy.copy = CopyInflated;
  copy.state = std::move(owned);
  return 0;
}

// Members below this size are inflated whole, straight into their content (by our own inflater
// where the stream is plainly sound, by zlib where it is not), and larger ones by our own
// inflater as they are read: its window and input buffer cost more to set up than a member of
// a few KiB takes to inflate, and DOS-era members are mostly that small. The memory is the
// compressed data and the content together, both bounded by this.
constexpr std::uint64_t SmallestFastInflate = std::uint64_t{1} << 20;

struct WholeInflate {
  Source compressed;
  std::uint64_t size = 0;
  bool inflated = false;
  std::unique_ptr<unsigned char[]> content;
  std::uint64_t length = 0;  // what the stream gave, at most `size`
  std::uint64_t handed = 0;
  Decoder streaming;  // takes over wherever the stream does not end cleanly within the size
  z_stream zlib{};
  bool zlib_started = false;

  WholeInflate() = default;
  WholeInflate(const WholeInflate&) = delete;
  WholeInflate& operator=(const WholeInflate&) = delete;
  ~WholeInflate() {
    if (zlib_started) inflateEnd(&zlib);
  }
};

// Inflates the whole member at once. Anything but a stream that ends at or before the size
// (corrupt data, data cut short, a stream that would go on) is handed to the streaming inflate
// from the start, which tells those apart as every other member's reads do.
int InflateWhole(WholeInflate& whole) {
  whole.inflated = true;
  const auto in_size = static_cast<std::size_t>(whole.compressed.size);
  const auto out_size = static_cast<std::size_t>(whole.size);
  std::unique_ptr<unsigned char[]> input(
      new (std::nothrow) unsigned char[in_size + InflateInputSlack]);
  whole.content.reset(new (std::nothrow) unsigned char[out_size + InflateContentSlack]);
  if (input != nullptr && whole.content != nullptr) {
    const int error = ReadExact(whole.compressed, 0, input.get(), in_size);
    if (error != 0 && error != ReadPastEnd) return error;
    // Data cut short is for the streaming inflate to read as far as it goes.
    if (error == 0) {
      std::fill_n(input.get() + in_size, InflateInputSlack, std::uint8_t{0});
      std::size_t length = 0;
      if (InflateWholeIfSound(input.get(), in_size, whole.content.get(), out_size, length)) {
        whole.length = length;
        return 0;
      }
      // What is not plainly sound, zlib inflates whole, as every such member was.
      // A stream of the member's own: a thread's kept one would need a destructor at the
      // thread's end, which MinGW's threads run on storage already let go.
      whole.zlib_started = inflateInit2(&whole.zlib, RawDeflateWindowBits) == Z_OK;
      z_stream* zlib = whole.zlib_started ? &whole.zlib : nullptr;
      if (zlib != nullptr && in_size > 0) {
        zlib->next_in = input.get();
        zlib->avail_in = static_cast<uInt>(in_size);
        zlib->next_out = whole.content.get();
        zlib->avail_out = static_cast<uInt>(out_size);
        if (inflate(zlib, Z_FINISH) == Z_STREAM_END) {
          whole.length = out_size - zlib->avail_out;
          return 0;
        }
      }
    }
  }
  whole.content.reset();
  return StartStreaming(whole.compressed, whole.size, whole.streaming);
}

int ReadWhole(void* state, char* into, std::size_t count, std::size_t& got) {
  auto& whole = *static_cast<WholeInflate*>(state);
  got = 0;
  if (!whole.inflated) {
    if (const int error = InflateWhole(whole)) return error;
  }
  if (whole.streaming.read != nullptr) return ReadDecoded(whole.streaming, into, count, got);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, whole.length - whole.handed));
  std::copy_n(whole.content.get() + whole.handed, got, reinterpret_cast<unsigned char*>(into));
  whole.handed += got;
  return 0;
}

}  // namespace

int StartInflate(const Source& compressed, std::uint64_t size, std::uint32_t /*variant*/,
                 Decoder& decoder) {
  if (size >= SmallestFastInflate || compressed.size >= SmallestFastInflate) {
    return StartFastInflate(compressed, size, decoder);
  }
  Owned owned = NoState();
  auto* whole = Make<WholeInflate>(owned);
  if (whole == nullptr) return NotEnoughMemory;
  whole->compressed = compressed;
  whole->size = size;
  decoder.read = ReadWhole;
  decoder.state = std::move(owned);
  return 0;
}

int StartZlibInflate(const Source& compressed, std::uint64_t size, Decoder& decoder) {
  return StartStreaming(compressed, size, decoder);
}

}  // namespace platform::containers
