// The console writer: DirectScreen's two paths, Ctrl-C at each write, and the write fault.
#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

namespace {

// With DirectScreen on, text is composed a line at a time, the way it would be stored into
// screen memory, and shown at the line end; off, each piece is written as it comes. Both end at
// the same device with the same bytes.
bool direct_screen = false;
std::array<char, 256> screen_line;
std::size_t screen_used = 0;

constexpr std::string_view LineEnd = "\r\n";

// The terminal gone and a closed pipe alike are a write fault.
void Show(std::string_view text, const void* site) {
  if (host::WriteConsoleText(text) != 0) RuntimeErrorAbort(WriteFault, site);
}

void FlushScreenLine(const void* site) {
  if (screen_used == 0) return;
  const std::string_view line(screen_line.data(), screen_used);
  screen_used = 0;
  Show(line, site);
}

void Emit(std::string_view text, const void* site) {
  HonourBreak();
  if (!direct_screen) return Show(text, site);
  while (!text.empty()) {
    if (screen_used == screen_line.size()) FlushScreenLine(site);
    const std::size_t room = std::min(text.size(), screen_line.size() - screen_used);
    text.copy(screen_line.data() + screen_used, room);
    screen_used += room;
    text.remove_prefix(room);
  }
}

}  // namespace

void StartConsoleWriter() { direct_screen = true; }

[[gnu::noinline]] void SetDirectScreen(bool on) {
  if (!on) FlushScreenLine(__builtin_return_address(0));
  direct_screen = on;
}

[[gnu::noinline]] void Write(std::string_view text) { Emit(text, __builtin_return_address(0)); }

[[gnu::noinline]] void WriteLineEnd() {
  const void* site = __builtin_return_address(0);
  Emit(LineEnd, site);
  if (direct_screen) FlushScreenLine(site);
}

}  // namespace platform
