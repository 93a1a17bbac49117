#include "platform/containers/core/walk.h"

#include <array>
#include <memory>
#include <set>
#include <span>

#include "platform/containers/core/decoded.h"
#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"

namespace platform::containers {

// One container on a way: the bytes it was found in, the layers found on them, and its kind.
struct Level {
  Mount outer;  // the container whose member these bytes are; none for the outermost
  int depth = 1;
  DecodeBudget own_budget;  // the outermost level's: every level inside takes from it
  DecodeBudget* budget = &own_budget;
  std::uint64_t budget_taken = 0;  // what this level's decoded bytes hold of it
  Related related;
  Owned bytes_state = NoState();  // behind `bytes`, when a member's content is decoded
  Content member;                 // what `bytes` reads through, when they are a member's
  Source bytes;
  std::vector<Owned> layers;  // each layer found, outermost first; their sources read on
  int drives = 0;
  const Kind* kind = nullptr;
  Owned kind_state = NoState();

  Level() = default;
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  // A member's decoded bytes go with its level, and what they took goes back to the budget, so
  // that a walk through every member of an archive may enter each in turn. The budget is the
  // outermost level's, which `outer` keeps alive until this body has run.
  ~Level() { budget->left += budget_taken; }
};

namespace {

// A disk image in a disk image (a partition inside a VHD) is two layers; a way that finds more
// than this on one level is a loop of some kind.
constexpr int MaxLayers = 4;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool MeansNoSuchContainer(int error) {
  return error == FileNotFound || error == ReadPastEnd || error == DataError;
}

int ExtentOf(const Kind& kind, const void* state, const Source& bytes, std::uint64_t& end) {
  end = bytes.size;
  return kind.extent != nullptr ? kind.extent(state, end) : 0;
}

// Whether the container that `kind` found in `bytes` is the only one there. A kind later in
// the table that finds a container of its own whose bytes reach past the first one's end (a
// ZIP appended to an ARC archive or to a floppy image, which unzip and 7-Zip then read) makes
// the file two containers at once, and their tools extract different members: as with an end
// record hidden in a ZIP's comment, neither is read. A container that ends within the first
// one (a ZIP that is the last file of a full floppy) is one of its members and changes
// nothing. Only bytes left over after the first container's end are worth a search, so a
// file that the first one fills costs no read more.
int IsAlone(const Source& bytes, const Kind& kind, const void* state, std::span<const Format> later,
            bool& alone) {
  alone = true;
  std::uint64_t end = 0;
  if (const int error = ExtentOf(kind, state, bytes, end)) return error;
  if (end >= bytes.size) return 0;
  for (const Format& format : later) {
    if (format.kind == nullptr) continue;
    Owned other = NoState();
    bool found = false;
    if (const int error = format.kind->mount(bytes, other, found)) {
      if (MeansNoSuchContainer(error)) continue;
      return error;
    }
    if (!found) continue;
    std::uint64_t other_end = 0;
    if (const int error = ExtentOf(*format.kind, other.get(), bytes, other_end)) return error;
    if (other_end > end) {
      alone = false;
      return 0;
    }
  }
  return 0;
}

// Tries every format on `level.bytes`: a layer found gives the bytes to try next, a kind found
// ends the search.
int Recognise(Level& level, int drive, bool& found, bool& drive_taken) {
  found = false;
  drive_taken = false;
  Source bytes = level.bytes;
  const std::span<const Format> formats = Formats();
  for (int layers = 0;;) {
    bool layered = false;
    for (std::size_t at = 0; at < formats.size(); ++at) {
      const Format& format = formats[at];
      bool here = false;
      if (format.kind != nullptr) {
        if (const int error = format.kind->mount(bytes, level.kind_state, here)) return error;
        if (!here) continue;
        bool alone = false;
        if (const int error = IsAlone(bytes, *format.kind, level.kind_state.get(),
                                      formats.subspan(at + 1), alone)) {
          return error;
        }
        if (!alone) {
          level.kind_state = NoState();
          return 0;
        }
        level.kind = format.kind;
        found = true;
        return 0;
      }
      if (layers == MaxLayers) continue;
      LayerContext context;
      context.drive = drive_taken ? -1 : drive;
      context.related = level.related;
      Owned state = NoState();
      Source inner;
      if (const int error = format.layer->open(bytes, context, state, inner, here)) return error;
      if (!here) continue;
      level.layers.push_back(std::move(state));
      drive_taken = drive_taken || context.drive_taken;
      if (context.drives > 0) level.drives = context.drives;
      bytes = inner;
      layered = true;
      ++layers;
      break;
    }
    if (!layered) return 0;
  }
}

int KeepIfRecognised(Mount level, int drive, Mount& mount, bool& found, bool& drive_taken) {
  if (const int error = Recognise(*level, drive, found, drive_taken)) return error;
  if (found) mount = std::move(level);
  return 0;
}

}  // namespace

PathInside SplitInside(std::string_view path) {
  PathInside inside;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    const std::string_view part = path.substr(start, at - start);
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      if (part == ".." && !inside.parts.empty()) inside.parts.pop_back();
      continue;
    }
    inside.parts.emplace_back(part);
  }
  if (!path.empty()) {
    const std::size_t last = path.find_last_not_of("/\\");
    const std::string_view tail = last == std::string_view::npos ? path : path.substr(0, last + 1);
    const std::size_t start = tail.find_last_of("/\\");
    const std::string_view final_part =
        start == std::string_view::npos ? tail : tail.substr(start + 1);
    inside.wants_folder = last != path.size() - 1 || final_part == "." || final_part == "..";
  }
  return inside;
}

int DriveIndex(std::string_view component) {
  if (component.size() != 2 || component[1] != ':') return -1;
  const char letter = DosUpper(component[0]);
  return letter >= 'C' && letter <= 'Z' ? letter - 'C' : -1;
}

int MountSource(const Source& bytes, const Related& related, int drive, Mount& mount, bool& found,
                bool& drive_taken) {
  auto level = std::make_shared<Level>();
  level->bytes = bytes;
  level->related = related;
  return KeepIfRecognised(std::move(level), drive, mount, found, drive_taken);
}

namespace {

std::shared_ptr<Level> LevelInside(const Mount& outer) {
  auto level = std::make_shared<Level>();
  level->outer = outer;
  level->depth = outer->depth + 1;
  level->budget = outer->budget;
  return level;
}

// A member's content read whole by the caller, kept as its level's bytes.
struct HeldContent {
  std::unique_ptr<unsigned char[]> bytes;
  MemoryState memory;
};

}  // namespace

int MountMember(const Mount& outer, const Entry& entry, int drive, Mount& inner, bool& found,
                bool& drive_taken, KeptEnds ends) {
  found = false;
  drive_taken = false;
  if (entry.folder || outer->depth == MaxNesting) return 0;
  auto level = LevelInside(outer);
  if (const int error = outer->kind->open(outer->kind_state.get(), entry, level->member)) {
    return MeansNoSuchContainer(error) ? 0 : error;
  }
  if (level->member.decode == nullptr) {
    level->bytes = level->member.stored;
  } else {
    const std::uint64_t memory = DecodedMemory(level->member.size);
    if (const int error = StartDecoded(level->member, *level->budget, level->bytes_state,
                                       level->bytes, std::move(ends))) {
      return MeansNoSuchContainer(error) ? 0 : error;
    }
    level->budget_taken = memory;
  }
  // A member that cannot be recognised for what it holds (its data short or corrupt where a
  // container would start) is simply no container.
  const int error = KeepIfRecognised(std::move(level), drive, inner, found, drive_taken);
  return MeansNoSuchContainer(error) ? 0 : error;
}

int MountMemberContent(const Mount& outer, std::unique_ptr<unsigned char[]> content,
                       std::uint64_t size, int drive, Mount& inner, bool& found,
                       bool& drive_taken) {
  found = false;
  drive_taken = false;
  if (outer->depth == MaxNesting) return 0;
  // Taken from the budget as the same member decoded would take it, so that a way is entered
  // or not whichever of the two enters it.
  const std::uint64_t memory = DecodedMemory(size);
  if (size > HeldWhole || memory > outer->budget->left) return 0;
  auto level = LevelInside(outer);
  auto* held = Make<HeldContent>(level->bytes_state);
  if (held == nullptr) return NotEnoughMemory;
  held->bytes = std::move(content);
  held->memory = {held->bytes.get(), size};
  level->bytes = MemorySource(held->memory);
  level->budget->left -= memory;
  level->budget_taken = memory;
  const int error = KeepIfRecognised(std::move(level), drive, inner, found, drive_taken);
  return MeansNoSuchContainer(error) ? 0 : error;
}

int DrivesOf(const Mount& mount) { return mount->drives; }

Entry RootOf(const Mount& mount) { return mount->kind->root(mount->kind_state.get()); }

int FindIn(const Mount& mount, const Entry& folder, std::string_view name, Entry& found) {
  if (!folder.folder) return FileNotFound;
  return mount->kind->find(mount->kind_state.get(), folder, name, found);
}

int ListIn(const Mount& mount, const Entry& folder, EntryVisitor visit, void* context) {
  if (!folder.folder) return 0;
  return mount->kind->list(mount->kind_state.get(), folder, visit, context);
}

int OpenIn(const Mount& mount, const Entry& file, MemberReader& reader) {
  if (file.folder) return AccessDenied;
  reader = MemberReader{};
  if (const int error = mount->kind->open(mount->kind_state.get(), file, reader.content)) {
    return error;
  }
  if (reader.content.decode != nullptr) {
    const Content& content = reader.content;
    if (const int error =
            content.decode(content.stored, content.size, content.variant, reader.decoder)) {
      return error;
    }
  }
  reader.mount = mount;
  reader.entry = file;
  return 0;
}

int ReadFrom(MemberReader& reader, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  const std::uint64_t left = reader.content.size - reader.position;
  if (left < count) count = static_cast<std::size_t>(left);
  if (count == 0) return 0;
  const int error = reader.decoder.read != nullptr
                        ? ReadDecoded(reader.decoder, into, count, got)
                        : ReadAt(reader.content.stored, reader.position, into, count, got);
  reader.position += got;
  return error;
}

namespace {

// Walks the folders of `mount` from its root while `path` lasts and names folders; stops at the
// last part, or at a file with parts left, which may be a container in turn. A folder reached a
// second time on the way (a FAT folder entry pointing back at a folder above it) ends the walk:
// a path through it could go round for as long as the path is. The root, where the walk starts,
// may be reached once, as DOS reads a subfolder entry of cluster 0.
int WalkFolders(const Mount& mount, const PathInside& path, Revisits revisits, std::size_t& next,
                Entry& entry) {
  entry = RootOf(mount);
  std::set<std::array<std::uint64_t, 3>> on_the_way;
  while (next < path.parts.size() && entry.folder) {
    Entry found;
    const int error = FindIn(mount, entry, path.parts[next], found);
    if (error == FileNotFound && next + 1 < path.parts.size()) return PathNotFound;
    if (error != 0) return error;
    if (revisits == Revisits::EndTheWay && found.folder && !on_the_way.insert(found.place).second) {
      return PathNotFound;
    }
    entry = std::move(found);
    ++next;
  }
  return 0;
}

}  // namespace

int WalkPath(const Mount& outermost, const PathInside& path, std::size_t first, PathEnd& end,
             Revisits revisits) {
  end = PathEnd{};
  end.mount = outermost;
  end.drive_taken = first > 0;
  std::size_t next = first;
  for (;;) {
    const std::size_t level_start = next;
    if (const int error = WalkFolders(end.mount, path, revisits, next, end.entry)) return error;
    end.at_root = next == level_start;
    if (next == path.parts.size()) return 0;
    // A file with more of the path after it: a container in a container, or no folder at all.
    const int drive = DriveIndex(path.parts[next]);
    Mount inner;
    bool found = false;
    bool drive_taken = false;
    if (const int error = MountMember(end.mount, end.entry, drive, inner, found, drive_taken)) {
      return error;
    }
    if (!found) return PathNotFound;
    if (drive_taken) ++next;
    end.outer = std::move(end.mount);
    end.member = std::move(end.entry);
    end.mount = std::move(inner);
    end.drive_taken = drive_taken;
  }
}

int OpenPath(const Mount& outermost, const PathInside& path, std::size_t first,
             MemberReader& reader) {
  PathEnd end;
  if (const int error = WalkPath(outermost, path, first, end)) return error;
  if (path.wants_folder && !end.entry.folder) return PathNotFound;  // as a host answers "file/"
  return OpenIn(end.mount, end.entry, reader);
}

}  // namespace platform::containers
