/*
 * Compares container names as DOS does, turns stored characters into UTF-8, and says why a listed
 * name cannot be reached by a path. Cp437ToUtf8 looks bytes from 0x80 up in a table and passes
 * each code point to AppendUtf8, which does the encoding for it. The functions keep no state
 * between calls, so they can be called in any order.
 */
#include "platform/containers/core/names.h"

#include <array>

namespace platform::containers {

namespace {

// Bytes from 0x80 up lie outside a to z whether char is signed or not, so UTF-8 sequences pass
// unchanged.
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The upper half of code page 437, as Unicode code points.
constexpr std::array<std::uint16_t, 128> Cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint32_t Replacement = 0xFFFD;

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Upper(a[k]) != Upper(b[k])) return false;
  }
  return true;
}

void AppendUtf8(std::string& text, std::uint32_t code_point) {
  // A caller with UTF-16 must join a surrogate pair first: each half passed alone becomes U+FFFD.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = Replacement;
  }
  const auto put = [&](std::uint32_t bits) { text += static_cast<char>(bits); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | code_point >> 6);
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+2591 goes out as E2 96 91: its top 4 bits, then two groups of 6.
    put(0xE0 | code_point >> 12);
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | code_point >> 18);
    put(0x80 | (code_point >> 12 & 0x3F));
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

std::string_view NoPathTakes(std::string_view name, bool shadowed) {
  // An empty name has no such character either, so it counts as blank.
  if (name.find_first_not_of(' ') == std::string_view::npos) return "name is blank";
  if (name == "." || name == "..") return "name is . or ..";
  if (name.find_first_of("/\\") != std::string_view::npos) return "name holds a separator";
  if (shadowed) return "name taken by an earlier entry";
  return {};
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a high byte would be negative and index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(text, byte < 0x80 ? byte : Cp437High[byte - 0x80U]);
  }
  return text;
}

}  // namespace platform::containers
