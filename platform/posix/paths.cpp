#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/posix/posix.h"
#include "platform/system.h"

namespace platform {

namespace posix {

namespace {

constexpr int MostLinksFollowed = 40;  // the kernel's own bound: a cycle of links ends there

// The full name, still as typed: a relative one starts at the working directory.
std::string FullName(std::string_view name, std::string_view cwd) {
  std::string full;
  if (name.empty() || name.front() != '/') {
    // Anything but an absolute directory (getcwd's "(unreachable)" among them) is no base.
    if (!cwd.empty() && cwd.front() == '/' && cwd != "/") full = cwd;
    full += '/';
  }
  full += name;
  return full;
}

void DropLastComponent(std::string& copy) {
  const auto slash = copy.rfind('/');
  copy.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string ExpandPathIn(std::string_view name, std::string_view cwd, LinkReader read_link) {
  std::string rest = FullName(name, cwd);
  const bool trailing_slash = rest.back() == '/';

  // Letters keep their case: on Linux "GAME.EXE" and "game.exe" are two files. `copy` has no
  // slash at its end, and is "" for the root.
  std::string copy;
  copy.reserve(rest.size());
  int links_followed = 0;
  std::size_t at = 0;
  while (at < rest.size()) {
    if (rest[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string_view part = std::string_view(rest).substr(at, end - at);
    at = end;
    if (part == ".") continue;
    if (part != "..") {
      copy += '/';
      copy.append(part);
      continue;
    }
    // The kernel applies ".." to what a link leads to, not to the link's name: the link's
    // target takes its place, relative to the link's folder, and the ".." follows it.
    std::string target;
    const bool follows_link = read_link != nullptr && !copy.empty() &&
                              links_followed < MostLinksFollowed && read_link(copy, target) &&
                              !target.empty();
    DropLastComponent(copy);
    if (follows_link) {
      ++links_followed;
      if (target.front() == '/') copy.clear();
      target += "/..";
      target.append(rest, at);
      rest = std::move(target);
      at = 0;
    }
  }
  if (copy.empty()) return "/";
  if (trailing_slash) copy += '/';
  return copy;
}

}  // namespace posix

namespace {

// readlink(2) answers EINVAL for anything but a symbolic link, and opens nothing.
bool ReadLink(const std::string& path, std::string& target) {
  std::array<char, PATH_MAX> buffer{};  // a link's target is always shorter
  const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

std::string_view host::PathSeparators() { return "/"; }

std::string host::ExpandPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return posix::ExpandPathIn(name, {}, ReadLink);
  // glibc sizes the buffer itself, so a working directory of any depth fits. It has no links
  // in it: getcwd answers the folder's own path.
  const std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return posix::ExpandPathIn(name, cwd ? std::string_view(cwd.get()) : std::string_view(),
                             ReadLink);
}

}  // namespace platform
