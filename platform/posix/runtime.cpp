#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/posix.h"

// The first byte of the program's image, placed by the linker. Offsets from it are what
// `addr2line -e zoziri` and `nm` take for a position-independent executable.
extern "C" const char
    __executable_start[];  // NOLINT(bugprone-reserved-identifier): the linker's name

namespace platform {

namespace {

volatile std::sig_atomic_t break_pressed = 0;
bool io_checking = true;
int pending_error = 0;

void NoteBreak(int /*signal*/) {
  break_pressed = 1;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read blocked on a slow device comes back to look
  (void)sigaction(SIGINT, &action, nullptr);
  // A closed pipe or a hung-up terminal must be a failing write (runtime error 160) that a script
  // can tell from the outcomes, not a silent death by signal.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGHUP, SIG_IGN);
}

// The call site as segment:offset, the high and low 16 bits of its offset in the image; the
// return address is stepped back by one so that it lies inside the call instruction.
std::uint32_t SiteOffset(const void* site) {
  const auto base = reinterpret_cast<std::uintptr_t>(__executable_start);
  const auto at = reinterpret_cast<std::uintptr_t>(site);
  if (site == nullptr || at <= base || at - base - 1 > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(at - base - 1);
}

}  // namespace

void StartUp(int argc, char** argv) {
  InstallSignalHandlers();
  posix::TakeCommandLine(argc, argv);
  posix::OpenConsole();
}

[[noreturn]] void Terminate(int status) {
  // Nothing is buffered: every byte was written, and checked, when it was produced.
  _exit(status & 0xFF);
}

[[noreturn]] void RuntimeErrorAbort(int n, const void* site) {
  const std::uint32_t offset = SiteOffset(site);
  std::array<char, 48> report{};
  const int length =
      std::snprintf(report.data(), report.size(), "Runtime error %03d at %04X:%04X.\r\n", n,
                    static_cast<unsigned>(offset >> 16), static_cast<unsigned>(offset & 0xFFFF));
  // Standard output may be the very thing that failed; the status still tells.
  (void)posix::WriteAll(STDOUT_FILENO,
                        std::string_view(report.data(), static_cast<std::size_t>(length)));
  Terminate(n);
}

void SetIoChecking(bool on) {
  io_checking = on;
}

int TakeIoResult() {
  const int result = pending_error;
  pending_error = 0;
  return result;
}

[[gnu::noinline]] void* Allocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) RuntimeErrorAbort(HeapOverflow, __builtin_return_address(0));
  return block;
}

void Release(void* block) {
  std::free(block);
}

namespace posix {

void Fail(int code, const void* site) {
  if (io_checking) RuntimeErrorAbort(code, site);
  pending_error = code;
}

void HonourBreak() {
  if (break_pressed == 0) return;
  EchoBreak();
  Terminate(BreakStatus);
}

}  // namespace posix

}  // namespace platform
