// Archives that list their members as a chain of headers, each with a whole path (ARJ, LHA):
// folders are what the paths imply, looked up and listed the same way for every such archive.
// A kind hands its members on in archive order; these find a name in a folder and list one.
#pragma once

#include <string>
#include <string_view>

#include "platform/containers/core/format.h"

namespace platform::containers {

struct ChainMember {
  std::string path;     // as NormalizeMemberPath makes it
  bool folder = false;  // the archive declares it a folder
  Entry entry;          // size, stamp and form; place[0] is where the member's header is
};

// Hands one member on; answers false to stop the walk.
using MemberVisitor = bool (*)(void* context, const ChainMember& member);
// Every member of `archive`, in order; 0 or the code of a failing read.
using WalkMembers = int (*)(const void* archive, MemberVisitor visit, void* context);

// A stored name (UTF-8 already) as a path to compare: '\' and '/' both separate, empty and "."
// components are dropped (so "\A" and ".\A" are found where extracting puts them), and
// components are joined by '/'. False for a name no path reaches: empty, or with a ".."
// component, which would land outside the archive.
bool NormalizeMemberPath(std::string_view text, std::string& path);

// The root folder. A folder's entry keeps a member whose path lies at or below it (place[0])
// and how many components its own path has (place[1]; 0 for the root).
Entry MemberRoot();

// `name` in `folder`, compared as SameName does: a folder when paths below it (or only a
// folder's own header) name it, else the last member whose whole path is that one.
int FindMember(WalkMembers walk, const void* archive, const Entry& folder, std::string_view name,
               Entry& found);

// Each name that `folder` holds, once, in the order it first appears, as FindMember finds it.
int ListMembers(WalkMembers walk, const void* archive, const Entry& folder, EntryVisitor visit,
                void* context);

// A Kind's root, find and list over the members its `walk` hands on.
inline Entry ChainRoot(const void* /*archive*/) { return MemberRoot(); }
template <WalkMembers walk>
int FindInChain(void* archive, const Entry& folder, std::string_view name, Entry& found) {
  return FindMember(walk, archive, folder, name, found);
}
template <WalkMembers walk>
int ListInChain(void* archive, const Entry& folder, EntryVisitor visit, void* context) {
  return ListMembers(walk, archive, folder, visit, context);
}

}  // namespace platform::containers
