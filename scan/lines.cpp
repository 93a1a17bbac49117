#include "scan/lines.h"

#include <array>
#include <cstdio>

#include "checker/shown_path.h"
#include "checker/utf8.h"
#include "scan/stamp_text.h"

namespace scan {

namespace {

constexpr std::string_view Separator = "   ";

std::string_view WordOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed:
      return "passed";
    case Outcome::Modified:
      return "modified";
    case Outcome::Unreadable:
      break;
  }
  return "unreadable";
}

std::string Hex32(std::uint32_t value) {
  std::array<char, 16> text{};
  const int length = std::snprintf(text.data(), text.size(), "0x%08X", value);
  return {text.data(), static_cast<std::size_t>(length)};
}

void AddModifiedDetail(std::string& line, const Result& result) {
  if (!result.stamped) {
    line += "the stamp cannot be had";
  } else if (StampIsDate(result.stamp)) {
    line += "stamp is ";
    AddDate(line, result.stamp);
    line += ": perhaps never protected";
  } else {
    line += "stamp " + Hex32(result.stamp) + " is no date (" + ReadStamp(result.stamp).text +
            "): it held a register, and the content changed";
  }
}

// Whether every byte is printable ASCII, which ShownPath leaves as it is. Branch-free, as the
// names of a collection nearly always are.
bool PlainAscii(std::string_view text) {
  unsigned char other = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    other |= static_cast<unsigned char>((byte < 0x20) | (byte > 0x7E));
  }
  return other == 0;
}

void AddShownPath(std::string& line, std::string_view path) {
  if (PlainAscii(path)) {
    line += path;
  } else {
    line += checker::ShownPath(path);
  }
}

std::string Escaped(unsigned code) {
  std::array<char, 8> text{};
  const int length = std::snprintf(text.data(), text.size(), "\\u%04x", code);
  return {text.data(), static_cast<std::size_t>(length)};
}

std::string HexBytes(std::string_view text) {
  constexpr std::string_view Digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += Digits[byte >> 4];
    hex += Digits[byte & 15U];
  }
  return hex;
}

void AddNumber(std::string& line, std::string_view key, bool known, std::uint64_t value) {
  line += ", \"";
  line += key;
  line += "\": ";
  line += known ? std::to_string(value) : "null";
}

void AddText(std::string& line, std::string_view key, bool known, std::string_view value) {
  line += ", \"";
  line += key;
  line += "\": ";
  bool valid = true;
  line += known ? JsonString(value, valid) : "null";
}

}  // namespace

// Room for a text line's words beside its path, reason and format: the line is made in one
// piece, as a scan makes one for each file.
constexpr std::size_t TextLineWords = 192;

std::string TextLine(const Result& result) {
  std::string line;
  line.reserve(TextLineWords + result.path.size() + result.reason.size() +
               result.not_entered.size());
  line += WordOf(result.outcome);
  line.resize(10, ' ');
  line += ' ';
  AddShownPath(line, result.path);
  if (result.outcome == Outcome::Modified) {
    line += Separator;
    AddModifiedDetail(line, result);
  } else if (result.outcome == Outcome::Unreadable) {
    line += Separator;
    line += result.reason;
  }
  if (!result.not_entered.empty()) {
    line += result.outcome == Outcome::Passed ? Separator : std::string_view("; ");
    line += "not entered: ";
    line += result.not_entered;
  }
  if (result.host_name_too_long) {
    // Read through the folders above it, the file answers; zoziri, given the name, cannot open it.
    line += result.outcome == Outcome::Passed ? Separator : std::string_view("; ");
    line += "the host file's name is " + std::to_string(result.host_length) +
            " bytes, longer than the system opens: zoziri cannot be given it";
  }
  line += '\n';
  return line;
}

std::string SfvLine(const Result& result) {
  const bool host_file = result.host_length == 0 || result.host_length == result.path.size();
  if (!result.computed || !host_file || result.path.empty() || result.path.front() == ';' ||
      result.path.find_first_of("\r\n") != std::string::npos) {
    return {};
  }
  std::array<char, 16> crc{};
  const int length = std::snprintf(crc.data(), crc.size(), "%08X", ~result.reg);
  return result.path + " " + std::string(crc.data(), static_cast<std::size_t>(length)) + "\n";
}

std::string JsonString(std::string_view text, bool& valid) {
  valid = true;
  std::string quoted = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = checker::Utf8Length(text, at);
    if (length == 0) {
      valid = false;
      quoted += "\\ufffd";
      ++at;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead == '"' || lead == '\\') {
      quoted += '\\';
      quoted += text[at];
    } else if (lead < 0x20 || lead == 0x7F) {
      quoted += Escaped(lead);
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      quoted += Escaped(static_cast<unsigned char>(text[at + 1]));  // a C1 control, U+0080..9F
    } else if (const char32_t code = checker::Utf8CodePoint(text, at, length);
               checker::IsLayoutControl(code)) {
      // Escaped as a control is: U+2028 and U+2029 end a line in JavaScript, and the others
      // reorder what a terminal shows of the line.
      quoted += Escaped(static_cast<unsigned>(code));
    } else {
      quoted.append(text.substr(at, length));
    }
    at += length;
  }
  quoted += '"';
  return quoted;
}

std::string JsonLine(const Result& result) {
  bool valid = true;
  std::string line = "{\"path\": " + JsonString(result.path, valid);
  if (!valid || result.unnamed) line += ", \"path_hex\": \"" + HexBytes(result.path) + "\"";
  line += ", \"result\": \"";
  line += WordOf(result.outcome);
  line += "\"";
  AddNumber(line, "stamp", result.stamped, result.stamp);
  AddNumber(line, "register", result.computed, result.reg);
  const StampReading reading = ReadStamp(result.stamp);
  line += ", \"stamp_is_date\": ";
  line += !result.stamped ? "null" : reading.is_date ? "true" : "false";
  AddText(line, "stamp_date", result.stamped && reading.is_date, reading.text);
  AddNumber(line, "size", result.sized, result.size);
  AddText(line, "reason", result.outcome == Outcome::Unreadable, result.reason);
  const std::size_t host_length = result.host_length > 0 ? result.host_length : result.path.size();
  AddText(line, "host_file", true, std::string_view(result.path).substr(0, host_length));
  AddText(line, "not_entered", !result.not_entered.empty(), result.not_entered);
  line += "}\n";
  return line;
}

}  // namespace scan
