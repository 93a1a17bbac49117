#include "checker/shown_path.h"

namespace checker {

namespace {

constexpr bool IsControl(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does. Only
// the C1 controls U+0080..U+009F matter here, but a sequence is taken whole so that one of its
// continuation bytes (0x80..0xBF) is never mistaken for a raw C1 byte. Overlong forms are not
// well-formed: E0 82 81 would spell U+0081 to a lenient decoder, so its 0x82 and 0x81 count as
// raw bytes.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // below: overlong
    if (lead == 0xED) second_high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // below: overlong
    if (lead == 0xF4) second_high = 0x8F;  // above: past U+10FFFF
  }
  if (length == 0 || at + length > text.size()) return 0;
  if (byte(at + 1) < second_low || byte(at + 1) > second_high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(at + k) & 0xC0U) != 0x80U) return 0;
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
    const bool c1 =
        length == 2 && path[at] == '\xC2' && static_cast<unsigned char>(path[at + 1]) < 0xA0;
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
