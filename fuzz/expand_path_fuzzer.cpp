// ExpandPath and the shown path against their properties. The input is a name, then optionally
// a NUL and the working directory, then optionally a NUL and a link target: every component
// whose name starts with 'l' is then a symbolic link to it, cycles and all.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checker/shown_path.h"
#include "platform/posix/posix.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

// The length of a valid UTF-8 sequence at `at` and its code point, or 0: written apart from the
// product's own decoder so that the two can disagree.
std::size_t Decode(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1FU;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0FU;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07U;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0U) != 0x80U) return 0;
    code = code << 6 | (byte(at + k) & 0x3FU);
  }
  return length;
}

// Nothing a terminal acts on: no C0 control, no DEL, no C1 control raw or encoded.
bool IsInert(std::string_view shown) {
  for (std::size_t at = 0; at < shown.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Decode(shown, at, code);
    if (length != 0) {
      if (code >= 0x80 && code <= 0x9F) return false;
      at += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(shown[at]);
    if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) return false;
    ++at;
  }
  return true;
}

bool HasDotComponent(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string link_target;

bool ReadFuzzedLink(const std::string& path, std::string& target) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size() || path[slash + 1] != 'l') {
    return false;
  }
  target = link_target;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view name = input.substr(0, nul);
  const std::string_view after = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  const std::size_t second = after.find('\0');
  const std::string_view cwd =
      nul == std::string_view::npos ? "/home/user" : after.substr(0, second);

  const std::string expanded = platform::posix::ExpandPathIn(name, cwd);
  Require(!expanded.empty() && expanded.front() == '/');
  Require(expanded.find("//") == std::string::npos);
  Require(!HasDotComponent(expanded));
  Require(platform::posix::ExpandPathIn(expanded, "/elsewhere") == expanded);
  Require(IsInert(checker::ShownPath(expanded)));
  Require(checker::ShownPath(checker::ShownPath(expanded)) == checker::ShownPath(expanded));

  // Through links: the same shape, and an end however the links loop.
  if (second == std::string_view::npos) return 0;
  link_target = after.substr(second + 1);
  const std::string linked = platform::posix::ExpandPathIn(name, cwd, ReadFuzzedLink);
  Require(!linked.empty() && linked.front() == '/');
  Require(linked.find("//") == std::string::npos);
  Require(!HasDotComponent(linked));
  return 0;
}
