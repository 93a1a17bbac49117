#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {

namespace {

// The controlling terminal, so that redirecting standard output captures only what a script
// should see; standard output itself when there is no terminal (cron, CI, setsid).
int console = STDOUT_FILENO;

// With DirectScreen on, text is composed a line at a time, the way it would be stored into screen
// memory, and shown at the line end; off, each piece is written as it comes. Both end at the same
// device with the same bytes.
bool direct_screen = false;
std::array<char, 256> screen_line;
std::size_t screen_used = 0;

constexpr std::string_view LineEnd = "\r\n";

[[noreturn]] void FailWrite(int error, const void* site) {
  (void)error;  // the terminal gone (EIO) and a closed pipe (EPIPE) alike are a write fault
  RuntimeErrorAbort(WriteFault, site);
}

void FlushScreenLine(const void* site) {
  if (screen_used == 0) return;
  const std::string_view line(screen_line.data(), screen_used);
  screen_used = 0;
  if (const int error = posix::WriteAll(console, line)) FailWrite(error, site);
}

void Emit(std::string_view text, const void* site) {
  posix::HonourBreak();
  if (!direct_screen) {
    if (const int error = posix::WriteAll(console, text)) FailWrite(error, site);
    return;
  }
  while (!text.empty()) {
    if (screen_used == screen_line.size()) FlushScreenLine(site);
    const std::size_t room = std::min(text.size(), screen_line.size() - screen_used);
    text.copy(screen_line.data() + screen_used, room);
    screen_used += room;
    text.remove_prefix(room);
  }
}

}  // namespace

namespace posix {

void OpenConsole() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) console = tty;
  direct_screen = true;
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace posix

[[gnu::noinline]] void SetDirectScreen(bool on) {
  if (!on) FlushScreenLine(__builtin_return_address(0));
  direct_screen = on;
}

[[gnu::noinline]] void Write(std::string_view text) {
  Emit(text, __builtin_return_address(0));
}

[[gnu::noinline]] void WriteLineEnd() {
  const void* site = __builtin_return_address(0);
  Emit(LineEnd, site);
  if (direct_screen) FlushScreenLine(site);
}

namespace posix {

// The console's part of Ctrl-C: what was typed ahead is thrown away and the break is echoed.
void EchoBreak() {
  if (isatty(console)) tcflush(console, TCIFLUSH);
  (void)WriteAll(console, "^C\r\n");  // the program ends either way; nothing to report it to
}

}  // namespace posix

}  // namespace platform
