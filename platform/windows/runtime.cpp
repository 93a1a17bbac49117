// Ctrl-C, the console's device, the image and the process's end, on Windows.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform::host {

namespace {

volatile LONG break_pressed = 0;

// The console, CONOUT$, so that redirecting standard output captures only what a script should
// see; standard output when the process has no console.
HANDLE console = INVALID_HANDLE_VALUE;

BOOL WINAPI NoteBreak(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&break_pressed, 1);
  return TRUE;
}

int WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 30));
    if (WriteFile(handle, text.data(), chunk, &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    // Nothing taken and no error: asking again could ask forever.
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

// The console takes UTF-16, so a name in any script shows as it is.
int WriteWide(HANDLE handle, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 14));
    if (WriteConsoleW(handle, text.data(), chunk, &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

}  // namespace

void InstallBreakHandler() {
  SetConsoleCtrlHandler(NoteBreak, TRUE);
  // No dialog box for a drive that is not ready: the open or read fails with its code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void OpenConsole() {
  console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

int WriteConsoleText(std::string_view text) {
  if (console == INVALID_HANDLE_VALUE) return WriteStandardOutput(text);
  return WriteWide(console, windows::Wide(text));
}

int WriteStandardOutput(std::string_view text) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

int WriteStandardError(std::string_view text) {
  return WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}

// A pipe whose reader has gone answers ERROR_NO_DATA to a write; a broken one ERROR_BROKEN_PIPE;
// Wine's pipe, once its reader is gone, ERROR_PIPE_NOT_CONNECTED (233).
bool IsClosedPipe(int error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  const HANDLE handle =
      GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return GetConsoleMode(handle, &mode) != 0;
}

bool BreakPressed() { return InterlockedCompareExchange(&break_pressed, 0, 0) != 0; }

unsigned ErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) return 0;
  return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}

// The console echoes nothing for Ctrl-C; showing it is the program's part.
bool BreakEchoed() { return false; }

void DiscardTypedAhead() { FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE)); }

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

// The CPU answers for itself on x86-64 (cpuid); Windows keeps no capability word for it.
std::uint64_t CpuCapabilities() { return 0; }

[[noreturn]] void ExitWith(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform::host
