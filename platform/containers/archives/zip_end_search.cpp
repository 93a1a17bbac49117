// Both engines step back SearchSpan places at a time and first ask only whether a "PK" starts
// at any of them: in bytes that hold no record, one place in 65536 does, so a step costs two
// compares of each byte and the four-byte check runs only on the rare steps that pass.
#include "platform/containers/archives/zip_end_search.h"

#include <cstdint>

#include "platform/containers/archives/zip_records.h"
#include "platform/containers/core/source.h"

// Not on Windows: GCC there does not align the stack for 256-bit values it spills.
#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define ZOZIRI_ZIP_SEARCH_AVX2 1
#endif

namespace platform::containers {

namespace {

constexpr std::size_t SearchSpan = 64;
static_assert(EndSignature == 0x06054B50, "the engines compare the bytes P K 5 6");

// The last signature among the places from `first` down to `last` (first >= last), looked at
// one by one.
bool LastSignatureAmong(const unsigned char* bytes, std::size_t first, std::size_t last,
                        std::size_t& at) {
  for (std::size_t place = first;; --place) {
    if (Le32(bytes + place) == EndSignature) {
      at = place;
      return true;
    }
    if (place == last) return false;
  }
}

// Whether "PK" starts at one of the SearchSpan places from `bytes` on. Written place by place
// without a branch, which the compiler turns into vector compares of whatever width the build
// targets.
bool MayHoldSignature(const unsigned char* bytes) {
  unsigned char any = 0;
  for (std::size_t k = 0; k < SearchSpan; ++k) {
    any |= static_cast<unsigned char>((bytes[k] == 'P') & (bytes[k + 1] == 'K'));
  }
  return any != 0;
}

}  // namespace

// A step reads its SearchSpan places' bytes and one more, all at or before `at` + 1; the last
// step's look at each place reads the four bytes from it on.
bool LastEndSignaturePortable(const unsigned char* bytes, std::size_t& at) {
  while (at + 1 >= SearchSpan) {
    const std::size_t first = at + 1 - SearchSpan;
    if (MayHoldSignature(bytes + first) && LastSignatureAmong(bytes, at, first, at)) return true;
    if (first == 0) return false;
    at = first - 1;
  }
  return LastSignatureAmong(bytes, at, 0, at);
}

#if defined(ZOZIRI_ZIP_SEARCH_AVX2)

bool CanSearchWithAvx2() { return __builtin_cpu_supports("avx2") != 0; }

namespace {

[[gnu::target("avx2")]] __m256i BytesAre(const unsigned char* bytes, char value) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                           _mm256_set1_epi8(value));
}

// Where "PK" starts among the 32 places from `bytes` on: a byte of ones at each.
[[gnu::target("avx2")]] __m256i PkAt(const unsigned char* bytes) {
  return _mm256_and_si256(BytesAre(bytes, 'P'), BytesAre(bytes + 1, 'K'));
}

// The places among the 32 from `bytes` on where the whole signature starts, a bit each.
[[gnu::target("avx2")]] std::uint64_t SignatureAt(const unsigned char* bytes) {
  const __m256i all = _mm256_and_si256(
      PkAt(bytes), _mm256_and_si256(BytesAre(bytes + 2, 5), BytesAre(bytes + 3, 6)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
}

}  // namespace

// Steps as the portable engine does, its 64 places two vectors of 32, and passes over two
// steps at a time where neither holds a "PK".
[[gnu::target("avx2")]] bool LastEndSignatureAvx2(const unsigned char* bytes, std::size_t& at) {
  static_assert(SearchSpan == 64, "a step is two vectors of 32 places");
  for (;;) {
    while (at + 1 >= 2 * SearchSpan) {
      const unsigned char* from = bytes + at + 1 - 2 * SearchSpan;
      const __m256i pk = _mm256_or_si256(_mm256_or_si256(PkAt(from), PkAt(from + 32)),
                                         _mm256_or_si256(PkAt(from + 64), PkAt(from + 96)));
      if (_mm256_testz_si256(pk, pk) == 0) break;
      if (at + 1 == 2 * SearchSpan) return false;
      at -= 2 * SearchSpan;
    }
    if (at + 1 < SearchSpan) break;
    const std::size_t first = at + 1 - SearchSpan;
    const __m256i pk = _mm256_or_si256(PkAt(bytes + first), PkAt(bytes + first + 32));
    if (_mm256_testz_si256(pk, pk) == 0) {
      const std::uint64_t found = SignatureAt(bytes + first) | SignatureAt(bytes + first + 32)
                                                                   << 32;
      if (found != 0) {
        at = first + 63 - static_cast<std::size_t>(__builtin_clzll(found));
        return true;
      }
    }
    if (first == 0) return false;
    at = first - 1;
  }
  return LastSignatureAmong(bytes, at, 0, at);
}

#else

bool CanSearchWithAvx2() { return false; }
bool LastEndSignatureAvx2(const unsigned char* bytes, std::size_t& at) {
  return LastEndSignaturePortable(bytes, at);
}

#endif

bool LastEndSignature(const unsigned char* bytes, std::size_t& at) {
  using Engine = bool (*)(const unsigned char*, std::size_t&);
  static const Engine engine =
      CanSearchWithAvx2() ? LastEndSignatureAvx2 : LastEndSignaturePortable;
  return engine(bytes, at);
}

}  // namespace platform::containers
