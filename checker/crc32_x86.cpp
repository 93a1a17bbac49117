// CRC-32 by folding with carry-less multiplication (PCLMULQDQ, and VPCLMULQDQ on 256-bit
// vectors), for x86-64.
//
// The register after a message M is M(x) * x^32 mod G(x), once the preset register has been
// added into the message's first four bytes. That remainder is linear in M, and a part of M
// that lies D bits before the end counts as itself times x^D. So a 128-bit chunk V, D bits ahead
// of a later chunk W, can be replaced by any value congruent to V(x) * x^D mod G added into W:
// the message shrinks by a chunk and its remainder stays the same. That is a fold.
//
// Reflected, the first byte's lowest bit is the highest power, so V's low 64 bits L come first:
//   V(x) * x^D = L(x) * x^(D+64) + H(x) * x^D,
// and both products are 64-by-32-bit carry-less multiplications whose 95-bit results fit in
// 128 bits: no reduction is needed until the very end. Two reflection details fix the
// exponents stored: PCLMULQDQ on reflected operands yields the product times x (its bit 127 is
// always 0), and a 32-bit reflected constant in the low half of a 64-bit lane stands for itself
// times x^32. So the multiplier for x^e is stored as x^(e-33) mod G.
//
// Many accumulators fold independently, each across the span of all of them, so that the
// multiplier's latency is hidden behind the others' work; at the end they fold into one, which
// is reduced to the register by running its 16 bytes through the slicing engine, and the last
// few bytes go the same way.
#include <cpuid.h>
#include <immintrin.h>

#include "checker/crc32_engines.h"
#include "checker/crc32_math.h"

namespace checker {

namespace {

struct FoldMultipliers {
  std::uint64_t low;   // for the lane's first 64 bits: x^(D+64)
  std::uint64_t high;  // for its last 64 bits: x^D
};

constexpr FoldMultipliers FoldAcross(unsigned bits) {
  return {XPowModG(bits + 64 - 33), XPowModG(bits - 33)};
}

// The fold distances used below, in bits.
constexpr FoldMultipliers Across128 = FoldAcross(128);    // one 16-byte lane to the next
constexpr FoldMultipliers Across256 = FoldAcross(256);    // one 32-byte vector to the next
constexpr FoldMultipliers Across1024 = FoldAcross(1024);  // 8 lanes of 16 bytes
constexpr FoldMultipliers Across2048 = FoldAcross(2048);  // 8 vectors of 32 bytes

// The same multipliers worked out apart from this code, by carry-less arithmetic modulo G in the
// ordinary bit order, then reflected; the 128-bit pair is also the one other folding engines
// publish as x^159 and x^95 mod G.
static_assert(Across128.low == 0xAE689191 && Across128.high == 0xCCAA009E);
static_assert(Across256.low == 0xF1DA05AA && Across256.high == 0x81256527);
static_assert(Across1024.low == 0x33FFF533 && Across1024.high == 0x910EEEC1);
static_assert(Across2048.low == 0xCE3371CB && Across2048.high == 0xE95C1271);

// Independent accumulators: enough to cover the multiplier's latency.
constexpr std::size_t Lanes = 8;

// Below these lengths the folding set-up costs more than it saves.
constexpr std::size_t PclmulMinimum = 2 * Lanes * 16;
constexpr std::size_t VpclmulMinimum = 2 * Lanes * 32;

[[gnu::target("pclmul")]] inline __m128i Multipliers128(FoldMultipliers k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

[[gnu::target("pclmul")]] inline __m128i Fold128(__m128i lane, __m128i k, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i last = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, last), next);
}

[[gnu::target("pclmul")]] inline __m128i Load128(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The register of a message whose remaining, unreduced part is `lane` followed by `rest`.
[[gnu::target("pclmul")]] inline std::uint32_t Finish(__m128i lane, const unsigned char* rest,
                                                      std::size_t count) {
  unsigned char bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), lane);
  return AdvanceCrc32Slice8(AdvanceCrc32Slice8(0, bytes, sizeof bytes), rest, count);
}

// 16-byte lanes from `bytes` onward folded into `lane` until fewer than 16 bytes are left.
[[gnu::target("pclmul")]] inline std::uint32_t FinishLanes(__m128i lane, const unsigned char* bytes,
                                                           std::size_t count) {
  const __m128i k128 = Multipliers128(Across128);
  for (; count >= 16; count -= 16, bytes += 16) lane = Fold128(lane, k128, Load128(bytes));
  return Finish(lane, bytes, count);
}

void Cpuid(unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  __get_cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2], &regs[3]);
}

constexpr unsigned Leaf1EcxPclmul = 1U << 1;
constexpr unsigned Leaf1EcxOsxsave = 1U << 27;
constexpr unsigned Leaf1EcxAvx = 1U << 28;
constexpr unsigned Leaf7EbxAvx2 = 1U << 5;
constexpr unsigned Leaf7EcxVpclmul = 1U << 10;
constexpr unsigned XcrSseAndAvxState = 0x6;  // XMM and YMM registers saved by the OS

// The CPU's word alone is not enough for 256-bit registers: the OS must also save their upper
// halves on a context switch, which XCR0 tells.
bool OsSavesYmm() {
  unsigned eax = 0;
  unsigned edx = 0;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (eax & XcrSseAndAvxState) == XcrSseAndAvxState;
}

}  // namespace

bool CanUsePclmul() {
  unsigned leaf1[4];
  Cpuid(1, 0, leaf1);
  return (leaf1[2] & Leaf1EcxPclmul) != 0;
}

bool CanUseVpclmul() {
  unsigned leaf0[4];
  Cpuid(0, 0, leaf0);
  if (leaf0[0] < 7 || !CanUsePclmul()) return false;
  unsigned leaf1[4];
  unsigned leaf7[4];
  Cpuid(1, 0, leaf1);
  Cpuid(7, 0, leaf7);
  const unsigned need1 = Leaf1EcxOsxsave | Leaf1EcxAvx;
  return (leaf1[2] & need1) == need1 && OsSavesYmm() && (leaf7[1] & Leaf7EbxAvx2) != 0 &&
         (leaf7[2] & Leaf7EcxVpclmul) != 0;
}

[[gnu::target("pclmul")]] std::uint32_t AdvanceCrc32Pclmul(std::uint32_t reg,
                                                           const unsigned char* bytes,
                                                           std::size_t count) {
  if (count < PclmulMinimum) return AdvanceCrc32Slice8(reg, bytes, count);
  constexpr std::size_t Span = Lanes * 16;
  __m128i lanes[Lanes];
  for (std::size_t k = 0; k < Lanes; ++k) lanes[k] = Load128(bytes + 16 * k);
  lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  bytes += Span;
  count -= Span;

  const __m128i k1024 = Multipliers128(Across1024);
  for (; count >= Span; count -= Span, bytes += Span) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < Lanes; ++k)
      lanes[k] = Fold128(lanes[k], k1024, Load128(bytes + 16 * k));
  }
  const __m128i k128 = Multipliers128(Across128);
  __m128i lane = lanes[0];
  for (std::size_t k = 1; k < Lanes; ++k) lane = Fold128(lane, k128, lanes[k]);
  return FinishLanes(lane, bytes, count);
}

namespace {

[[gnu::target("avx2,vpclmulqdq")]] inline __m256i Multipliers256(FoldMultipliers k) {
  const auto low = static_cast<long long>(k.low);
  const auto high = static_cast<long long>(k.high);
  return _mm256_set_epi64x(high, low, high, low);
}

[[gnu::target("avx2,vpclmulqdq")]] inline __m256i Fold256(__m256i vector, __m256i k, __m256i next) {
  const __m256i first = _mm256_clmulepi64_epi128(vector, k, 0x00);
  const __m256i last = _mm256_clmulepi64_epi128(vector, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(first, last), next);
}

[[gnu::target("avx2,vpclmulqdq")]] inline __m256i Load256(const unsigned char* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

}  // namespace

// The same shape as AdvanceCrc32Pclmul on twice the width. It stays a second function because
// GCC 12 and clang 14 will not instantiate one template under two target attributes; a third,
// 512-bit width would make it worth one body included once per width, with the vector type and
// its operations defined before each inclusion.
[[gnu::target("avx2,vpclmulqdq,pclmul")]] std::uint32_t AdvanceCrc32Vpclmul(
    std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  if (count < VpclmulMinimum) return AdvanceCrc32Pclmul(reg, bytes, count);
  constexpr std::size_t Span = Lanes * 32;
  __m256i vectors[Lanes];
  for (std::size_t k = 0; k < Lanes; ++k) vectors[k] = Load256(bytes + 32 * k);
  vectors[0] = _mm256_xor_si256(vectors[0],
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  bytes += Span;
  count -= Span;

  const __m256i k2048 = Multipliers256(Across2048);
  for (; count >= Span; count -= Span, bytes += Span) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < Lanes; ++k)
      vectors[k] = Fold256(vectors[k], k2048, Load256(bytes + 32 * k));
  }
  const __m256i k256 = Multipliers256(Across256);
  __m256i vector = vectors[0];
  for (std::size_t k = 1; k < Lanes; ++k) vector = Fold256(vector, k256, vectors[k]);
  for (; count >= 32; count -= 32, bytes += 32) vector = Fold256(vector, k256, Load256(bytes));

  // The vector's first lane folds into its second; what is left is 128-bit work.
  const __m128i lane = Fold128(_mm256_castsi256_si128(vector), Multipliers128(Across128),
                               _mm256_extracti128_si256(vector, 1));
  return FinishLanes(lane, bytes, count);
}

}  // namespace checker
