// The codecs of CHD hunks as chdman writes them: raw deflate ("zlib"), raw LZMA with the
// properties chdman derives from the hunk size ("lzma"), MAME's Huffman coding of bytes
// ("huff"), FLAC of the hunk as 16-bit stereo samples ("flac"), zstd ("zstd"), and the CD
// codecs, which compress a hunk's sector data and its subcode apart ("cdzl", "cdlz", "cdfl",
// "cdzs") and drop the sync and ECC of sectors whose ECC was right, rebuilt here. A codec this
// build lacks (its library was not found) answers AccessDenied: the hunk cannot be decoded.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/containers/disks/chd.h"
#include "platform/dos_codes.h"

#if defined(ZOZIRI_LZMA) && __has_include(<lzma.h>)
#include <lzma.h>
#define ZOZIRI_CHD_LZMA 1
#endif
#if defined(ZOZIRI_FLAC) && __has_include(<FLAC/stream_decoder.h>)
#include <FLAC/stream_decoder.h>
#define ZOZIRI_CHD_FLAC 1
#endif
#if defined(ZOZIRI_ZSTD) && __has_include(<zstd.h>)
#include <zstd.h>
#define ZOZIRI_CHD_ZSTD 1
#endif

#if defined(ZOZIRI_CHD_FLAC) && defined(ZOZIRI_WRAP_LOG)
// libFLAC's units that its decoder needs (the fixed and LPC predictors) hold the encoder's
// searches too, and those call log(), lround() and frexp(): functions that make the program
// need libm beside libc (frexp is in both, and binds to libm's). glibc's static libm cannot be
// linked into a dynamic program, so the link points libFLAC's calls at these
// (-Wl,--wrap=log,--wrap=lround,--wrap=frexp). The decoder never calls them; they are whole all
// the same (log to double precision), so that nothing rests on that.
extern "C" double __wrap_log(double x);  // NOLINT(bugprone-reserved-identifier)

extern "C" double __wrap_log(double x) {  // NOLINT(bugprone-reserved-identifier)
  if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  int exponent = 0;
  // Subnormals first made normal, so that the exponent field holds all of the scale.
  if (x < std::numeric_limits<double>::min()) {
    x *= 0x1p54;
    exponent -= 54;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  exponent += static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  bits = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52);
  double mantissa = 0;  // in [1, 2), then in [sqrt(1/2), sqrt(2))
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  if (mantissa > 1.4142135623730951) {
    mantissa /= 2;
    ++exponent;
  }
  // log(m) = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.172: the series converges fast.
  const double t = (mantissa - 1) / (mantissa + 1);
  const double t2 = t * t;
  double term = t;
  double sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= t2;
  }
  return 2 * sum + exponent * 0.69314718055994530942;
}
extern "C" double __wrap_frexp(double x, int* exponent);  // NOLINT(bugprone-reserved-identifier)

extern "C" double __wrap_frexp(double x, int* exponent) {  // NOLINT(bugprone-reserved-identifier)
  *exponent = 0;
  if (x == 0 || std::isnan(x) || std::isinf(x)) return x;
  int scale = 0;
  if (std::fabs(x) < std::numeric_limits<double>::min()) {
    x *= 0x1p54;
    scale = -54;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  *exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1022 + scale;
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

extern "C" long __wrap_lround(double x);  // NOLINT(bugprone-reserved-identifier)

// Halves away from zero, as lround does; a double beyond a long's range has no answer there
// either.
extern "C" long __wrap_lround(double x) {  // NOLINT(bugprone-reserved-identifier)
  if (std::isnan(x) || x >= 0x1p63 || x < -0x1p63) return std::numeric_limits<long>::min();
  auto whole = static_cast<long>(x);
  const double rest = x - static_cast<double>(whole);
  if (rest >= 0.5) ++whole;
  if (rest <= -0.5) --whole;
  return whole;
}
#endif

namespace platform::containers {

namespace {

constexpr std::uint32_t Zlib = FourCc("zlib");
constexpr std::uint32_t Lzma = FourCc("lzma");
constexpr std::uint32_t Huff = FourCc("huff");
constexpr std::uint32_t Flac = FourCc("flac");
constexpr std::uint32_t Zstd = FourCc("zstd");
constexpr std::uint32_t CdZlib = FourCc("cdzl");
constexpr std::uint32_t CdLzma = FourCc("cdlz");
constexpr std::uint32_t CdFlac = FourCc("cdfl");
constexpr std::uint32_t CdZstd = FourCc("cdzs");

constexpr std::size_t SectorBytes = 2352;
constexpr std::size_t SubcodeBytes = 96;
constexpr std::size_t FrameBytes = SectorBytes + SubcodeBytes;
constexpr std::array<unsigned char, 12> Sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

struct ChdCodecs {
  std::unique_ptr<unsigned char[]> frames;  // a CD hunk's sectors, then its subcode
  std::size_t frames_size = 0;
  Huffman huffman;
  z_stream zlib{};
  bool zlib_ready = false;
#ifdef ZOZIRI_CHD_LZMA
  lzma_stream lzma = LZMA_STREAM_INIT;
#endif
#ifdef ZOZIRI_CHD_FLAC
  FLAC__StreamDecoder* flac = nullptr;
#endif
#ifdef ZOZIRI_CHD_ZSTD
  ZSTD_DCtx* zstd = nullptr;
#endif
  ChdCodecs() = default;
  ChdCodecs(const ChdCodecs&) = delete;
  ChdCodecs& operator=(const ChdCodecs&) = delete;
  ~ChdCodecs() {
    if (zlib_ready) inflateEnd(&zlib);
#ifdef ZOZIRI_CHD_LZMA
    lzma_end(&lzma);
#endif
#ifdef ZOZIRI_CHD_FLAC
    if (flac != nullptr) FLAC__stream_decoder_delete(flac);
#endif
#ifdef ZOZIRI_CHD_ZSTD
    ZSTD_freeDCtx(zstd);
#endif
  }
};

void ChdCodecsDeleter::operator()(ChdCodecs* codecs) const { delete codecs; }

ChdCodecsOwned MakeChdCodecs() { return ChdCodecsOwned(new (std::nothrow) ChdCodecs); }

namespace {

// A raw deflate stream that gives `out_size` bytes, by zlib as chdman reads it: an inflater
// that takes a code deflate leaves unused would give bytes that chdman refuses to give.
int Inflate(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
            std::size_t out_size) {
  z_stream& zlib = codecs.zlib;
  if (!codecs.zlib_ready) {
    if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return NotEnoughMemory;
    codecs.zlib_ready = true;
  } else if (inflateReset(&zlib) != Z_OK) {
    return DataError;
  }
  zlib.next_in = const_cast<Bytef*>(in);
  zlib.avail_in = static_cast<uInt>(in_size);
  zlib.next_out = out;
  zlib.avail_out = static_cast<uInt>(out_size);
  const int status = inflate(&zlib, Z_FINISH);
  return (status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR) && zlib.avail_out == 0
             ? 0
             : DataError;
}

int Unlzma(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
           std::size_t out_size) {
#ifdef ZOZIRI_CHD_LZMA
  // chdman's encoder shrinks LZMA's dictionary to the hunk: the first 2^n or 3 * 2^(n-1) not
  // below it, from 4 KiB up. Its properties are always lc 3, lp 0, pb 2, with no header.
  std::uint32_t dictionary = 4096;
  for (int shift = 11; shift <= 30; ++shift) {
    if (out_size <= std::size_t{2} << shift) {
      dictionary = 2U << shift;
      break;
    }
    if (out_size <= std::size_t{3} << shift) {
      dictionary = 3U << shift;
      break;
    }
  }
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 9) != 0) return NotEnoughMemory;
  options.dict_size = std::max<std::uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  const std::array<lzma_filter, 2> filters = {
      {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
  if (lzma_raw_decoder(&codecs.lzma, filters.data()) != LZMA_OK) return NotEnoughMemory;
  codecs.lzma.next_in = in;
  codecs.lzma.avail_in = in_size;
  codecs.lzma.next_out = out;
  codecs.lzma.avail_out = out_size;
  const lzma_ret status = lzma_code(&codecs.lzma, LZMA_RUN);
  return (status == LZMA_OK || status == LZMA_STREAM_END) && codecs.lzma.avail_out == 0 ? 0
                                                                                        : DataError;
#else
  static_cast<void>(codecs), static_cast<void>(in), static_cast<void>(in_size);
  static_cast<void>(out), static_cast<void>(out_size);
  return AccessDenied;
#endif
}

int Unzstd(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
           std::size_t out_size) {
#ifdef ZOZIRI_CHD_ZSTD
  if (codecs.zstd == nullptr) {
    codecs.zstd = ZSTD_createDCtx();
    // A frame may ask for a window far beyond any hunk.
    if (codecs.zstd == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(codecs.zstd, ZSTD_d_windowLogMax, 24)) != 0) {
      return NotEnoughMemory;
    }
  }
  const std::size_t given = ZSTD_decompressDCtx(codecs.zstd, out, out_size, in, in_size);
  return ZSTD_isError(given) == 0 && given == out_size ? 0 : DataError;
#else
  static_cast<void>(codecs), static_cast<void>(in), static_cast<void>(in_size);
  static_cast<void>(out), static_cast<void>(out_size);
  return AccessDenied;
#endif
}

int Unhuff(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
           std::size_t out_size) {
  Huffman& huffman = codecs.huffman;
  if (!MakeHuffman(huffman, 256, 16)) return NotEnoughMemory;
  BitReader bits{in, in_size, 0};
  if (!ReadLengthsHuffman(huffman, bits)) return DataError;
  for (std::size_t k = 0; k < out_size; ++k) {
    const int symbol = DecodeSymbol(huffman, bits);
    if (symbol < 0) return DataError;
    out[k] = static_cast<unsigned char>(symbol);
  }
  return Overrun(bits) ? DataError : 0;
}

#ifdef ZOZIRI_CHD_FLAC

// FLAC frames with no stream header: chdman leaves out what it always is, and the decoder is
// handed this STREAMINFO first (44.1 kHz, 2 channels, 16 bits, the block size filled in).
constexpr std::size_t FlacHeaderSize = 0x2A;
constexpr std::array<unsigned char, FlacHeaderSize> FlacHeader = {
    'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct FlacRun {
  std::array<unsigned char, FlacHeaderSize> header{};
  const unsigned char* in = nullptr;
  std::size_t in_size = 0;
  std::size_t position = 0;  // in the header and the data after it
  unsigned char* out = nullptr;
  std::size_t samples = 0;  // stereo samples `out` holds
  std::size_t given = 0;
  bool big_endian = false;
  bool failed = false;
};

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte bytes[],
                                       std::size_t* count, void* context) {
  auto& run = *static_cast<FlacRun*>(context);
  std::size_t given = 0;
  while (given < *count && run.position < FlacHeaderSize + run.in_size) {
    bytes[given++] = run.position < FlacHeaderSize ? run.header[run.position]
                                                   : run.in[run.position - FlacHeaderSize];
    ++run.position;
  }
  *count = given;
  return given == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                    : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus FlacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                       void* context) {
  *offset = static_cast<const FlacRun*>(context)->position;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channels[], void* context) {
  auto& run = *static_cast<FlacRun*>(context);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    run.failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const std::size_t samples =
      std::min<std::size_t>(frame->header.blocksize, run.samples - run.given);
  for (std::size_t k = 0; k < samples; ++k) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const auto value = static_cast<std::uint16_t>(channels[channel][k]);
      unsigned char* at = run.out + 4 * (run.given + k) + 2 * channel;
      at[run.big_endian ? 0 : 1] = static_cast<unsigned char>(value >> 8);
      at[run.big_endian ? 1 : 0] = static_cast<unsigned char>(value);
    }
  }
  run.given += samples;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<FlacRun*>(context)->failed = true;
}

// `out_size` bytes (a multiple of 4) of samples in FLAC blocks of `block`; `used` the bytes of
// `in` the frames took.
int Unflac(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
           std::size_t out_size, std::uint32_t block, bool big_endian, std::size_t& used) {
  if (codecs.flac == nullptr) codecs.flac = FLAC__stream_decoder_new();
  if (codecs.flac == nullptr) return NotEnoughMemory;
  FlacRun run;
  run.header = FlacHeader;
  for (const std::size_t at : {std::size_t{8}, std::size_t{10}}) {
    run.header[at] = static_cast<unsigned char>(block >> 8);
    run.header[at + 1] = static_cast<unsigned char>(block);
  }
  run.in = in;
  run.in_size = in_size;
  run.out = out;
  run.samples = out_size / 4;
  run.big_endian = big_endian;
  if (FLAC__stream_decoder_init_stream(codecs.flac, FlacRead, nullptr, FlacTell, nullptr, nullptr,
                                       FlacWrite, nullptr, FlacError,
                                       &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return NotEnoughMemory;
  }
  // Each step takes a frame or the end; the input bounds the steps as the output does.
  for (std::size_t step = 0; run.given < run.samples && !run.failed && step <= run.samples + 4;
       ++step) {
    if (FLAC__stream_decoder_process_single(codecs.flac) == 0 ||
        FLAC__stream_decoder_get_state(codecs.flac) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      break;
    }
  }
  FLAC__uint64 position = 0;
  const bool placed = FLAC__stream_decoder_get_decode_position(codecs.flac, &position) != 0;
  FLAC__stream_decoder_finish(codecs.flac);
  if (run.failed || run.given != run.samples || !placed || position < FlacHeaderSize ||
      position - FlacHeaderSize > in_size) {
    return DataError;
  }
  used = static_cast<std::size_t>(position - FlacHeaderSize);
  return 0;
}

#endif

// chdman's FLAC block for `bytes` of samples: a quarter of them, halved down to at most `most`.
[[maybe_unused]] std::uint32_t FlacBlock(std::size_t bytes, std::size_t most) {
  std::size_t block = bytes / 4;
  while (block > most) block /= 2;
  return static_cast<std::uint32_t>(block);
}

int UnflacHunk(ChdCodecs& codecs, const unsigned char* in, std::size_t in_size, unsigned char* out,
               std::size_t out_size) {
#ifdef ZOZIRI_CHD_FLAC
  // The first byte says the samples' order: 'L'ittle or 'B'ig endian.
  if (in_size < 1 || (in[0] != 'L' && in[0] != 'B') || out_size % 4 != 0) return DataError;
  std::size_t used = 0;
  return Unflac(codecs, in + 1, in_size - 1, out, out_size, FlacBlock(out_size, 2048), in[0] == 'B',
                used);
#else
  static_cast<void>(codecs), static_cast<void>(in), static_cast<void>(in_size);
  static_cast<void>(out), static_cast<void>(out_size);
  return AccessDenied;
#endif
}

// The ECC of a mode 1 sector (ECMA-130 annex A): P over its 86 columns, then Q over its 52
// diagonals, each a Reed-Solomon pair in GF(2^8) from byte 12 on.
struct Gf {
  std::array<unsigned char, 256> forward{};   // times x
  std::array<unsigned char, 256> backward{};  // the inverse of (times x + 1)
};
constexpr Gf MakeGf() {
  Gf gf;
  for (unsigned k = 0; k < 256; ++k) {
    const unsigned times = (k << 1) ^ ((k & 0x80) != 0 ? 0x11D : 0);
    gf.forward[k] = static_cast<unsigned char>(times);
    gf.backward[k ^ times] = static_cast<unsigned char>(k);
  }
  return gf;
}
constexpr Gf Field = MakeGf();

void EccBlock(const unsigned char* source, std::size_t major_count, std::size_t minor_count,
              std::size_t major_step, std::size_t minor_step, unsigned char* parity) {
  const std::size_t size = major_count * minor_count;
  for (std::size_t major = 0; major < major_count; ++major) {
    std::size_t index = (major >> 1) * major_step + (major & 1);
    unsigned char a = 0;
    unsigned char b = 0;
    for (std::size_t minor = 0; minor < minor_count; ++minor) {
      const unsigned char byte = source[index];
      index += minor_step;
      if (index >= size) index -= size;
      a = Field.forward[a ^ byte];
      b ^= byte;
    }
    a = Field.backward[Field.forward[a] ^ b];
    parity[major] = a;
    parity[major + major_count] = a ^ b;
  }
}

void RebuildSector(unsigned char* sector) {
  std::memcpy(sector, Sync.data(), Sync.size());
  EccBlock(sector + 12, 86, 24, 2, 86, sector + 0x81C);
  EccBlock(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
}

// A CD hunk: per frame a bit saying its sync and ECC were dropped, the sector data's compressed
// length, the sector data, the subcode.
int UnpackCd(ChdCodecs& codecs, std::uint32_t code, const unsigned char* in, std::size_t in_size,
             unsigned char* out, std::size_t out_size) {
  if (out_size % FrameBytes != 0) return DataError;
  const std::size_t frames = out_size / FrameBytes;
  if (codecs.frames_size < out_size) {
    codecs.frames.reset(new (std::nothrow) unsigned char[out_size]);
    codecs.frames_size = codecs.frames != nullptr ? out_size : 0;
    if (codecs.frames == nullptr) return NotEnoughMemory;
  }
  unsigned char* sectors = codecs.frames.get();
  unsigned char* subcode = sectors + frames * SectorBytes;
  const unsigned char* flags = in;
  std::size_t header = 0;
  if (code == CdFlac) {
#ifdef ZOZIRI_CHD_FLAC
    std::size_t used = 0;
    if (const int error = Unflac(codecs, in, in_size, sectors, frames * SectorBytes,
                                 FlacBlock(frames * SectorBytes, SectorBytes), true, used)) {
      return error;
    }
    if (const int error =
            Inflate(codecs, in + used, in_size - used, subcode, frames * SubcodeBytes)) {
      return error;
    }
    flags = nullptr;
#else
    return AccessDenied;
#endif
  } else {
    const std::size_t flag_bytes = (frames + 7) / 8;
    const std::size_t length_bytes = out_size < 65536 ? 2 : 3;
    header = flag_bytes + length_bytes;
    if (in_size < header) return DataError;
    std::size_t base = 0;
    for (std::size_t k = 0; k < length_bytes; ++k) base = base << 8 | in[flag_bytes + k];
    if (base > in_size - header) return DataError;
    const unsigned char* rest = in + header + base;
    const std::size_t rest_size = in_size - header - base;
    int error = 0;
    if (code == CdZlib) error = Inflate(codecs, in + header, base, sectors, frames * SectorBytes);
    if (code == CdLzma) error = Unlzma(codecs, in + header, base, sectors, frames * SectorBytes);
    if (code == CdZstd) error = Unzstd(codecs, in + header, base, sectors, frames * SectorBytes);
    if (error != 0) return error;
    error = code == CdZstd ? Unzstd(codecs, rest, rest_size, subcode, frames * SubcodeBytes)
                           : Inflate(codecs, rest, rest_size, subcode, frames * SubcodeBytes);
    if (error != 0) return error;
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    unsigned char* at = out + frame * FrameBytes;
    std::memcpy(at, sectors + frame * SectorBytes, SectorBytes);
    std::memcpy(at + SectorBytes, subcode + frame * SubcodeBytes, SubcodeBytes);
    if (flags != nullptr && (flags[frame / 8] & (1U << (frame % 8))) != 0) RebuildSector(at);
  }
  return 0;
}

}  // namespace

#ifdef ZOZIRI_CHD_LZMA
constexpr bool HaveLzma = true;
#else
constexpr bool HaveLzma = false;
#endif
#ifdef ZOZIRI_CHD_FLAC
constexpr bool HaveFlac = true;
#else
constexpr bool HaveFlac = false;
#endif
#ifdef ZOZIRI_CHD_ZSTD
constexpr bool HaveZstd = true;
#else
constexpr bool HaveZstd = false;
#endif

bool ChdCodecKnown(std::uint32_t code) {
  if (code == Lzma || code == CdLzma) return HaveLzma;
  if (code == Flac || code == CdFlac) return HaveFlac;
  if (code == Zstd || code == CdZstd) return HaveZstd;
  return code == Zlib || code == Huff || code == CdZlib;
}

int DecodeChdHunk(ChdCodecs& codecs, std::uint32_t code, const unsigned char* in,
                  std::size_t in_size, unsigned char* out, std::size_t out_size) {
  switch (code) {
    case Zlib:
      return Inflate(codecs, in, in_size, out, out_size);
    case Lzma:
      return Unlzma(codecs, in, in_size, out, out_size);
    case Huff:
      return Unhuff(codecs, in, in_size, out, out_size);
    case Flac:
      return UnflacHunk(codecs, in, in_size, out, out_size);
    case Zstd:
      return Unzstd(codecs, in, in_size, out, out_size);
    case CdZlib:
    case CdLzma:
    case CdFlac:
    case CdZstd:
      if (!ChdCodecKnown(code)) return AccessDenied;
      return UnpackCd(codecs, code, in, in_size, out, out_size);
    default:
      return AccessDenied;
  }
}

}  // namespace platform::containers
