// Files on Windows: CreateFileW for reading only and sharing everything, ReadFile,
// GetFileSizeEx, and the last-write time packed as DOS packs it for the stamp.
#include <windows.h>

#include <algorithm>

#include "platform/dos_stamp.h"
#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform::windows {

std::wstring ExtendedLengthName(std::wstring_view full) {
  // \\.\ and \\?\ both name the device namespace; only \\.\ is bound by MAX_PATH.
  if (full.starts_with(L"\\\\?\\")) return std::wstring(full);
  if (full.starts_with(L"\\\\.\\")) return L"\\\\?\\" + std::wstring(full.substr(4));
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

}  // namespace platform::windows

namespace platform::host {

namespace {

constexpr std::size_t LongestPlainPath = 259;  // MAX_PATH less the terminating NUL
constexpr std::size_t LongestRead = 1U << 30;  // what one DWORD-counted ReadFile is given

// The file record keeps the handle as an integer, the same on every system; Windows wants it back
// as the pointer it was.
HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
int LastError() { return windows::DosCodeForWindowsError(GetLastError()); }

// The whole name, never cut: past MAX_PATH it goes through the \\?\ prefix, which takes a full
// path and makes it longer than any plain one may be. A \\?\ name is already one, and is taken
// as it is.
std::wstring ApiName(const std::string& name) {
  std::wstring wide = windows::Wide(name);
  if (wide.size() <= LongestPlainPath || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
  return windows::ExtendedLengthName(full);
}

}  // namespace

int OpenForReading(const std::string& name, std::intptr_t& handle) {
  // The attributes first, which opens nothing: a folder is refused here, and so is what
  // Windows cannot describe, such as a FIFO or a device of the host under Wine, which an open
  // would disturb.
  const std::wstring api_name = ApiName(name);
  const DWORD attributes = GetFileAttributesW(api_name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return AccessDenied;
  // Read access only, and sharing everything, so that the check never stands in anyone's way.
  const HANDLE opened = CreateFileW(api_name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  // CON, NUL and COM1 show as plain files and open as files do; only a disk file is checked.
  if (GetFileType(opened) != FILE_TYPE_DISK) {
    CloseHandle(opened);
    return AccessDenied;
  }
  handle = reinterpret_cast<std::intptr_t>(opened);
  return 0;
}

int CloseFile(std::intptr_t handle) { return CloseHandle(Handle(handle)) != 0 ? 0 : LastError(); }

int ReadSome(std::intptr_t handle, char* into, std::size_t count, std::size_t& got) {
  DWORD read_now = 0;
  const auto chunk = static_cast<DWORD>(std::min(count, LongestRead));
  if (ReadFile(Handle(handle), into, chunk, &read_now, nullptr) == 0) return LastError();
  got = read_now;
  return 0;
}

// With an offset in the OVERLAPPED record, a synchronous ReadFile reads there; the handle's own
// position, which only ReadSome uses, moves too, so the two are never mixed on one handle.
int ReadAt(std::intptr_t handle, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  got = 0;
  while (got < count) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read_now = 0;
    const auto chunk = static_cast<DWORD>(std::min(count - got, LongestRead));
    if (ReadFile(Handle(handle), into + got, chunk, &read_now, &at) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (read_now == 0) break;
    got += read_now;
  }
  return 0;
}

// Windows reads scattered only into whole pages of a file opened unbuffered: a read a span.
int ReadSpansAt(std::intptr_t handle, std::uint64_t offset, const ReadSpan* spans,
                std::size_t count, std::size_t& got) {
  got = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t read = 0;
    if (const int error = ReadAt(handle, offset + got, spans[k].into, spans[k].length, read)) {
      return error;
    }
    got += read;
    if (read < spans[k].length) break;
  }
  return 0;
}

bool ReadsSpansAtOnce() { return false; }

int QuerySize(std::intptr_t handle, std::int64_t& size) {
  LARGE_INTEGER queried{};
  if (GetFileSizeEx(Handle(handle), &queried) == 0) return LastError();
  size = queried.QuadPart;
  return 0;
}

// Packed from the local date and time as FileTimeToDosDateTime packs it, but with a year
// outside 1980 to 2107 wrapped as on every other system, where that call fails: a last-write
// time of 1970, common in reproducible builds, has a stamp like any other. The local time uses
// the offset in force now, not at the file's date, as FileTimeToLocalFileTime does.
bool QueryStamp(std::intptr_t handle, std::uint32_t& stamp) {
  FILETIME written{};
  FILETIME local{};
  SYSTEMTIME fields{};
  if (GetFileTime(Handle(handle), nullptr, nullptr, &written) == 0 ||
      FileTimeToLocalFileTime(&written, &local) == 0 ||
      FileTimeToSystemTime(&local, &fields) == 0) {
    return false;
  }
  stamp = PackDosDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute,
                          fields.wSecond);
  return true;
}

// Unix seconds as a FILETIME (100 ns since 1601), then packed as QueryStamp packs a last-write
// time, so that a stamp an archive keeps as Unix time reads as the same file's host stamp would.
bool PackLocalTime(std::int64_t seconds, std::uint32_t& stamp) {
  constexpr std::int64_t UnixEpochIn1601Ticks = 116444736000000000;
  constexpr std::int64_t TicksPerSecond = 10000000;
  if (seconds < -UnixEpochIn1601Ticks / TicksPerSecond) return false;
  const auto ticks = static_cast<std::uint64_t>(seconds * TicksPerSecond + UnixEpochIn1601Ticks);
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local{};
  SYSTEMTIME fields{};
  if (FileTimeToLocalFileTime(&utc, &local) == 0 || FileTimeToSystemTime(&local, &fields) == 0) {
    return false;
  }
  stamp = PackDosDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute,
                          fields.wSecond);
  return true;
}

int QueryIdentity(std::intptr_t handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(Handle(handle), &information) == 0) return LastError();
  identity.device = information.dwVolumeSerialNumber;
  identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  identity.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  identity.written =
      static_cast<std::int64_t>(std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                                information.ftLastWriteTime.dwLowDateTime);
  return 0;
}

}  // namespace platform::host
