// Every engine this machine can run, against the byte-wise loop that defines the register.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <random>
#include <vector>

#include "checker/crc32.h"
#include "checker/crc32_engines.h"
#include "checker/crc32_math.h"

namespace {

using checker::AdvanceCrc32Bytewise;

struct Slice8Engine {
  static bool Usable() { return true; }
  static std::uint32_t Advance(std::uint32_t r, const unsigned char* b, std::size_t n) {
    return checker::AdvanceCrc32Slice8(r, b, n);
  }
};

// What the integrity check calls: the engine the CPU was given, in 16-bit counts.
struct DispatchedEngine {
  static bool Usable() { return true; }
  static std::uint32_t Advance(std::uint32_t r, const unsigned char* b, std::size_t n) {
    for (; n > 0xFFFF; n -= 0xFFFF, b += 0xFFFF) r = checker::AdvanceCrc32(r, b, 0xFFFF);
    return checker::AdvanceCrc32(r, b, static_cast<std::uint16_t>(n));
  }
};

#if defined(__x86_64__)
struct PclmulEngine {
  static bool Usable() { return checker::CanUsePclmul(); }
  static std::uint32_t Advance(std::uint32_t r, const unsigned char* b, std::size_t n) {
    return checker::AdvanceCrc32Pclmul(r, b, n);
  }
};
struct VpclmulEngine {
  static bool Usable() { return checker::CanUseVpclmul(); }
  static std::uint32_t Advance(std::uint32_t r, const unsigned char* b, std::size_t n) {
    return checker::AdvanceCrc32Vpclmul(r, b, n);
  }
};
#endif

#if defined(__aarch64__)
struct Arm64Engine {
  static bool Usable() { return checker::CanUseArm64Crc32(); }
  static std::uint32_t Advance(std::uint32_t r, const unsigned char* b, std::size_t n) {
    return checker::AdvanceCrc32Arm64(r, b, n);
  }
};
#endif

// Bytes that end exactly where an unreadable page begins, so that an engine reading past the
// end faults instead of passing.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) : size_(size) {
#if defined(_WIN32)
    constexpr std::size_t page = 4096;
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    mapped_ = (size + page - 1) / page * page + page;
#if defined(_WIN32)
    base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, mapped_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + mapped_ - page, page, PAGE_NOACCESS, &old);
#else
    void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<unsigned char*>(map);
    mprotect(base_ + mapped_ - page, page, PROT_NONE);
#endif
    data_ = base_ + mapped_ - page - size;
    std::mt19937 random(static_cast<unsigned>(size));
    for (std::size_t k = 0; k < size; ++k) data_[k] = static_cast<unsigned char>(random());
  }
#if defined(_WIN32)
  ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
  ~GuardedBytes() { munmap(base_, mapped_); }
#endif
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t mapped_;
  unsigned char* base_;
  unsigned char* data_;
};

template <typename Engine>
class Crc32EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Engine::Usable()) GTEST_SKIP() << "this CPU cannot run the engine";
  }
};

TYPED_TEST_SUITE_P(Crc32EngineTest);

TYPED_TEST_P(Crc32EngineTest, MatchesTheByteWiseLoopAtEveryLengthAndAlignment) {
  constexpr std::size_t Longest =
      3200;  // past every engine's threshold: 3072 bytes for three ARM chains
  const GuardedBytes bytes(Longest + 16);
  for (std::size_t align = 0; align < 16; align += 5) {
    for (std::size_t length = 0; length <= Longest; ++length) {
      const unsigned char* start = bytes.data() + bytes.size() - length - align;
      const std::uint32_t reg = 0xFFFFFFFF ^ static_cast<std::uint32_t>(length * 2654435761U);
      ASSERT_EQ(TypeParam::Advance(reg, start, length), AdvanceCrc32Bytewise(reg, start, length))
          << "length " << length << " ending " << align << " bytes before the guard page";
    }
  }
}

TYPED_TEST_P(Crc32EngineTest, RandomSplitsGiveTheRegisterOfOnePass) {
  const GuardedBytes bytes(200000);
  const std::uint32_t whole = AdvanceCrc32Bytewise(0xFFFFFFFF, bytes.data(), bytes.size());
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    std::uint32_t reg = 0xFFFFFFFF;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t step = std::min<std::size_t>(bytes.size() - at, random() % 70000);
      reg = TypeParam::Advance(reg, bytes.data() + at, step);
      at += step;
    }
    ASSERT_EQ(reg, whole) << "round " << round;
  }
}

TYPED_TEST_P(Crc32EngineTest, MatchesOnLargeBuffers) {
  for (const std::size_t size : {65535U, 65536U, 1U << 20, (1U << 20) + 77}) {
    const GuardedBytes bytes(size);
    for (const std::uint32_t reg : {0xFFFFFFFFU, 0U, 0x12345678U}) {
      EXPECT_EQ(TypeParam::Advance(reg, bytes.data(), size),
                AdvanceCrc32Bytewise(reg, bytes.data(), size))
          << size;
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(Crc32EngineTest, MatchesTheByteWiseLoopAtEveryLengthAndAlignment,
                            RandomSplitsGiveTheRegisterOfOnePass, MatchesOnLargeBuffers);

using Engines = ::testing::Types<Slice8Engine, DispatchedEngine
#if defined(__x86_64__)
                                 ,
                                 PclmulEngine, VpclmulEngine
#endif
#if defined(__aarch64__)
                                 ,
                                 Arm64Engine
#endif
                                 >;
INSTANTIATE_TYPED_TEST_SUITE_P(All, Crc32EngineTest, Engines);

// The fast engines' constants rest on this arithmetic. The literal values were worked out apart
// from it, by carry-less arithmetic modulo G in the ordinary bit order, then reflected.
TEST(Crc32Math, PowersOfXModG) {
  EXPECT_EQ(checker::XPowModG(31), 1U);  // x^31 is the register's bit 0
  EXPECT_EQ(checker::XPowModG(32), 0xEDB88320U);
  EXPECT_EQ(checker::XPowModG(95), 0xCCAA009EU);
  EXPECT_EQ(checker::XPowModG(159), 0xAE689191U);
  EXPECT_EQ(checker::XPowModG(8192), 0x6427800EU);
  // A message of one set bit followed by 31 zero bits leaves x^63 mod G in the register.
  const unsigned char first_bit[4] = {0x01, 0, 0, 0};
  EXPECT_EQ(AdvanceCrc32Bytewise(0, first_bit, 4), 0xB8BC6765U);
  EXPECT_EQ(checker::XPowModG(63), 0xB8BC6765U);
}

TEST(Crc32Math, ProductsModG) {
  EXPECT_EQ(checker::MulModG(0x12345678, 0x9ABCDEF0), 0xAA4F5316U);
  EXPECT_EQ(checker::MulModG(0xFFFFFFFF, 0xFFFFFFFF), 0x3E7895E8U);
  EXPECT_EQ(checker::MulModG(0xDEADBEEF, 0x80000000), 0xDEADBEEFU);  // times 1
  for (unsigned a = 0; a < 300; a += 37) {
    for (unsigned b = 0; b < 300; b += 41) {
      EXPECT_EQ(checker::MulModG(checker::XPowModG(a), checker::XPowModG(b)),
                checker::XPowModG(a + b));
    }
  }
}

// Multiplying by x^(8n) is what n zero bytes do to the register.
TEST(Crc32Math, TablesMultiplyAsZeroBytesDo) {
  constexpr std::size_t Zeros = 1000;
  constexpr auto tables = checker::MakeMultiplyTables(checker::XPowModG(8 * Zeros));
  const std::vector<unsigned char> zeros(Zeros, 0);
  for (const std::uint32_t reg : {0x00000001U, 0x80000000U, 0xFFFFFFFFU, 0x12345678U}) {
    EXPECT_EQ(checker::MultiplyByTables(tables, reg),
              AdvanceCrc32Bytewise(reg, zeros.data(), Zeros))
        << std::hex << reg;
  }
}

}  // namespace
