#include "checker/crc32.h"

#include <gtest/gtest.h>
#if defined(ZOZIRI_HAVE_ZLIB)
#include <zlib.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

std::uint32_t Advance(std::uint32_t reg, const std::vector<unsigned char>& bytes, std::size_t from,
                      std::size_t count) {
  return checker::AdvanceCrc32(reg, bytes.data() + from, static_cast<std::uint16_t>(count));
}

TEST(Crc32Table, HoldsTheIeeeTable) {
  EXPECT_EQ(checker::Crc32Table[0], 0U);
  EXPECT_EQ(checker::Crc32Table[1], 0x77073096U);
  EXPECT_EQ(checker::Crc32Table[128], 0xEDB88320U);
  EXPECT_EQ(checker::Crc32Table[255], 0x2D02EF8DU);
  // Every entry is its index carried bit by bit through eight steps.
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t reg = n;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320U : 0U);
    EXPECT_EQ(checker::Crc32Table[n], reg) << n;
  }
}

TEST(AdvanceCrc32, GivesTheCheckValueWithoutFinalComplement) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
  EXPECT_EQ(checker::AdvanceCrc32(0xFFFFFFFF, bytes, 9), 0x340BC6D9U);
  EXPECT_EQ(checker::AdvanceCrc32(0x12345678, bytes, 0), 0x12345678U);
}

#if defined(ZOZIRI_HAVE_ZLIB)
TEST(AdvanceCrc32, IsTheComplementOfTheCommonCrc32) {
  for (const std::size_t size : {1U, 7U, 64U, 1000U, 65535U}) {
    const auto bytes = RandomBytes(size, static_cast<unsigned>(size));
    const auto common = static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(size)));
    EXPECT_EQ(Advance(0xFFFFFFFF, bytes, 0, size), ~common) << size;
  }
}
#endif

TEST(AdvanceCrc32, AnySplitGivesTheSameRegister) {
  const auto bytes = RandomBytes(1031, 7);
  const std::uint32_t whole = Advance(0xFFFFFFFF, bytes, 0, bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::uint32_t head = Advance(0xFFFFFFFF, bytes, 0, cut);
    ASSERT_EQ(Advance(head, bytes, cut, bytes.size() - cut), whole) << cut;
  }
}

}  // namespace
