// Our own streaming inflate of members too large to inflate whole (see inflate_stream.h).
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/containers/codecs/inflate_stream.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t InputPiece = 65536;  // as zlib's streaming inflate reads the data
constexpr std::size_t InputKept = 32;      // bytes ahead below which the next piece is read
constexpr std::size_t InputBehind = 8;     // bytes before the next, whose bits may be ahead
constexpr std::size_t InputSlack = 128;    // zeros past the data, for loads of 8 bytes
constexpr std::size_t History = 32768;
constexpr std::size_t Chunk = 65536;  // decoded between two slides of the window
constexpr std::size_t MaxMatch = 258;
constexpr std::size_t WindowSize = History + Chunk + MaxMatch + 16;  // 16: copies by 8 bytes

constexpr unsigned MaxCodeLength = 15;
constexpr unsigned LitLenBits = 11;
constexpr unsigned DistanceBits = 9;
constexpr unsigned CodeLengthBits = 7;
constexpr std::size_t SmallContent = 16384;
constexpr unsigned SmallLitLenBits = 9;
constexpr unsigned SmallDistanceBits = 6;

// A canonical Huffman code: a table of every code up to `bits` long by its first bits read
// (symbol << 4 | length; 0 for the first bits of a longer code), and for those longer codes the
// counts and the symbols in code order, decoded a bit at a time.
struct Code {
  std::uint16_t fast[1 << LitLenBits];
  std::uint16_t count[MaxCodeLength + 1];
  std::uint16_t symbol[288];
  unsigned bits;
};

// What a bit pattern that is no code of an incomplete code decodes to: no symbol deflate has,
// so the block stops there as doubtful and zlib, which refuses it too, answers.
constexpr unsigned NoSymbol = 0xFFFF;

// Builds `code` from the lengths of `n` symbols. An over-subscribed code answers false, and zlib
// takes over. So does an incomplete one, but for the two that zlib takes where `incomplete` is
// set (the literal/length and distance codes, never the code lengths' code): no code at all, and
// a single code of one bit. Those are written by real encoders (a block of literals only), and a
// doubt there would have zlib inflate the whole member again.
constexpr bool Build(Code& code, const unsigned char* lengths, unsigned n, unsigned bits,
                     bool incomplete) {
  // Counted four ways and summed: one count for all would make each increment wait for the one
  // before, and most lengths of a small block's code are the same zero.
  std::uint16_t counts[4][MaxCodeLength + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++counts[s % 4][lengths[s]];
  for (unsigned length = 0; length <= MaxCodeLength; ++length) {
    code.count[length] = static_cast<std::uint16_t>(counts[0][length] + counts[1][length] +
                                                    counts[2][length] + counts[3][length]);
  }
  // The table is no longer than the longest code: a small block's code is short, and filling
  // the whole table would cost it more than its decoding.
  unsigned longest = MaxCodeLength;
  while (longest > 0 && code.count[longest] == 0) --longest;
  code.bits = std::min(bits, longest);
  int left = 1;
  unsigned used = 0;
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    left = left * 2 - code.count[length];
    used += code.count[length];
    if (left < 0) return false;
  }
  const bool taken_by_zlib = used == 0 || (used == 1 && code.count[1] == 1);
  if (left != 0 && !(incomplete && taken_by_zlib)) return false;
  std::uint16_t offsets[MaxCodeLength + 2] = {};
  for (unsigned length = 1; length <= MaxCodeLength; ++length) {
    offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + code.count[length]);
  }
  unsigned next[MaxCodeLength + 1] = {};
  for (unsigned length = 2; length <= MaxCodeLength; ++length) {
    next[length] = (next[length - 1] + code.count[length - 1]) << 1;
  }
  std::fill(std::begin(code.fast), std::begin(code.fast) + (1 << bits), std::uint16_t{0});
  for (unsigned s = 0; s < n; ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    code.symbol[offsets[length]++] = static_cast<std::uint16_t>(s);
    const unsigned canonical = next[length]++;
    if (length > bits) continue;
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit)
      reversed |= ((canonical >> bit) & 1) << (length - 1 - bit);
    for (unsigned at = reversed; at < (1U << bits); at += 1U << length) {
      code.fast[at] = static_cast<std::uint16_t>(s << 4 | length);
    }
  }
  return true;
}

// A code longer than the table, one bit at a time (a complete code always ends in one; the
// missing codes of an incomplete one give NoSymbol, taking no bits).
unsigned DecodeLong(const Code& code, std::uint64_t bits, unsigned& length) {
  int canonical = 0;
  int first = 0;
  int index = 0;
  for (length = 1; length <= MaxCodeLength; ++length) {
    canonical |= static_cast<int>((bits >> (length - 1)) & 1);
    const int count = code.count[length];
    if (canonical - count < first) return code.symbol[index + (canonical - first)];
    index += count;
    first = (first + count) << 1;
    canonical <<= 1;
  }
  length = 0;
  return NoSymbol;
}

constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned char CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// The fixed codes, made once at compile time rather than for every member.
constexpr Code FixedCode(bool distances) {
  unsigned char lengths[288] = {};
  unsigned n = 32;
  if (distances) {
    std::fill_n(lengths, 32, std::uint8_t{5});
  } else {
    n = 288;
    std::fill_n(lengths, 144, std::uint8_t{8});
    std::fill_n(lengths + 144, 112, std::uint8_t{9});
    std::fill_n(lengths + 256, 24, std::uint8_t{7});
    std::fill_n(lengths + 280, 8, std::uint8_t{8});
  }
  Code code{};
  (void)Build(code, lengths, n, distances ? DistanceBits : LitLenBits, false);
  return code;
}
constexpr Code FixedLitLen = FixedCode(false);
constexpr Code FixedDistance = FixedCode(true);

enum class Block { Header, Stored, Coded };

// Everything but zlib's decoder: plain data, copied as it is.
struct Core {
  Source compressed;
  std::uint64_t size = 0;      // what the member inflates to
  std::uint64_t produced = 0;  // bytes handed out so far
  std::uint64_t consumed = 0;  // compressed bytes read into the buffer so far
  bool input_ended = false;    // the compressed data gave no more bytes
  bool stream_ended = false;   // the last block ended
  bool doubtful = false;       // not plainly sound: zlib answers from here
  int failure = 0;             // zlib found the stream corrupt while taking over
  // The compressed bytes from in_at to in_end, and the bits taken ahead of them.
  std::size_t in_at = 0;
  std::size_t in_end = 0;
  std::uint64_t bits = 0;
  unsigned bit_count = 0;
  Block block = Block::Header;
  bool last = false;
  bool fixed = false;
  std::uint32_t stored_left = 0;
  unsigned lit_len_bits = LitLenBits;  // the longest codes the tables of a block's codes hold
  unsigned distance_bits = DistanceBits;
  Code lit_len;
  Code distance;
  // The content from 0 to out_at, of which up to handed has been given out; the History bytes
  // before a slide stay as the window.
  std::size_t out_at = 0;
  std::size_t handed = 0;
  unsigned char input[InputBehind + InputPiece + InputKept + InputSlack];
  unsigned char window[WindowSize];
};

struct FastStream {
  Core core;
  Decoder zlib;  // zlib's inflate, once it has taken over
};

// Keeps what is left (and the bytes just before it, whose bits `bits` may hold) and reads the
// next piece of the compressed data behind it.
void ReadPiece(Core& core) {
  const std::size_t from = core.in_at - std::min(core.in_at, InputBehind);
  std::memmove(core.input, core.input + from, core.in_end - from);
  core.in_end -= from;
  core.in_at -= from;
  std::size_t got = 0;
  // A failed read is zlib's to meet at its own place: it reads the same offsets in turn.
  if (ReadAt(core.compressed, core.consumed, reinterpret_cast<char*>(core.input + core.in_end),
             InputPiece, got) != 0) {
    core.doubtful = true;
    return;
  }
  if (got == 0) core.input_ended = true;
  core.consumed += got;
  core.in_end += got;
  std::fill_n(core.input + core.in_end, InputSlack, std::uint8_t{0});
}

// A member's whole stream, held in memory and inflated straight into its content: the window
// is the content itself, and the data has InflateInputSlack zeros after it.
struct Whole {
  const unsigned char* input = nullptr;
  std::size_t in_at = 0;
  std::size_t in_end = 0;
  bool input_ended = false;  // set near the end, as a streaming read finds no more there
  bool stream_ended = false;
  bool doubtful = false;
  std::uint64_t bits = 0;
  unsigned bit_count = 0;
  Block block = Block::Header;
  bool last = false;
  bool fixed = false;
  std::uint32_t stored_left = 0;
  unsigned lit_len_bits = LitLenBits;
  unsigned distance_bits = DistanceBits;
  Code lit_len;
  Code distance;
  unsigned char* window = nullptr;
  std::size_t out_at = 0;
};

// A stream held whole has no more to read once its end is near: from there on every bit
// taken is checked against the end, which the decoding spares itself before.
void ReadPiece(Whole& whole) { whole.input_ended = true; }

// At least 56 bits ahead in `bits`: past the data's end they are zeros, which Overrun tells.
template <class State>
void Refill(State& core) {
  if (core.in_end - core.in_at < InputKept && !core.input_ended) ReadPiece(core);
  core.bits |= Le64(core.input + core.in_at) << core.bit_count;
  core.in_at += (63 - core.bit_count) >> 3;
  core.bit_count |= 56;
}

// Whether the bits taken so far go past the end of the data.
template <class State>
bool Overrun(const State& core) {
  return core.input_ended && core.in_at * 8 - core.bit_count > core.in_end * 8;
}

template <class State>
unsigned Take(State& core, unsigned count) {
  const auto value = static_cast<unsigned>(core.bits & ((std::uint64_t{1} << count) - 1));
  core.bits >>= count;
  core.bit_count -= count;
  return value;
}

template <class State>
unsigned DecodeSymbol(State& core, const Code& code) {
  const unsigned entry = code.fast[core.bits & ((1U << code.bits) - 1)];
  unsigned length = entry & 15;
  unsigned symbol = entry >> 4;
  if (length == 0) symbol = DecodeLong(code, core.bits, length);
  core.bits >>= length;
  core.bit_count -= length;
  return symbol;
}

template <class State>
bool ReadDynamicCodes(State& core) {
  Refill(core);
  const unsigned lit_lens = Take(core, 5) + 257;
  const unsigned distances = Take(core, 5) + 1;
  const unsigned code_lengths = Take(core, 4) + 4;
  if (lit_lens > 286 || distances > 30) return false;
  unsigned char lengths[320] = {};
  for (unsigned at = 0; at < code_lengths; ++at) {
    Refill(core);
    lengths[CodeLengthOrder[at]] = static_cast<unsigned char>(Take(core, 3));
  }
  if (Overrun(core)) return false;
  Code& length_code = core.lit_len;  // only until the lengths are read
  if (!Build(length_code, lengths, 19, CodeLengthBits, false)) return false;
  unsigned char code[320] = {};
  const unsigned total = lit_lens + distances;
  for (unsigned at = 0; at < total;) {
    Refill(core);
    const unsigned symbol = DecodeSymbol(core, length_code);
    if (symbol > 18) return false;
    unsigned repeat = 1;
    unsigned char value = static_cast<unsigned char>(symbol);
    if (symbol == 16) {
      if (at == 0) return false;
      value = code[at - 1];
      repeat = 3 + Take(core, 2);
    } else if (symbol == 17) {
      value = 0;
      repeat = 3 + Take(core, 3);
    } else if (symbol == 18) {
      value = 0;
      repeat = 11 + Take(core, 7);
    }
    if (Overrun(core) || at + repeat > total) return false;
    std::fill_n(code + at, repeat, value);
    at += repeat;
  }
  if (code[256] == 0) return false;
  return Build(core.lit_len, code, lit_lens, core.lit_len_bits, true) &&
         Build(core.distance, code + lit_lens, distances, core.distance_bits, true);
}

template <class State>
bool ReadHeader(State& core) {
  Refill(core);
  core.last = Take(core, 1) != 0;
  const unsigned type = Take(core, 2);
  if (Overrun(core)) return false;
  if (type == 0) {
    // To the byte, and the whole bytes taken ahead given back, so that the stored bytes are
    // copied from the input as they lie.
    Take(core, core.bit_count % 8);
    core.in_at -= core.bit_count / 8;
    core.bits = 0;
    core.bit_count = 0;
    if (core.in_end - core.in_at < 4 && !core.input_ended) ReadPiece(core);
    if (core.doubtful || core.in_end - core.in_at < 4) return false;
    const unsigned length = Le16(core.input + core.in_at);
    const unsigned complement = Le16(core.input + core.in_at + 2);
    core.in_at += 4;
    if (length != (~complement & 0xffff)) return false;
    core.stored_left = length;
    core.block = Block::Stored;
    return true;
  }
  if (type == 1) {
    core.fixed = true;
  } else if (type == 2) {
    core.fixed = false;
    if (!ReadDynamicCodes(core)) return false;
  } else {
    return false;
  }
  core.block = Block::Coded;
  return !Overrun(core);
}

template <class State>
void BlockEnds(State& core) {
  core.block = Block::Header;
  if (core.last) core.stream_ended = true;
}

template <class State>
void CopyStored(State& core, std::size_t limit) {
  while (core.stored_left > 0 && core.out_at < limit) {
    if (core.in_at == core.in_end) {
      if (core.input_ended) {
        core.doubtful = true;
        return;
      }
      ReadPiece(core);
      if (core.doubtful) return;
      continue;
    }
    const std::size_t count =
        std::min<std::size_t>({core.stored_left, core.in_end - core.in_at, limit - core.out_at});
    std::memcpy(core.window + core.out_at, core.input + core.in_at, count);
    core.in_at += count;
    core.out_at += count;
    core.stored_left -= static_cast<std::uint32_t>(count);
  }
  if (core.stored_left == 0) BlockEnds(core);
}

void CopyMatch(unsigned char* window, std::size_t at, std::size_t distance, std::size_t length) {
  const unsigned char* from = window + at - distance;
  unsigned char* to = window + at;
  if (distance >= 8) {
    // Eight bytes a time may run past the match by up to fifteen: the window has room for them.
    std::memcpy(to, from, 8);
    std::memcpy(to + 8, from + 8, 8);
    for (std::size_t done = 16; done < length; done += 8) std::memcpy(to + done, from + done, 8);
  } else {
    for (std::size_t done = 0; done < length; ++done) to[done] = from[done];
  }
}

// Decodes the block's symbols until the window's chunk is full or the block ends. The state
// lives in locals while it runs: stores into the window would otherwise make the compiler load
// and store every field through memory for each byte.
template <class State>
void DecodeCoded(State& core, std::size_t limit) {
  const Code& lit_len = core.fixed ? FixedLitLen : core.lit_len;
  const Code& distances = core.fixed ? FixedDistance : core.distance;
  const std::uint16_t* const lit_len_fast = lit_len.fast;
  const std::uint16_t* const distance_fast = distances.fast;
  const std::uint64_t lit_len_mask = (std::uint64_t{1} << lit_len.bits) - 1;
  const std::uint64_t distance_mask = (std::uint64_t{1} << distances.bits) - 1;
  unsigned char* const window = core.window;
  const unsigned char* const input = core.input;  // refilled in place, never moved
  std::size_t out_at = core.out_at;
  std::size_t in_at = core.in_at;
  std::size_t in_end = core.in_end;
  bool input_ended = core.input_ended;
  std::uint64_t bits = core.bits;
  unsigned bit_count = core.bit_count;
  bool sound = true;
  const auto take = [&bits, &bit_count](unsigned count) {
    const auto value = static_cast<unsigned>(bits & ((std::uint64_t{1} << count) - 1));
    bits >>= count;
    bit_count -= count;
    return value;
  };
  const auto decode = [&bits, &bit_count](const Code& code, const std::uint16_t* fast,
                                          std::uint64_t mask) {
    const unsigned entry = fast[bits & mask];
    unsigned length = entry & 15;
    unsigned symbol = entry >> 4;
    if (length == 0) symbol = DecodeLong(code, bits, length);
    bits >>= length;
    bit_count -= length;
    return symbol;
  };
  const auto overrun = [&] { return input_ended && in_at * 8 - bit_count > in_end * 8; };
  while (out_at < limit) {
    if (in_end - in_at < InputKept && !input_ended) {
      core.in_at = in_at;
      ReadPiece(core);
      if (core.doubtful) return;
      in_at = core.in_at;
      in_end = core.in_end;
      input_ended = core.input_ended;
    }
    bits |= Le64(input + in_at) << bit_count;
    in_at += (63 - bit_count) >> 3;
    bit_count |= 56;
    const unsigned symbol = decode(lit_len, lit_len_fast, lit_len_mask);
    if (symbol < 256) {
      if (overrun()) break;
      window[out_at++] = static_cast<unsigned char>(symbol);
      // Literals come in runs: a second one from the bits already taken (at least 41 are left).
      const unsigned next = lit_len_fast[bits & lit_len_mask];
      if ((next & 15) == 0 || next >> 4 >= 256 || out_at >= limit) continue;
      take(next & 15);
      if (overrun()) break;
      window[out_at++] = static_cast<unsigned char>(next >> 4);
      continue;
    }
    if (symbol == 256) {
      if (overrun()) break;
      core.out_at = out_at;
      core.in_at = in_at;
      core.bits = bits;
      core.bit_count = bit_count;
      BlockEnds(core);
      return;
    }
    if (symbol > 285) break;  // unused by deflate
    const unsigned length = LengthBase[symbol - 257] + take(LengthExtra[symbol - 257]);
    const unsigned distance_symbol = decode(distances, distance_fast, distance_mask);
    if (distance_symbol > 29) break;  // unused by deflate
    const std::size_t distance =
        DistanceBase[distance_symbol] + take(DistanceExtra[distance_symbol]);
    if (overrun() || distance > out_at) break;
    CopyMatch(window, out_at, distance, length);
    out_at += length;
  }
  sound = out_at >= limit;
  core.out_at = out_at;
  core.in_at = in_at;
  core.bits = bits;
  core.bit_count = bit_count;
  if (!sound) core.doubtful = true;
}

// Decodes up to a chunk into the window, block after block.
void Decode(Core& core) {
  const std::size_t limit = std::min(core.out_at + Chunk, History + Chunk);
  while (core.out_at < limit && !core.doubtful && !core.stream_ended) {
    if (core.block == Block::Header) {
      if (!ReadHeader(core)) core.doubtful = true;
    } else if (core.block == Block::Stored) {
      CopyStored(core, limit);
    } else {
      DecodeCoded(core, limit);
    }
  }
}

// Once the chunk is full and all given out, keeps its last History bytes as the window.
void SlideIfFull(Core& core) {
  if (core.out_at < History + Chunk) return;
  std::memmove(core.window, core.window + core.out_at - History, History);
  core.out_at = History;
  core.handed = History;
}

// Gives up to `room` bytes of content, decoding as needed, until the stream ends or is doubtful.
std::size_t Inflate(Core& core, unsigned char* into, std::size_t room) {
  std::size_t given = 0;
  while (given < room) {
    if (core.handed < core.out_at) {
      const std::size_t count = std::min(room - given, core.out_at - core.handed);
      std::memcpy(into + given, core.window + core.handed, count);
      core.handed += count;
      given += count;
      continue;
    }
    if (core.stream_ended || core.doubtful) break;
    SlideIfFull(core);
    Decode(core);
  }
  return given;
}

// Decodes until a byte is waiting to be given, the stream has ended, or it is doubtful.
void LookAhead(Core& core) {
  while (core.handed == core.out_at && !core.stream_ended && !core.doubtful) {
    SlideIfFull(core);
    Decode(core);
  }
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

// zlib from the member's first byte, past the bytes handed out, and answering from there, so
// that whatever is not plainly sound (a fault, data cut short, a failed read, a code zlib might
// take) gets zlib's answer. zlib's failure inside the bytes of this read cuts the read back to
// where zlib stopped. A failed read of the compressed data leaves zlib out, so that the next
// read tries again from the start, as zlib's own reads try the failed read again.
int TakeOver(FastStream& stream, std::size_t given, std::size_t& got) {
  Core& core = stream.core;
  if (const int error = StartZlibInflate(core.compressed, core.size, stream.zlib)) return error;
  const std::uint64_t before = core.produced - given;
  std::uint64_t reached = 0;
  const int error = PassOver(stream.zlib, core.produced, reached);
  if (error == 0) return 0;
  got = reached > before ? static_cast<std::size_t>(reached - before) : 0;
  if (error == DataError) {
    core.failure = error;
  } else {
    stream.zlib = Decoder{};
  }
  return error;
}

// After `given` bytes of a read that asked for `wanted`: if the stream is doubtful from here,
// zlib takes over and fills the rest of the read, as one zlib read would have.
int Continue(FastStream& stream, char* into, std::size_t given, std::size_t wanted,
             std::size_t& got) {
  Core& core = stream.core;
  got = given;
  if (!core.doubtful && core.produced < core.size) {
    // zlib's read goes on past the last byte it gives, up to the next it would give: a fault
    // there (a code, a distance, a block's header) is that read's answer. So decode as far.
    LookAhead(core);
    if (!core.doubtful) return 0;
  }
  if (!core.doubtful) {
    // The member's last byte is out: the stream must end right here. One more byte, or
    // anything but a clean end, is zlib's to judge.
    unsigned char extra = 0;
    if (Inflate(core, &extra, 1) == 0 && core.stream_ended) return 0;
    core.doubtful = true;
  }
  if (const int error = TakeOver(stream, given, got)) return error;
  if (given < wanted) {
    std::size_t more = 0;
    const int error = ReadDecoded(stream.zlib, into + given, wanted - given, more);
    got += more;
    core.produced += more;
    return error;
  }
  if (core.produced < core.size) return 0;
  // zlib's read at the member's end checks there that its stream ends.
  char none = 0;
  std::size_t nothing = 0;
  return ReadDecoded(stream.zlib, &none, 1, nothing);
}

int ReadFast(void* state, char* into, std::size_t count, std::size_t& got) {
  auto& stream = *static_cast<FastStream*>(state);
  Core& core = stream.core;
  got = 0;
  if (core.failure != 0) return core.failure;
  if (stream.zlib.read != nullptr) return ReadDecoded(stream.zlib, into, count, got);
  // Never more than the member's size, whatever more the stream would give.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
      {count, core.size - core.produced, std::numeric_limits<std::uint32_t>::max()}));
  const std::size_t given = Inflate(core, reinterpret_cast<unsigned char*>(into), wanted);
  core.produced += given;
  return Continue(stream, into, given, wanted, got);
}

int CopyFast(void* state, Decoder& copy);

void Install(Owned owned, Decoder& decoder) {
  decoder.read = ReadFast;
  decoder.copy = CopyFast;
  decoder.state = std::move(owned);
}

// The state is plain data: a copy goes on exactly where the original stands. Once zlib has
// taken over, zlib's own copy.
int CopyFast(void* state, Decoder& copy) {
  auto& from = *static_cast<FastStream*>(state);
  Owned owned = NoState();
  auto* to = Make<FastStream>(owned);
  if (to == nullptr) return NotEnoughMemory;
  if (from.zlib.read != nullptr) {
    if (from.zlib.copy == nullptr) return NotEnoughMemory;
    if (const int error = from.zlib.copy(from.zlib.state.get(), to->zlib)) return error;
  }
  to->core = from.core;
  Install(std::move(owned), copy);
  return 0;
}

}  // namespace

bool InflateWholeIfSound(const unsigned char* compressed, std::size_t compressed_size,
                         unsigned char* content, std::size_t size, std::size_t& length) {
  Whole whole;
  whole.input = compressed;
  whole.in_end = compressed_size;
  whole.window = content;
  // A small member decodes few symbols for each entry of its tables: shorter tables fill
  // faster, and the few longer codes are decoded a bit at a time.
  if (size < SmallContent) {
    whole.lit_len_bits = SmallLitLenBits;
    whole.distance_bits = SmallDistanceBits;
  }
  // One byte past the size: a stream that would go on past it is zlib's to judge.
  const std::size_t limit = size + 1;
  while (!whole.doubtful && !whole.stream_ended && whole.out_at < limit) {
    if (whole.block == Block::Header) {
      if (!ReadHeader(whole)) whole.doubtful = true;
    } else if (whole.block == Block::Stored) {
      CopyStored(whole, limit);
    } else {
      DecodeCoded(whole, limit);
    }
  }
  if (whole.doubtful || !whole.stream_ended || whole.out_at > size) return false;
  length = whole.out_at;
  return true;
}

int StartFastInflate(const Source& compressed, std::uint64_t size, Decoder& decoder) {
  Owned owned = NoState();
  auto* stream = Make<FastStream>(owned);
  if (stream == nullptr) return NotEnoughMemory;
  stream->core.compressed = compressed;
  stream->core.size = size;
  Install(std::move(owned), decoder);
  return 0;
}

}  // namespace platform::containers
