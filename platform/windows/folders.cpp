// Folders and processors on Windows, for zoziri-scan: FindFirstFileW with the attributes it
// reports (a reparse point is a link), and the processors of the process's group. A folder is
// held by its path, which past MAX_PATH is opened in the \\?\ form, so that depth is no limit.
#include <windows.h>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform::host {

namespace {

int LastError() { return windows::DosCodeForWindowsError(GetLastError()); }

EntryType TypeOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Device;
  return EntryType::File;
}

constexpr std::size_t LongestPlainPath = 259;  // MAX_PATH less the terminating NUL

// The name the API is given: past MAX_PATH the full path in the \\?\ form.
std::wstring ApiName(const std::string& name) {
  std::wstring wide = windows::Wide(name);
  if (wide.size() <= LongestPlainPath || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
  return windows::ExtendedLengthName(full);
}

std::string JoinIn(const Folder& folder, const std::string& name) {
  const std::string& path = folder.path;
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return path + name;
  return path + "\\" + name;
}

// What `wide` is and which file, its link followed or not. The attributes come first, which
// opens nothing: what they cannot describe (under Wine, a FIFO or socket of the host, whose
// open would release a writer waiting for its reader) is no file, and is never opened.
int Describe(const std::wstring& wide, bool follow, EntryType& type, FileIdentity& identity) {
  identity = {};
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_INVALID_PARAMETER) return LastError();
    type = EntryType::Other;
    return 0;
  }
  type = TypeOfAttributes(attributes);
  if (!follow && type != EntryType::Folder) return 0;
  // Opened for its attributes only, which a folder allows with backup semantics.
  const HANDLE opened = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(opened, &information) != 0;
  const int error = known ? 0 : LastError();
  const bool disk = GetFileType(opened) == FILE_TYPE_DISK;
  CloseHandle(opened);
  if (!known) return error;
  type = disk
             ? TypeOfAttributes(information.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT})
             : EntryType::Device;
  identity.device = information.dwVolumeSerialNumber;
  identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  identity.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  return 0;
}

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

int OpenFolder(const Folder* at, const std::string& name, bool follow, Folder& folder,
               FileIdentity& identity) {
  const std::string path = at != nullptr ? JoinIn(*at, name) : name;
  EntryType type = EntryType::Other;
  if (const int error = Describe(ApiName(path), follow, type, identity)) return error;
  if (type != EntryType::Folder) return PathNotFound;
  folder.handle = NoHandle;
  folder.path = path;
  return 0;
}

void CloseFolder(Folder& folder) { folder.path.clear(); }

int ListFolder(const Folder& folder, FolderVisitor visit, void* context) {
  std::wstring pattern = ApiName(folder.path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastError();  // an empty drive's root
  }
  int answer = 0;
  for (;;) {
    if (!IsDotOrDotDot(found.cFileName) && !visit(context, windows::Narrow(found.cFileName),
                                                  TypeOfAttributes(found.dwFileAttributes))) {
      break;
    }
    if (FindNextFileW(search, &found) == 0) {
      if (GetLastError() != ERROR_NO_MORE_FILES) answer = LastError();
      break;
    }
  }
  FindClose(search);
  return answer;
}

int QueryType(const std::string& name, bool follow, EntryType& type, FileIdentity& identity) {
  return Describe(ApiName(name), follow, type, identity);
}

int QueryTypeIn(const Folder& folder, const std::string& name, bool follow, EntryType& type,
                FileIdentity& identity) {
  return QueryType(JoinIn(folder, name), follow, type, identity);
}

int OpenForReadingIn(const Folder& folder, const std::string& name, std::intptr_t& handle,
                     FileState& state) {
  if (const int error = OpenForReading(JoinIn(folder, name), handle)) return error;
  if (const int error = QueryState(handle, state.identity, state.stamped, state.stamp)) {
    (void)CloseFile(handle);
    handle = NoHandle;
    return error;
  }
  return 0;
}

int ReadList(const std::string& name, std::string& text) {
  const bool standard_input = name == "-";
  const HANDLE file = standard_input
                          ? GetStdHandle(STD_INPUT_HANDLE)
                          : CreateFileW(ApiName(name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return LastError();
  int answer = 0;
  char block[65536];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file, block, sizeof block, &got, nullptr) == 0) {
      // A pipe whose writer has closed it says so as an error: it is the end of the list.
      if (GetLastError() != ERROR_BROKEN_PIPE) answer = LastError();
      break;
    }
    if (got == 0) break;
    text.append(block, got);
  }
  if (!standard_input) CloseHandle(file);
  return answer;
}

int QueryState(std::intptr_t handle, FileIdentity& identity, bool& stamped, std::uint32_t& stamp) {
  if (const int error = QueryIdentity(handle, identity)) return error;
  stamped = QueryStamp(handle, stamp);
  return 0;
}

// A handle duplicated shares its file object, and with it the position that ReadAt moves too:
// reads at offsets through one would move the reads front to back through the other. The file
// is opened again instead, its own object and position, the same file whatever its name does.
int DuplicateFile(std::intptr_t handle, std::intptr_t& copy) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle is kept as an integer everywhere
  const HANDLE opened = ReOpenFile(reinterpret_cast<HANDLE>(handle), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  copy = reinterpret_cast<std::intptr_t>(opened);
  return 0;
}

// The \\?\ form takes 32,767 UTF-16 units. Counted in bytes of UTF-8, never fewer than the
// units, a name of non-ASCII letters may be past this and still open.
std::size_t LongestPath() { return 32767; }

unsigned ProcessorCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : 1U;
}

}  // namespace platform::host
