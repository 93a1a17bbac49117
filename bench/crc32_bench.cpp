// Engine throughput on 65535-byte blocks in memory, beside the peers' CRC-32 routines. The peers
// compute the common CRC-32 (with its complements); the work per byte is the same.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <random>

#include "checker/crc32.h"
#include "checker/crc32_engines.h"

namespace {

constexpr std::size_t Block = 65535;

// The block starts on a 64-byte boundary, as the program's buffer does, with room behind it to
// start it further on.
struct alignas(64) AlignedBytes {
  unsigned char bytes[Block + 64];
};

const AlignedBytes& Bytes() {
  static const AlignedBytes bytes = [] {
    AlignedBytes made{};
    std::mt19937 random(1);
    for (auto& byte : made.bytes) byte = static_cast<unsigned char>(random());
    return made;
  }();
  return bytes;
}

template <typename Fn>
void Run(benchmark::State& state, Fn advance, std::size_t offset = 0) {
  const unsigned char* bytes = Bytes().bytes + offset;
  std::uint32_t reg = 0xFFFFFFFF;
  for (auto _ : state) {
    reg = advance(reg, bytes, Block);
    benchmark::DoNotOptimize(reg);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Block));
}

void Bytewise(benchmark::State& state) { Run(state, checker::AdvanceCrc32Bytewise); }
void Slice8(benchmark::State& state) { Run(state, checker::AdvanceCrc32Slice8); }
void Pclmul(benchmark::State& state) {
  if (!checker::CanUsePclmul()) return state.SkipWithError("no PCLMULQDQ");
  Run(state, checker::AdvanceCrc32Pclmul);
}
void Vpclmul(benchmark::State& state) {
  if (!checker::CanUseVpclmul()) return state.SkipWithError("no VPCLMULQDQ");
  Run(state, checker::AdvanceCrc32Vpclmul);
}
// The same engine with the block starting `range(0)` bytes past a 64-byte boundary: at 16, half
// of its 32-byte loads straddle two cache lines, as they did from a 16-byte-aligned malloc.
void VpclmulAt(benchmark::State& state) {
  if (!checker::CanUseVpclmul()) return state.SkipWithError("no VPCLMULQDQ");
  Run(state, checker::AdvanceCrc32Vpclmul, static_cast<std::size_t>(state.range(0)));
}
void Dispatched(benchmark::State& state) {
  Run(state, [](std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
    return checker::AdvanceCrc32(reg, bytes, static_cast<std::uint16_t>(count));
  });
}
void Zlib(benchmark::State& state) {
  Run(state, [](std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
    return static_cast<std::uint32_t>(crc32(reg, bytes, static_cast<uInt>(count)));
  });
}
void Libdeflate(benchmark::State& state) {
  Run(state, [](std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
    return libdeflate_crc32(reg, bytes, count);
  });
}
void IsaL(benchmark::State& state) {
  Run(state, [](std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
    return crc32_gzip_refl(reg, bytes, count);
  });
}

BENCHMARK(Bytewise);
BENCHMARK(Slice8);
BENCHMARK(Pclmul);
BENCHMARK(Vpclmul);
BENCHMARK(VpclmulAt)->Arg(0)->Arg(16)->Arg(32);
BENCHMARK(Dispatched);
BENCHMARK(Zlib);
BENCHMARK(Libdeflate);
BENCHMARK(IsaL);

}  // namespace

BENCHMARK_MAIN();
