#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/posix/posix.h"

namespace {

// Sets TZ for one test and puts back what was there.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::uint32_t StampAt(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return platform::posix::PackDosStamp(local);
}

constexpr std::uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
         static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(PackDosStamp, UsesTheDosLayoutInUtc) {
  TimeZone zone("UTC0");
  EXPECT_EQ(StampAt(315532800), Stamp(1980, 1, 1, 0, 0, 0));  // the first DOS moment
  EXPECT_EQ(StampAt(315532800), 0x00210000U);
  EXPECT_EQ(StampAt(1000000001), Stamp(2001, 9, 9, 1, 46, 40));  // odd seconds are cut to even
  EXPECT_EQ(StampAt(4354819199), Stamp(2107, 12, 31, 23, 59, 58));
}

TEST(PackDosStamp, FollowsSummerTime) {
  TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(StampAt(1704067200), Stamp(2024, 1, 1, 1, 0, 0));   // winter: UTC+1
  EXPECT_EQ(StampAt(1719835200), Stamp(2024, 7, 1, 14, 0, 0));  // summer: UTC+2
}

TEST(PackDosStamp, WrapsYearsOutsideTheField) {
  TimeZone zone("UTC0");
  // 1970 is ten years before 1980 and 2108 one past 2107: both wrap modulo 128.
  EXPECT_EQ(StampAt(0) >> 25, 118U);
  EXPECT_EQ(StampAt(4354819200) >> 25, 0U);
}

}  // namespace
