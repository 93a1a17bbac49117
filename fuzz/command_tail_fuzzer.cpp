// The split of the command tail against its properties.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command_tail.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  const auto arguments = platform::SplitCommandTail(tail);

  std::string joined;
  std::string kept;
  for (const auto& argument : arguments) {
    Require(!argument.empty());
    for (const char c : argument) Require(!IsSeparator(c));
    if (!joined.empty()) joined += ' ';
    joined += argument;
    kept += argument;
  }
  // Every byte but the separators survives, in order, and splitting again changes nothing.
  std::string expected;
  for (const char c : tail) {
    if (!IsSeparator(c)) expected += c;
  }
  Require(kept == expected);
  Require(platform::SplitCommandTail(joined) == arguments);
  return 0;
}
