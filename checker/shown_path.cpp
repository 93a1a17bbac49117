#include "checker/shown_path.h"

namespace checker {

namespace {

constexpr bool IsControl(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte < 0xA0); }

// The length of the UTF-8 sequence that starts at `at`, or 0 when no valid one does. Only the
// C1 controls U+0080..U+009F matter here, but a sequence is taken whole so that one of its
// continuation bytes (0x80..0xBF) is never mistaken for a raw C1 byte.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0U) != 0x80U) return 0;
  }
  return length;
}

}  // namespace

std::string ShownPath(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t length = Utf8Length(path, at);
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(path[at]);
      shown += IsControl(byte) ? '?' : path[at];
      ++at;
      continue;
    }
    const bool c1 = length == 2 && path[at] == '\xC2' &&
                    static_cast<unsigned char>(path[at + 1]) < 0xA0;
    if (c1) {
      shown += '?';
    } else {
      shown.append(path.substr(at, length));
    }
    at += length;
  }
  return shown;
}

}  // namespace checker
