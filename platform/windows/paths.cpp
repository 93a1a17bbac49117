#include <windows.h>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform {

namespace windows {

namespace {

struct Rooted {
  std::string root;  // "X:" or "\\server\share"; "" for a name without either
  std::string rest;  // what follows: a backslash and more, or a relative name
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows takes '/' for '\', so the expansion does too.
std::string Backslashed(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

Rooted SplitRoot(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const auto server_end = path.find('\\', 2);
    const auto share_end =
        server_end == std::string::npos ? server_end : path.find('\\', server_end + 1);
    const auto cut = std::min(share_end, path.size());
    return {path.substr(0, cut), path.substr(cut)};
  }
  if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
  return {"", path};
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// At a backslash or at the end: a "." component just copied goes, and ".." takes the one
// before it along, but never the root: "C:" or the share.
void SettleComponent(std::string& copy, std::size_t root) {
  if (copy.ends_with("\\.")) {
    copy.resize(copy.size() - 2);
  } else if (copy.ends_with("\\..")) {
    copy.resize(copy.size() - 3);
    if (copy.size() > root) copy.resize(std::max(copy.rfind('\\'), root));
  }
}

}  // namespace

std::string ExpandDosPath(std::string_view name, std::string_view base) {
  Rooted path = SplitRoot(Backslashed(name));
  const bool unc = path.root.size() > 2;
  if (!unc && (path.root.empty() || path.rest.empty() || path.rest.front() != '\\')) {
    Rooted from = SplitRoot(Backslashed(base));
    const bool same_drive =
        path.root.empty() || (from.root.size() == 2 && Upper(from.root[0]) == Upper(path.root[0]));
    if (path.root.empty()) path.root = from.root.empty() ? std::string("C:") : from.root;
    if (path.rest.empty() || path.rest.front() != '\\') {
      std::string folder = same_drive ? from.rest : std::string();
      while (!folder.empty() && folder.back() == '\\') folder.pop_back();
      if (!folder.empty() && folder.front() != '\\') folder.insert(0, 1, '\\');
      path.rest = folder + "\\" + path.rest;
    }
  }

  // One pass, as DOS makes it: letters a to z upper-cased, "." and ".." resolved.
  std::string copy;
  for (const char c : path.root) copy += Upper(c);
  const std::size_t root = copy.size();
  for (const char c : path.rest) {
    if (c == '\\') SettleComponent(copy, root);
    copy += Upper(c);
  }
  SettleComponent(copy, root);
  if (copy.size() == root) copy += '\\';
  return copy;
}

}  // namespace windows

std::string host::ExpandPath(std::string_view name) {
  // GetFullPathNameW of "X:" answers that drive's current directory and opens nothing.
  std::string base_of = ".";
  if (name.size() >= 2 && name[1] == ':') base_of = std::string(name.substr(0, 2));
  const std::wstring wide = windows::Wide(base_of);
  std::wstring base(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(base.size()), base.data(), nullptr);
  if (length > base.size()) {
    base.resize(length);
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(base.size()), base.data(), nullptr);
  }
  base.resize(length <= base.size() ? length : 0);
  return windows::ExpandDosPath(name, windows::Narrow(base));
}

}  // namespace platform
