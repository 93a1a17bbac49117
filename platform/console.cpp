// The console writer: lines composed whole, DirectScreen's switch, Ctrl-C at each write, and
// the write fault.
#include <string>

#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

namespace {

// Text is composed a line at a time and handed to the system whole at the line end, the way
// DirectScreen stores a line into screen memory: in one write, a line of up to PIPE_BUF bytes
// reaches a pipe shared with other checks in one piece, and a longer one in as few pieces as
// the system takes. DirectScreen on or off, the device and the bytes are the same.
std::string composed;

constexpr std::string_view LineEnd = "\r\n";

// The terminal gone and a closed pipe alike are a write fault.
void Show(std::string_view text, const void* site) {
  if (host::WriteConsoleText(text) != 0) RuntimeErrorAbort(WriteFault, site);
}

void FlushLine(const void* site) {
  if (composed.empty()) return;
  Show(composed, site);
  composed.clear();
}

void Emit(std::string_view text, const void* site) {
  // What was written before Ctrl-C is shown before its "^C", as it would be on the screen.
  if (host::BreakPressed()) FlushLine(site);
  HonourBreak();
  composed.append(text);
}

}  // namespace

void StartConsoleWriter() { composed.reserve(512); }

[[gnu::noinline]] void SetDirectScreen(bool /*on*/) { FlushLine(__builtin_return_address(0)); }

[[gnu::noinline]] void Write(std::string_view text) { Emit(text, __builtin_return_address(0)); }

[[gnu::noinline]] void WriteLineEnd() {
  const void* site = __builtin_return_address(0);
  Emit(LineEnd, site);
  FlushLine(site);
}

}  // namespace platform
