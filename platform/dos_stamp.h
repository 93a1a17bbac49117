// The packed DOS date and time, made the same way on every system from a local date and time.
// Pure, so that each system below the shared services packs with it.
#pragma once

#include <cstdint>

namespace platform {

// Time word low, date word high; seconds are kept in two-second steps, the odd one dropped. The
// year field has 7 bits: a year outside 1980 to 2107 wraps modulo 128, not clamps, as DOS
// emulators and mtools do with host files, so the same file gives the same stamp everywhere.
constexpr std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute,
                                        int second) {
  const int years = ((year - 1980) % 128 + 128) % 128;
  const auto time_word = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  const auto date_word = static_cast<std::uint32_t>((years << 9) | (month << 5) | day);
  return (date_word << 16) | time_word;
}

}  // namespace platform
