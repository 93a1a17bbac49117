#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {

constexpr int AccessDenied = 5;
constexpr std::size_t LongestPlainPath = 259;  // MAX_PATH less the terminating NUL

bool IsOpen(const FileRecord& file) { return file.handle != -1; }
HANDLE Handle(const FileRecord& file) { return reinterpret_cast<HANDLE>(file.handle); }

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

void Bind(FileRecord& file, std::string_view name) {
  file.name.assign(name);
  file.handle = -1;
}

[[gnu::noinline]] void OpenExisting(FileRecord& file, std::uint32_t record_size) {
  const void* site = __builtin_return_address(0);
  // Read access only, and sharing everything, so that the check never stands in anyone's way.
  const HANDLE handle = CreateFileW(ApiName(file.name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(LastError(), site);
  // CON, NUL, COM1 and pipes open as files do; only a disk file is checked.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Fail(AccessDenied, site);
  }
  file.handle = reinterpret_cast<std::intptr_t>(handle);
  file.offset = 0;
  file.known_size = -1;
  file.record_size = record_size == 0 ? 1 : record_size;
}

[[gnu::noinline]] void Close(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  const HANDLE handle = Handle(file);
  file.handle = -1;
  if (CloseHandle(handle) == 0) Fail(LastError(), site);
}

namespace {

std::int64_t PositionOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  return file.offset / file.record_size;  // only ReadBlock moves this handle's position
}

// Asked of the file once between two reads, as on every system.
std::int64_t SizeOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  if (file.known_size < 0) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(Handle(file), &size) == 0) {
      Fail(LastError(), site);
      return 0;
    }
    file.known_size = size.QuadPart;
  }
  return file.known_size / file.record_size;
}

}  // namespace

[[gnu::noinline]] std::int64_t FilePos(FileRecord& file) {
  return PositionOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] std::int64_t FileSize(FileRecord& file) {
  return SizeOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] bool Eof(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  return PositionOf(file, site) >= SizeOf(file, site);
}

[[gnu::noinline]] void ReadBlock(FileRecord& file, void* buffer, std::size_t count) {
  const void* site = __builtin_return_address(0);
  if (count == 0) return;
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  HonourBreak();
  file.known_size = -1;
  auto* into = static_cast<char*>(buffer);
  std::size_t wanted = count * file.record_size;
  while (wanted > 0) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wanted, 1U << 30));
    if (ReadFile(Handle(file), into, chunk, &got, nullptr) == 0) return Fail(LastError(), site);
    if (got == 0) return Fail(ReadPastEnd, site);
    into += got;
    file.offset += got;
    wanted -= got;
  }
}

// FileTimeToDosDateTime is how Windows itself makes DOS stamps, and gives back exactly what a
// FAT volume holds. The local time uses the offset in force now, not at the file's date, as
// FileTimeToLocalFileTime does.
std::uint32_t GetFileStamp(const FileRecord& file) {
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!IsOpen(file) || GetFileTime(Handle(file), nullptr, nullptr, &written) == 0 ||
      FileTimeToLocalFileTime(&written, &local) == 0 ||
      FileTimeToDosDateTime(&local, &date, &time) == 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(date) << 16 | time;
}

}  // namespace platform
