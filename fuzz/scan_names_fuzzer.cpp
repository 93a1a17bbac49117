// The names zoziri-scan writes, taken from hostile containers, against their properties: a JSON
// string is valid UTF-8 with no raw control, a text line is one line with no control (nor a
// character that reorders or breaks it), an SFV line is one line or none, and a name pattern
// matches in bounded time, a name matching itself and its upper case.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/glob.h"
#include "scan/lines.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool HasControl(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F in UTF-8: C2 80 to C2 9F.
    if (byte == 0xC2 && k + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[k + 1]);
      if (next >= 0x80 && next < 0xA0) return true;
    }
    // U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069: E2 80 8E.., E2 81 A6..; U+061C: D8 9C.
    if (byte == 0xE2 && k + 2 < text.size()) {
      const auto second = static_cast<unsigned char>(text[k + 1]);
      const auto third = static_cast<unsigned char>(text[k + 2]);
      if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE))) {
        return true;
      }
      if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return true;
    }
    if (byte == 0xD8 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) == 0x9C) {
      return true;
    }
  }
  return false;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

// The input is a pattern and a name, split at the first NUL (all name when there is none).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = split == std::string_view::npos ? "" : input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? input : input.substr(split + 1);

  bool valid = false;
  const std::string json = scan::JsonString(name, valid);
  Require(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  Require(!HasControl(json));
  bool again = false;
  (void)scan::JsonString(json, again);
  Require(again);  // what is written is valid UTF-8 whatever the name was

  scan::Result result;
  result.path = std::string(name);
  result.reason = "not found";
  const std::string line = scan::TextLine(result);
  Require(!line.empty() && line.back() == '\n');
  Require(!HasControl(std::string_view(line).substr(0, line.size() - 1)));

  result.outcome = scan::Outcome::Passed;
  result.computed = true;
  const std::string sfv = scan::SfvLine(result);
  Require(sfv.empty() || (sfv.find('\n') == sfv.size() - 1 && sfv.rfind(' ') == sfv.size() - 10));

  Require(scan::MatchesGlob("*", name));
  Require(scan::MatchesGlob(name, name));
  Require(scan::MatchesGlob(Upper(name), name));
  (void)scan::MatchesGlob(pattern, name);
  return 0;
}
