#include "platform/dos_codes.h"
#include "platform/windows/win32.h"

namespace platform::windows {

namespace {
constexpr std::uint32_t FirstCritical = 19;  // ERROR_WRITE_PROTECT
constexpr std::uint32_t LastCritical = 31;   // ERROR_GEN_FAILURE
constexpr std::uint32_t LastDos = 255;
}  // namespace

int DosCodeForWindowsError(std::uint32_t code) {
  if (code >= FirstCritical && code <= LastCritical) {
    return CriticalBase + static_cast<int>(code - FirstCritical);
  }
  if (code >= 1 && code <= LastDos) return static_cast<int>(code);
  return GeneralFailure;
}

}  // namespace platform::windows
