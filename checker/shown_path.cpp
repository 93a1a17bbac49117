#include "checker/shown_path.h"

#include "checker/utf8.h"

namespace checker {

namespace {

constexpr bool IsControl(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

}  // namespace

bool IsLayoutControl(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

std::string ShownPath(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t length = Utf8Length(path, at);
    if (length <= 1) {  // ASCII, or a byte of no well-formed sequence
      const auto byte = static_cast<unsigned char>(path[at]);
      shown += IsControl(byte) ? '?' : path[at];
      ++at;
      continue;
    }
    const bool c1 =
        length == 2 && path[at] == '\xC2' && static_cast<unsigned char>(path[at + 1]) < 0xA0;
    if (c1 || IsLayoutControl(Utf8CodePoint(path, at, length))) {
      shown += '?';
    } else {
      shown.append(path.substr(at, length));
    }
    at += length;
  }
  return shown;
}

}  // namespace checker
