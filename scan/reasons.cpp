#include "scan/reasons.h"

#include <string_view>
#include <utility>

#include "platform/dos_codes.h"

namespace scan {

namespace {

constexpr std::pair<int, std::string_view> Words[] = {
    {platform::FileNotFound, "not found"},
    {platform::PathNotFound, "not found"},
    {platform::TooManyOpenFiles, "too many open files"},
    {platform::AccessDenied, "access denied"},
    {platform::NotEnoughMemory, "out of memory"},
    {platform::ReadPastEnd, "read short"},
    {platform::DriveNotReady, "drive not ready"},
    {platform::DataError, "data corrupt"},
    {platform::NamesFileElsewhere, "names a file outside its own folder"},
    {platform::ParentDiffers, "its parent differs from the one it was made over"},
    {platform::ChainTooLong, "more than 16 files of parents or backing files"},
    {platform::NoDecoderBuiltIn, "cannot be decoded: zstd compression, not in this build"},
};

}  // namespace

std::string ReasonFor(int code, Origin origin) {
  if (code == platform::AccessDenied && origin == Origin::Member) return "cannot be decoded";
  for (const auto& [known, words] : Words) {
    if (known == code) return std::string(words);
  }
  return "read failed (code " + std::to_string(code) + ")";
}

std::string TooManyEntries(std::size_t most) {
  return "more than " + std::to_string(most) + " entries: the rest not checked";
}

}  // namespace scan
