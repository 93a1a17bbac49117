#include "scan/stamp_text.h"

#include <array>
#include <cstdio>
#include <utility>

namespace scan {

namespace {

// The packed layout: time word low (seconds / 2 in bits 0-4, minute 5-10, hour 11-15), date
// word high (day 16-20, month 21-24, years since 1980 25-31).
struct DosFields {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second_pairs;
};

constexpr DosFields Unpack(std::uint32_t stamp) {
  return {1980 + static_cast<int>(stamp >> 25), static_cast<int>(stamp >> 21 & 15U),
          static_cast<int>(stamp >> 16 & 31U),  static_cast<int>(stamp >> 11 & 31U),
          static_cast<int>(stamp >> 5 & 63U),   static_cast<int>(stamp & 31U)};
}

constexpr bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int DaysIn(int year, int month) {
  constexpr std::array<int, 12> Days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[static_cast<std::size_t>(month - 1)];
}

std::string Field(const char* format, int a, int b = 0) {
  std::array<char, 48> text{};
  const int length = std::snprintf(text.data(), text.size(), format, a, b);
  return {text.data(), static_cast<std::size_t>(length)};
}

// `value` in `count` decimal digits from `at` on; it has no more.
void PutDigits(std::string& text, std::size_t at, int value, std::size_t count) {
  for (std::size_t k = count; k-- > 0;) {
    text[at + k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

StampReading ReadStamp(std::uint32_t stamp) {
  const DosFields at = Unpack(stamp);
  if (at.month < 1 || at.month > 12) return {false, Field("month %d", at.month)};
  if (at.day < 1) return {false, Field("day %d", at.day)};
  if (at.day > DaysIn(at.year, at.month)) {
    return {false, Field("day %d of a month of %d", at.day, DaysIn(at.year, at.month))};
  }
  if (at.hour > 23) return {false, Field("hour %d", at.hour)};
  if (at.minute > 59) return {false, Field("minute %d", at.minute)};
  if (at.second_pairs > 29) return {false, Field("seconds %d", at.second_pairs * 2)};
  std::string text;
  AddDate(text, stamp);
  return {true, std::move(text)};
}

bool StampIsDate(std::uint32_t stamp) {
  const DosFields at = Unpack(stamp);
  return at.month >= 1 && at.month <= 12 && at.day >= 1 && at.day <= DaysIn(at.year, at.month) &&
         at.hour <= 23 && at.minute <= 59 && at.second_pairs <= 29;
}

void AddDate(std::string& text, std::uint32_t stamp) {
  // Put digit by digit: a scan writes a line with its date for each file not protected, and
  // snprintf's parsing of the format cost more than the rest of the line.
  const DosFields at = Unpack(stamp);
  const std::size_t start = text.size();
  text += "0000-00-00 00:00:00";
  PutDigits(text, start, at.year, 4);
  PutDigits(text, start + 5, at.month, 2);
  PutDigits(text, start + 8, at.day, 2);
  PutDigits(text, start + 11, at.hour, 2);
  PutDigits(text, start + 14, at.minute, 2);
  PutDigits(text, start + 17, at.second_pairs * 2, 2);
}

}  // namespace scan
