#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/posix/posix.h"
#include "platform/system.h"

namespace platform {

namespace posix {

namespace {

// At a slash or at the end: a "." component just copied goes, and a ".." component takes the one
// before it along, though never more than there is: the root has no parent.
void SettleComponent(std::string& copy) {
  if (copy.ends_with("/.")) {
    copy.resize(copy.size() - 2);
  } else if (copy.ends_with("/..")) {
    copy.resize(copy.size() - 3);
    const auto slash = copy.rfind('/');
    copy.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

std::string ExpandPathIn(std::string_view name, std::string_view cwd) {
  std::string full;
  if (name.empty() || name.front() != '/') {
    // Anything but an absolute directory (getcwd's "(unreachable)" among them) is no base.
    if (!cwd.empty() && cwd.front() == '/' && cwd != "/") full = cwd;
    full += '/';
  }
  full += name;

  // Letters keep their case: on Linux "GAME.EXE" and "game.exe" are two files.
  std::string copy;
  copy.reserve(full.size());
  for (const char c : full) {
    if (c != '/') {
      copy += c;
      continue;
    }
    SettleComponent(copy);
    if (copy.empty() || copy.back() != '/') copy += '/';
  }
  SettleComponent(copy);
  return copy.empty() ? std::string("/") : copy;
}

}  // namespace posix

std::string host::ExpandPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return posix::ExpandPathIn(name, {});
  // glibc sizes the buffer itself, so a working directory of any depth fits.
  const std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return posix::ExpandPathIn(name, cwd ? std::string_view(cwd.get()) : std::string_view());
}

}  // namespace platform
