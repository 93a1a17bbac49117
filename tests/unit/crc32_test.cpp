#include "checker/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

// A few entries besides those the header pins, and the whole table through zlib's CRC-32: its
// 1024 bytes, little-endian, give 0x6FCF9E13 there.
TEST(Crc32Table, HoldsTheIeeeTable) {
  EXPECT_EQ(checker::Crc32Table[2], 0xEE0E612CU);
  EXPECT_EQ(checker::Crc32Table[3], 0x990951BAU);
  EXPECT_EQ(checker::Crc32Table[37], 0x4B04D447U);
  EXPECT_EQ(checker::Crc32Table[200], 0x95BF4A82U);
  std::vector<unsigned char> bytes;
  for (const std::uint32_t entry : checker::Crc32Table) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<unsigned char>(entry >> shift));
  }
  EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), 0x6FCF9E13U);
}

TEST(AdvanceCrc32, GivesTheCheckValueWithoutFinalComplement) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
  EXPECT_EQ(checker::AdvanceCrc32(0xFFFFFFFF, bytes, 9), 0x340BC6D9U);
  EXPECT_EQ(checker::AdvanceCrc32(0x12345678, bytes, 0), 0x12345678U);
}

TEST(AdvanceCrc32, IsTheComplementOfTheCommonCrc32) {
  for (const std::size_t size : {1U, 7U, 64U, 1000U, 65535U}) {
    const auto bytes = RandomBytes(size, static_cast<unsigned>(size));
    const auto common = static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(size)));
    EXPECT_EQ(Advance(0xFFFFFFFF, bytes, 0, size), ~common) << size;
  }
}

TEST(AdvanceCrc32, AnySplitGivesTheSameRegister) {
  const auto bytes = RandomBytes(1031, 7);
  const std::uint32_t whole = Advance(0xFFFFFFFF, bytes, 0, bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::uint32_t head = Advance(0xFFFFFFFF, bytes, 0, cut);
    ASSERT_EQ(Advance(head, bytes, cut, bytes.size() - cut), whole) << cut;
  }
}

}  // namespace
