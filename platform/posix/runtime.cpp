// Signals, the console's device, the image and the process's end, on POSIX.
#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/system.h"

// The first byte of the program's image, placed by the linker. Offsets from it are what
// `addr2line -e zoziri` and `nm` take for a position-independent executable.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier): the linker's

namespace platform::host {

namespace {

// Written by the handler on whichever thread the signal lands and read by every worker, so an
// atomic that is lock-free (and so safe in a handler), not a volatile flag that only one thread
// may read.
std::atomic<bool> break_pressed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// A SIGINT from the terminal's INTR key comes from the kernel (SI_KERNEL); kill(2) and raise(3)
// say so as SI_USER and SI_TKILL. Only the key is echoed by the terminal.
std::atomic<bool> break_typed{false};

// The controlling terminal, so that redirecting standard output captures only what a script
// should see; standard output itself when there is no terminal (cron, CI, setsid).
int console = STDOUT_FILENO;

void NoteBreak(int /*signal*/, siginfo_t* info, void* /*context*/) {
  if (info != nullptr && info->si_code == SI_KERNEL) break_typed.store(true);
  break_pressed.store(true);
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing taken and no error: asking again could ask forever.
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_sigaction = NoteBreak;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on a slow device comes back to look.
  action.sa_flags = SA_SIGINFO;
  (void)sigaction(SIGINT, &action, nullptr);
  // A closed pipe, a hung-up terminal or an output file at its size limit must be a failing
  // write (runtime error 160) that a script can tell from the outcomes, not a death by signal.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGHUP, SIG_IGN);
  (void)signal(SIGXFSZ, SIG_IGN);
}

void OpenConsole() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) console = tty;
}

int WriteConsoleText(std::string_view text) { return WriteAll(console, text); }
int WriteStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }
int WriteStandardError(std::string_view text) { return WriteAll(STDERR_FILENO, text); }
bool IsClosedPipe(int error) { return error == EPIPE; }
bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO) != 0;
}
bool BreakPressed() { return break_pressed.load(); }

unsigned ErrorColumns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0U;
}

// The terminal shows the INTR key as "^C" itself when it echoes, and echoes controls that way.
bool BreakEchoed() {
  termios modes{};
  if (!break_typed.load() || tcgetattr(console, &modes) != 0) return false;
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
}

void DiscardTypedAhead() {
  if (isatty(console)) (void)tcflush(console, TCIFLUSH);
}

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(__executable_start); }

std::uint64_t CpuCapabilities() {
#if defined(__linux__)
  return getauxval(AT_HWCAP);
#else
  return 0;
#endif
}

[[noreturn]] void ExitWith(int status) { _exit(status); }

}  // namespace platform::host
