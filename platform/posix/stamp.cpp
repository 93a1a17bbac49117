#include "platform/posix/posix.h"

namespace platform::posix {

std::uint32_t PackDosStamp(const std::tm& local) {
  // The year field has 7 bits; wrapping, not clamping, is what DOS emulators and mtools do with
  // host files outside its range, so the same file gives the same stamp everywhere.
  const int years = ((local.tm_year + 1900 - 1980) % 128 + 128) % 128;
  const auto time_word =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const auto date_word =
      static_cast<std::uint32_t>((years << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return (date_word << 16) | time_word;
}

}  // namespace platform::posix
