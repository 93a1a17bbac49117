// A stamp read as the packed DOS date and time it may be: the date, or the field that is out
// of range and makes it none.
#pragma once

#include <cstdint>
#include <string>

namespace scan {

struct StampReading {
  bool is_date = false;
  std::string text;  // "YYYY-MM-DD HH:MM:SS", or the field out of range: "month 15"
};

StampReading ReadStamp(std::uint32_t stamp);
// Whether ReadStamp finds the stamp a date, with no text made.
bool StampIsDate(std::uint32_t stamp);
// Adds the text ReadStamp gives a stamp that is a date: "YYYY-MM-DD HH:MM:SS".
void AddDate(std::string& text, std::uint32_t stamp);

}  // namespace scan
