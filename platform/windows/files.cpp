// Files on Windows: CreateFileW for reading only and sharing everything, ReadFile,
// GetFileSizeEx, and FileTimeToDosDateTime for the stamp.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform::system {

namespace {

constexpr int AccessDenied = 5;
constexpr std::size_t LongestPlainPath = 259;  // MAX_PATH less the terminating NUL
constexpr std::size_t LongestRead = 1U << 30;  // what one DWORD-counted ReadFile is given

// The file record keeps the handle as an integer, the same on every system; Windows wants it back
// as the pointer it was.
HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
int LastError() { return windows::DosCodeForWindowsError(GetLastError()); }

// The whole name, never cut: past MAX_PATH it goes through the \\?\ prefix, which takes a full
// path and makes it longer than any plain one may be.
std::wstring ApiName(const std::string& name) {
  std::wstring wide = windows::Wide(name);
  if (wide.size() <= LongestPlainPath) return wide;
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

int OpenForReading(const std::string& name, std::intptr_t& handle) {
  // Read access only, and sharing everything, so that the check never stands in anyone's way.
  const HANDLE opened = CreateFileW(ApiName(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  // CON, NUL, COM1 and pipes open as files do; only a disk file is checked.
  if (GetFileType(opened) != FILE_TYPE_DISK) {
    ::CloseHandle(opened);
    return AccessDenied;
  }
  handle = reinterpret_cast<std::intptr_t>(opened);
  return 0;
}

int CloseHandle(std::intptr_t handle) {
  return ::CloseHandle(Handle(handle)) != 0 ? 0 : LastError();
}

int ReadSome(std::intptr_t handle, char* into, std::size_t count, std::size_t& got) {
  DWORD read_now = 0;
  const auto chunk = static_cast<DWORD>(std::min(count, LongestRead));
  if (ReadFile(Handle(handle), into, chunk, &read_now, nullptr) == 0) return LastError();
  got = read_now;
  return 0;
}

int QuerySize(std::intptr_t handle, std::int64_t& size) {
  LARGE_INTEGER queried{};
  if (GetFileSizeEx(Handle(handle), &queried) == 0) return LastError();
  size = queried.QuadPart;
  return 0;
}

// FileTimeToDosDateTime is how Windows itself makes DOS stamps, and gives back exactly what a
// FAT volume holds. The local time uses the offset in force now, not at the file's date, as
// FileTimeToLocalFileTime does.
std::uint32_t QueryStamp(std::intptr_t handle) {
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (GetFileTime(Handle(handle), nullptr, nullptr, &written) == 0 ||
      FileTimeToLocalFileTime(&written, &local) == 0 ||
      FileTimeToDosDateTime(&local, &date, &time) == 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(date) << 16 | time;
}

}  // namespace platform::system
