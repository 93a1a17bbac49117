// The Windows build's counterpart of faults.c: linked into a test copy of zoziri.exe with
// --wrap, it makes the real program meet the failures a test asks for. Wine runs Windows code,
// which no preloaded Linux library reaches.
//
// ZZ_FAULT_PATH names the watched file, exactly as the program opens it. ZZ_FAULTS lists rules
// "call:nth:action" separated by commas: on the nth call of that kind, do the action once.
//   calls    open, read, close  (opens of the watched file, reads and closes of what they opened)
//            write              (every WriteFile, counted from the first)
//   actions  a number           fail the call with that Windows error code
//            unlink, rmdir      after the call: delete the file; the file and its folder
//            truncate, grow     before the call: cut the file to 10 bytes; append 1000 bytes
//            zero               write only: this write and every later one report 0 bytes
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
extern decltype(&CreateFileW) __real___imp_CreateFileW;
extern decltype(&ReadFile) __real___imp_ReadFile;
extern decltype(&CloseHandle) __real___imp_CloseHandle;
extern decltype(&WriteFile) __real___imp_WriteFile;
}

namespace {

struct Rule {
  std::string call;
  int nth = 0;
  std::string action;
};

std::string Environment(const char* name) {
  char value[4096];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

std::vector<Rule> LoadRules() {
  std::vector<Rule> rules;
  const std::string text = Environment("ZZ_FAULTS");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, end - at);
    const auto first = part.find(':');
    const auto second = part.find(':', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      rules.push_back(
          {part.substr(0, first), std::atoi(part.c_str() + first + 1), part.substr(second + 1)});
    }
    at = end + 1;
  }
  return rules;
}

std::string Due(const std::string& call) {
  static const std::vector<Rule> rules = LoadRules();
  static int opens = 0, reads = 0, closes = 0, writes = 0;
  int& count = call == "open" ? opens : call == "read" ? reads : call == "write" ? writes : closes;
  ++count;
  for (const auto& rule : rules) {
    if (rule.call == call && rule.nth == count) return rule.action;
  }
  return {};
}

std::wstring WatchedPath() {
  const std::string path = Environment("ZZ_FAULT_PATH");
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return wide;
}

std::vector<HANDLE> watched;

bool IsWatched(HANDLE handle) {
  for (const HANDLE h : watched) {
    if (h == handle) return true;
  }
  return false;
}

DWORD ErrorAction(const std::string& action) {
  return !action.empty() && action[0] >= '0' && action[0] <= '9'
             ? std::strtoul(action.c_str(), nullptr, 10)
             : 0;
}

void Before(const std::string& action) {
  if (action != "truncate" && action != "grow") return;
  const HANDLE other = __real___imp_CreateFileW(
      WatchedPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr);
  if (action == "truncate") {
    SetFilePointer(other, 10, nullptr, FILE_BEGIN);
    SetEndOfFile(other);
  } else {
    static const char more[1000] = {};
    DWORD written = 0;
    SetFilePointer(other, 0, nullptr, FILE_END);
    __real___imp_WriteFile(other, more, sizeof more, &written, nullptr);
  }
  __real___imp_CloseHandle(other);
}

void After(const std::string& action) {
  if (action != "unlink" && action != "rmdir") return;
  const std::wstring path = WatchedPath();
  DeleteFileW(path.c_str());
  if (action == "rmdir") RemoveDirectoryW(path.substr(0, path.find_last_of(L"\\/")).c_str());
}

HANDLE WINAPI FaultyCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templ) {
  const bool is_watched = WatchedPath() == name;
  const std::string action = is_watched ? Due("open") : std::string();
  if (const DWORD error = ErrorAction(action)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle =
      __real___imp_CreateFileW(name, access, share, security, disposition, flags, templ);
  if (is_watched && handle != INVALID_HANDLE_VALUE) watched.push_back(handle);
  return handle;
}

BOOL WINAPI FaultyReadFile(HANDLE handle, LPVOID into, DWORD count, LPDWORD got,
                           LPOVERLAPPED overlapped) {
  const std::string action = IsWatched(handle) ? Due("read") : std::string();
  if (const DWORD error = ErrorAction(action)) {
    SetLastError(error);
    return FALSE;
  }
  Before(action);
  return __real___imp_ReadFile(handle, into, count, got, overlapped);
}

BOOL WINAPI FaultyCloseHandle(HANDLE handle) {
  const std::string action = IsWatched(handle) ? Due("close") : std::string();
  const BOOL closed = __real___imp_CloseHandle(handle);
  if (const DWORD error = ErrorAction(action)) {
    SetLastError(error);
    return FALSE;
  }
  After(action);
  return closed;
}

BOOL WINAPI FaultyWriteFile(HANDLE handle, LPCVOID from, DWORD count, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  static bool writes_nothing = false;
  if (Due("write") == "zero") writes_nothing = true;
  if (writes_nothing) {
    if (written != nullptr) *written = 0;
    return TRUE;
  }
  return __real___imp_WriteFile(handle, from, count, written, overlapped);
}

}  // namespace

extern "C" {
decltype(&CreateFileW) __wrap___imp_CreateFileW = FaultyCreateFileW;
decltype(&ReadFile) __wrap___imp_ReadFile = FaultyReadFile;
decltype(&CloseHandle) __wrap___imp_CloseHandle = FaultyCloseHandle;
decltype(&WriteFile) __wrap___imp_WriteFile = FaultyWriteFile;
}
