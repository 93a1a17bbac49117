// Folders implied by the paths of a chain of headers. Every lookup walks the chain once (and
// once more to recall a folder's own path), and keeps no more than the member in hand.
#include "platform/containers/archives/member_paths.h"

#include <map>
#include <vector>

#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t FolderHeader = 0;  // Entry::place of a folder
constexpr std::size_t FolderDepth = 1;

// The first `depth` components of `path`.
std::string_view Leading(std::string_view path, std::uint64_t depth) {
  std::size_t end = 0;
  for (std::uint64_t k = 0; k < depth; ++k) {
    const std::size_t from = k == 0 ? 0 : end + 1;
    const std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) return path;
    end = slash;
  }
  return path.substr(0, end);
}

struct Recall {
  std::uint64_t header = 0;
  std::uint64_t depth = 0;
  std::string prefix;
  bool found = false;
};

bool RecallOne(void* context, const ChainMember& member) {
  auto& recall = *static_cast<Recall*>(context);
  if (member.entry.place[0] != recall.header) return true;
  recall.prefix = std::string(Leading(member.path, recall.depth));
  recall.found = true;
  return false;
}

// The path of `folder`, "" for the root; FileNotFound when its member is gone.
int FolderPath(WalkMembers walk, const void* archive, const Entry& folder, std::string& prefix) {
  prefix.clear();
  if (folder.place[FolderDepth] == 0) return 0;
  Recall recall;
  recall.header = folder.place[FolderHeader];
  recall.depth = folder.place[FolderDepth];
  if (const int error = walk(archive, RecallOne, &recall)) return error;
  if (!recall.found) return FileNotFound;
  prefix = std::move(recall.prefix);
  return 0;
}

// The component of `path` right below `prefix`, and whether it is the last; false when the
// path is not below the prefix.
bool Below(std::string_view path, std::string_view prefix, std::string_view& component,
           bool& last) {
  if (!prefix.empty()) {
    if (path.size() <= prefix.size() || path[prefix.size()] != '/' ||
        !SameName(path.substr(0, prefix.size()), prefix)) {
      return false;
    }
    path.remove_prefix(prefix.size() + 1);
  }
  const std::size_t slash = path.find('/');
  last = slash == std::string_view::npos;
  component = path.substr(0, slash);
  return true;
}

Entry FolderEntry(std::string_view name, const ChainMember& member, std::uint64_t depth) {
  Entry folder;
  folder.name = std::string(name);
  folder.folder = true;
  if (member.folder) {
    folder.stamp = member.entry.stamp;
    folder.form = member.entry.form;
  }
  folder.place[FolderHeader] = member.entry.place[0];
  folder.place[FolderDepth] = depth;
  return folder;
}

Entry FileEntry(std::string_view name, const ChainMember& member) {
  Entry file = member.entry;
  file.name = std::string(name);
  file.folder = false;
  return file;
}

// What the members of one name in a folder make of it, as the chain goes: the last file of the
// name, the first folder's own header, and the first member below it. A name that members lie
// below is a folder, though a file has the name too: LH/2 for OS/2 keeps a folder's extended
// attributes as such a file, and extracting makes the folder that holds them.
struct Named {
  Entry file;
  Entry folder;
  bool file_found = false;
  bool folder_declared = false;
  bool folder_found = false;
  bool below = false;  // a member lies below the name
};

void TakeNamed(Named& named, std::string_view component, bool last, const ChainMember& member,
               std::uint64_t depth) {
  if (last && !member.folder) {
    named.file = FileEntry(component, member);  // a later one of the same name replaces it
    named.file_found = true;
    return;
  }
  if (!last) named.below = true;
  if (!named.folder_found || (!named.folder_declared && last)) {
    named.folder = FolderEntry(component, member, depth + 1);
    named.folder_found = true;
    named.folder_declared = last;
  }
}

// The entry a lookup of the name gives.
const Entry& ChosenEntry(const Named& named) {
  return named.file_found && !named.below ? named.file : named.folder;
}

struct Search {
  std::string_view prefix;
  std::string_view name;
  std::uint64_t depth = 0;  // the folder's
  Named named;
  bool found = false;
};

bool SearchOne(void* context, const ChainMember& member) {
  auto& search = *static_cast<Search*>(context);
  std::string_view component;
  bool last = false;
  if (!Below(member.path, search.prefix, component, last) || !SameName(component, search.name)) {
    return true;
  }
  TakeNamed(search.named, component, last, member, search.depth);
  search.found = true;
  return true;
}

std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

struct Listing {
  std::string_view prefix;
  std::uint64_t depth = 0;
  std::map<std::string, std::size_t> seen;  // by Key: names that SameName takes for one
  std::vector<Named> names;                 // at most one for each member in the chain
};

bool ListOne(void* context, const ChainMember& member) {
  auto& listing = *static_cast<Listing*>(context);
  std::string_view component;
  bool last = false;
  if (!Below(member.path, listing.prefix, component, last)) return true;
  const auto [at, fresh] = listing.seen.emplace(Key(component), listing.names.size());
  if (fresh) listing.names.emplace_back();
  TakeNamed(listing.names[at->second], component, last, member, listing.depth);
  return true;
}

}  // namespace

bool NormalizeMemberPath(std::string_view text, std::string& path) {
  path.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view component = text.substr(start, stop - start);
    if (component == "..") return false;
    if (!component.empty() && component != ".") {
      if (!path.empty()) path += '/';
      path += component;
    }
    start = stop + 1;
  }
  return !path.empty();
}

Entry MemberRoot() {
  Entry root;
  root.folder = true;
  return root;
}

int FindMember(WalkMembers walk, const void* archive, const Entry& folder, std::string_view name,
               Entry& found) {
  if (!folder.folder || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return FileNotFound;
  }
  std::string prefix;
  if (const int error = FolderPath(walk, archive, folder, prefix)) return error;
  Search search;
  search.prefix = prefix;
  search.name = name;
  search.depth = folder.place[FolderDepth];
  if (const int error = walk(archive, SearchOne, &search)) return error;
  if (!search.found) return FileNotFound;
  found = ChosenEntry(search.named);
  return 0;
}

int ListMembers(WalkMembers walk, const void* archive, const Entry& folder, EntryVisitor visit,
                void* context) {
  if (!folder.folder) return FileNotFound;
  std::string prefix;
  if (const int error = FolderPath(walk, archive, folder, prefix)) return error;
  Listing listing;
  listing.prefix = prefix;
  listing.depth = folder.place[FolderDepth];
  if (const int error = walk(archive, ListOne, &listing)) return error;
  for (const Named& named : listing.names) {
    if (!visit(context, ChosenEntry(named))) break;
  }
  return 0;
}

}  // namespace platform::containers
