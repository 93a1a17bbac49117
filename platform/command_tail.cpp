#include "platform/command_tail.h"

namespace platform {

namespace {
constexpr bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}
}  // namespace

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < tail.size()) {
    while (at < tail.size() && IsSeparator(tail[at])) ++at;
    const std::size_t start = at;
    while (at < tail.size() && !IsSeparator(tail[at])) ++at;
    if (at > start) arguments.emplace_back(tail.substr(start, at - start));
  }
  return arguments;
}

}  // namespace platform
