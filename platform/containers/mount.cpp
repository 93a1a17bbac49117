#include "platform/containers/mount.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/containers/fat.h"
#include "platform/containers/inflate.h"
#include "platform/containers/source.h"
#include "platform/containers/zip.h"
#include "platform/system.h"

namespace platform::containers {

namespace {

struct HostState {
  std::intptr_t handle = host::NoHandle;
};

int ReadHost(const void* state, std::uint64_t offset, char* into, std::size_t count,
             std::size_t& got) {
  return host::ReadAt(static_cast<const HostState*>(state)->handle, offset, into, count, got);
}

// One container on the way: where its bytes come from, kept alive here because the sources
// point into it, and what those bytes were recognised as.
struct Level {
  HostState host;
  WindowState window;
  FatFileState fat_file;
  std::vector<unsigned char> inflated;
  MemoryState memory;
  Source bytes;

  bool is_fat = false;
  FatVolume fat;
  ZipArchive zip;
};

// A directory entry of either kind of container.
struct Entry {
  bool folder = true;
  FatEntry fat;
  ZipEntry zip;
};

struct Member {
  std::intptr_t host = host::NoHandle;
  std::vector<std::unique_ptr<Level>> levels;  // outermost first
  WindowState window;
  FatFileState fat_file;
  Source content;
  Inflater inflater;  // set for a deflated member, read through it instead of `content`
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::uint32_t stamp = 0;
};

// Few records are ever open at once: the probe's, then the check's.
std::array<std::unique_ptr<Member>, 4> members;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path inside a container: '/' and '\' both separate, repeated ones fold, and "." and ".."
// resolve as text, never above the container's root.
std::vector<std::string> SplitInside(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    const std::string_view part = path.substr(start, at - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t from) {
  std::string joined;
  for (std::size_t k = from; k < parts.size(); ++k) {
    if (k > from) joined += '/';
    joined += parts[k];
  }
  return joined;
}

// The first prefix of `path`, at a separator of the host's, that names a regular host file:
// opens it and answers where the rest of the path starts, or 0 when there is none.
std::size_t OpenContainerFile(std::string_view path, std::intptr_t& handle) {
  const std::string_view separators = host::PathSeparators();
  for (std::size_t at = 1; at < path.size(); ++at) {
    if (separators.find(path[at]) == std::string_view::npos) continue;
    const int error = host::OpenForReading(std::string(path.substr(0, at)), handle);
    if (error == 0) return at + 1;
    // A folder on the way refuses to open as a file; anything else ends the search.
    if (error != AccessDenied) return 0;
  }
  return 0;
}

// Recognises what `level` holds; `parts` from `next` on is the path inside it, and loses a
// drive-letter component that picks a partition.
bool Recognise(Level& level, const std::vector<std::string>& parts, std::size_t& next) {
  const std::string inside = Join(parts, next);
  std::string_view rest = inside;
  if (MountFat(level.bytes, rest, level.fat)) {
    level.is_fat = true;
    if (rest.size() != inside.size()) ++next;
    return true;
  }
  return OpenZip(level.bytes, level.zip);
}

int FindIn(const Level& level, const Entry& folder, const std::string& name, Entry& found) {
  if (level.is_fat) {
    const int error = FindInFatFolder(level.fat, folder.fat, name, found.fat);
    found.folder = found.fat.folder;
    return error;
  }
  const int error = FindInZipFolder(level.zip, folder.zip, name, found.zip);
  found.folder = found.zip.folder;
  return error;
}

// Walks the folders of `level` from its root while `parts` lasts and names folders; stops at
// the last part or at a file with parts left, which may be a container in turn.
int Walk(const Level& level, const std::vector<std::string>& parts, std::size_t& next,
         Entry& entry) {
  if (level.is_fat) {
    entry.fat = FatRoot(level.fat);
  } else {
    entry.zip = ZipRoot();
  }
  entry.folder = true;
  while (next < parts.size() && entry.folder) {
    Entry found;
    const int error = FindIn(level, entry, parts[next], found);
    if (error == FileNotFound && next + 1 < parts.size()) return PathNotFound;
    if (error != 0) return error;
    entry = found;
    ++next;
  }
  return 0;
}

// The bytes of a ZIP member's data as it is stored: a stretch of the archive.
int LocateStored(const Level& level, const Entry& entry, WindowState& window) {
  std::uint64_t data = 0;
  if (const int error = LocateZipData(level.zip, entry.zip, data)) return error;
  window = {level.bytes, data, entry.zip.compressed_size};
  return 0;
}

bool Deflated(const Entry& entry) { return entry.zip.method == 8; }

// The file `entry` of `outer`, as the bytes of the next level.
int Enter(const Level& outer, const Entry& entry, Level& inner) {
  if (outer.is_fat) {
    inner.fat_file.volume = &outer.fat;
    inner.fat_file.entry = entry.fat;
    inner.bytes = FatFileSource(inner.fat_file);
    return 0;
  }
  if (const int error = LocateStored(outer, entry, inner.window)) return error;
  if (!Deflated(entry)) {
    inner.bytes = WindowSource(inner.window);
    return 0;
  }
  if (const int error = InflateWhole(WindowSource(inner.window), entry.zip.size,
                                     LargestInflatedContainer, inner.inflated)) {
    return error;
  }
  inner.memory = {inner.inflated.data(), inner.inflated.size()};
  inner.bytes = MemorySource(inner.memory);
  return 0;
}

// The member `entry` of `level`, ready to be read front to back.
int Open(const Level& level, const Entry& entry, Member& member) {
  if (entry.folder) return AccessDenied;
  if (level.is_fat) {
    member.fat_file.volume = &level.fat;
    member.fat_file.entry = entry.fat;
    member.content = FatFileSource(member.fat_file);
    member.size = entry.fat.size;
    member.stamp = entry.fat.stamp;
    return 0;
  }
  if (const int error = LocateStored(level, entry, member.window)) return error;
  member.content = WindowSource(member.window);
  member.size = entry.zip.size;
  member.stamp = entry.zip.stamp;
  return Deflated(entry) ? StartInflate(member.content, member.size, member.inflater) : 0;
}

// What a member that cannot be entered says of itself: too large to inflate, its data short
// or corrupt. Anything else is a failure of the reads themselves, and is reported as such.
bool IsMalformed(int error) {
  return error == FileNotFound || error == ReadPastEnd || error == DataError;
}

int OpenInside(Member& member, const std::vector<std::string>& parts, int host_error) {
  std::size_t next = 0;
  for (;;) {
    Level& level = *member.levels.back();
    // A host file that holds no container is what the host said it was, and a member with more
    // of the path after it is no folder.
    if (!Recognise(level, parts, next)) {
      return member.levels.size() == 1 ? host_error : PathNotFound;
    }
    Entry entry;
    if (const int error = Walk(level, parts, next, entry)) return error;
    if (next == parts.size()) return Open(level, entry, member);
    // A file with more of the path after it: a container in a container, or no folder at all.
    if (member.levels.size() == MaxNesting) return PathNotFound;
    member.levels.push_back(std::make_unique<Level>());
    if (const int error = Enter(level, entry, *member.levels.back())) {
      return IsMalformed(error) ? PathNotFound : error;
    }
  }
}

Member* Find(std::intptr_t handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= members.size()) return nullptr;
  return members[static_cast<std::size_t>(handle)].get();
}

}  // namespace

int OpenMember(std::string_view path, int host_error, std::intptr_t& handle) {
  std::size_t slot = 0;
  while (slot < members.size() && members[slot] != nullptr) ++slot;
  if (slot == members.size()) return TooManyOpenFiles;

  auto member = std::make_unique<Member>();
  const std::size_t inside = OpenContainerFile(path, member->host);
  if (inside == 0) return host_error;
  auto outermost = std::make_unique<Level>();
  outermost->host.handle = member->host;
  std::int64_t size = 0;
  int error = host::QuerySize(member->host, size);
  outermost->bytes = {ReadHost, &outermost->host, static_cast<std::uint64_t>(size)};
  member->levels.push_back(std::move(outermost));

  if (error == 0) error = OpenInside(*member, SplitInside(path.substr(inside)), host_error);
  if (error != 0) {
    (void)host::CloseFile(member->host);
    return error;
  }
  members[slot] = std::move(member);
  handle = static_cast<std::intptr_t>(slot);
  return 0;
}

int CloseMember(std::intptr_t handle) {
  Member* member = Find(handle);
  if (member == nullptr) return InvalidHandle;
  const int error = host::CloseFile(member->host);
  members[static_cast<std::size_t>(handle)].reset();
  return error;
}

int ReadMember(std::intptr_t handle, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  Member* member = Find(handle);
  if (member == nullptr) return InvalidHandle;
  const std::uint64_t left = member->size - member->position;
  if (left < count) count = static_cast<std::size_t>(left);
  if (count == 0) return 0;
  const int error = member->inflater ? InflateSome(*member->inflater, into, count, got)
                                     : ReadAt(member->content, member->position, into, count, got);
  member->position += got;
  return error;
}

std::int64_t MemberSize(std::intptr_t handle) {
  const Member* member = Find(handle);
  return member == nullptr ? 0 : static_cast<std::int64_t>(member->size);
}

std::uint32_t MemberStamp(std::intptr_t handle) {
  const Member* member = Find(handle);
  return member == nullptr ? 0 : member->stamp;
}

}  // namespace platform::containers
