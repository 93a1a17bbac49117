// The way into containers, shared by the file records of zoziri and by zoziri-scan: a source
// mounted as a container (through any layers to a kind), its folders walked and listed, its
// members opened and read, and a member entered as a container in turn. Knows no format by
// name: every format comes from the table of format.h.
//
// A Mount is one level, and keeps every level outside it alive. A mount, and what is opened
// through it, is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/core/decoded.h"
#include "platform/containers/core/format.h"

namespace platform::containers {

inline constexpr int MaxNesting = 16;  // containers on one way, the outermost included

struct Level;
using Mount = std::shared_ptr<Level>;

// A path inside a container: '/' and '\' both separate, repeated ones fold, and "." and ".."
// resolve as text, never above the container's root. A path that ends in a separator, "." or
// ".." can only mean a folder.
struct PathInside {
  std::vector<std::string> parts;
  bool wants_folder = false;
};
PathInside SplitInside(std::string_view path);

// "C:" to "Z:", either case: the drive's place from C:, or -1 for any other name.
int DriveIndex(std::string_view component);

// Mounts `bytes` as the outermost container; the bytes' state must outlive the mount. `drive`
// picks a volume of a partitioned disk (-1: the first); `drive_taken` says whether a layer used
// it. `related` opens the files an image names. Answers 0 with `found` or not, or the code of a
// read that failed.
int MountSource(const Source& bytes, const Related& related, int drive, Mount& mount, bool& found,
                bool& drive_taken);

// The file `entry` of `outer` as a container in turn. `found` false when it is none, or when
// MaxNesting levels are already open. `ends`, when a reader kept them, answer the looks at the
// member's start and end.
int MountMember(const Mount& outer, const Entry& entry, int drive, Mount& inner, bool& found,
                bool& drive_taken, KeptEnds ends = {});

// As MountMember, for a decoded member of `size` bytes, at most HeldWhole, whose whole content
// the caller has read and hands over in `content` (a scan that has just checked it): entered
// from those bytes rather than decoded again. They take from the budget what decoding would.
int MountMemberContent(const Mount& outer, std::unique_ptr<unsigned char[]> content,
                       std::uint64_t size, int drive, Mount& inner, bool& found, bool& drive_taken);

// How many volumes by drive letter the layers of this level offer (0: none, the volume is the
// container itself).
int DrivesOf(const Mount& mount);

Entry RootOf(const Mount& mount);
int FindIn(const Mount& mount, const Entry& folder, std::string_view name, Entry& found);
int ListIn(const Mount& mount, const Entry& folder, EntryVisitor visit, void* context);

// A member open for reading front to back.
struct MemberReader {
  Mount mount;
  Entry entry;
  Content content;
  Decoder decoder;
  std::uint64_t position = 0;
};
int OpenIn(const Mount& mount, const Entry& file, MemberReader& reader);
// The next bytes, up to `count`; `got` is 0 only at the member's end, or where its data ends
// before its size.
int ReadFrom(MemberReader& reader, char* into, std::size_t count, std::size_t& got);

// Where a path inside containers leads: the level it ends in, what it names there, and how that
// level was reached, for a walker that lists what it names or mounts the level again.
struct PathEnd {
  Mount mount;
  Entry entry;               // a file, a folder, or the level's root
  bool at_root = true;       // no part of the path named an entry of this level
  bool drive_taken = false;  // the level was mounted by a drive letter of the path
  Mount outer;               // the level this one is a member of; none for the outermost
  Entry member;              // that member of `outer`
};

// Walks `path` from the root of `mount`, through members that are containers in turn, to what
// it names. A path that leaves a container at a file that is none is PathNotFound. `path` is
// walked from its part `first` on (a drive letter the outermost mount took comes before it).
// A folder met a second time on one level ends the way, PathNotFound, unless `revisits` lets
// the way go through it again.
enum class Revisits : unsigned char { EndTheWay, PassThrough };
int WalkPath(const Mount& mount, const PathInside& path, std::size_t first, PathEnd& end,
             Revisits revisits = Revisits::EndTheWay);

// Walks `path` as WalkPath does and opens the member it names; a folder is AccessDenied.
int OpenPath(const Mount& mount, const PathInside& path, std::size_t first, MemberReader& reader);

}  // namespace platform::containers
