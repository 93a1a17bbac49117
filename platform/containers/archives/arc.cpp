// ARC and PAK archives as a kind of container: a chain of member headers, each 0x1A, a method
// byte, a name of up to 12 bytes, the stored size, the DOS date and time, a CRC-16 of the
// content and the original size (the oldest method's header stops before it), the member's
// stored bytes after it, and 0x1A 0x00 at the end. There are no folders: every member is in
// the root.
//
// The archive is taken only when its chain reaches the end marker inside the bytes, every
// header and member fitting them, each step moving forward by a header at least, so no field
// can keep the walk going. The members are kept once the archive is open (as few bytes each as
// a header's fields take), and the last member of every name marked, for lookups and listings.
// ARC 6's information and control items (methods 20 to 39) are stepped over by their stored
// size and never listed: no folder of a later ARC is entered.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/containers/codecs/arc/arc_decode.h"
#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned char Mark = 0x1A;
constexpr std::uint8_t EndMethod = 0;
constexpr std::uint8_t LastFirstMethod = 11;  // PAK's distilled, the last a first member has
constexpr std::uint8_t LastMethod = 39;       // ARC 6's information and control items end here

// Offsets within a header.
constexpr std::size_t HeaderMark = 0;
constexpr std::size_t HeaderMethod = 1;
constexpr std::size_t HeaderName = 2;
constexpr std::size_t NameLength = 13;  // 12 bytes and their NUL
constexpr std::size_t HeaderStoredSize = 15;
constexpr std::size_t HeaderDate = 19;
constexpr std::size_t HeaderTime = 21;
constexpr std::size_t HeaderOriginalSize = 25;
constexpr std::size_t OldHeaderSize = 25;  // method 1: no original size
constexpr std::size_t HeaderSize = 29;
constexpr std::size_t EndSize = 2;

// Where a member is, in Entry::place.
constexpr std::size_t PlaceData = 0;
constexpr std::size_t PlaceStoredSize = 1;
constexpr std::size_t PlaceMethod = 2;

// A member's header, as small as it fits: an archive's members are all kept once it is open.
struct ArcMember {
  std::uint64_t data = 0;  // where its stored bytes start
  std::uint32_t stored_size = 0;
  std::uint32_t size = 0;
  std::uint32_t stamp = 0;
  std::uint8_t method = 0;
  std::uint8_t name_length = 0;
  bool last = false;                        // no later member has the same name
  std::array<char, NameLength - 1> name{};  // as stored, code page 437, before its NUL
};

std::string_view NameOf(const ArcMember& member) {
  return {member.name.data(), member.name_length};
}

// The header at `at`. `valid` false where it is no header, or its member does not fit the
// bytes; `end` for the end marker.
int ReadHeader(const Source& bytes, std::uint64_t at, bool first, ArcMember& member, bool& valid,
               bool& end) {
  valid = false;
  end = false;
  if (at > bytes.size || bytes.size - at < EndSize) return 0;
  unsigned char header[HeaderSize] = {};
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(HeaderSize, bytes.size - at));
  if (const int error = ReadExact(bytes, at, header, length)) return error;
  if (header[HeaderMark] != Mark) return 0;
  member.method = header[HeaderMethod];
  if (member.method == EndMethod) {
    valid = true;
    end = true;
    return 0;
  }
  if (member.method > (first ? LastFirstMethod : LastMethod)) return 0;
  const std::size_t header_size = member.method == ArcOldStored ? OldHeaderSize : HeaderSize;
  if (length < header_size) return 0;
  const auto* name = reinterpret_cast<const char*>(header + HeaderName);
  const auto* nul = static_cast<const char*>(std::memchr(name, 0, NameLength));
  if (nul == nullptr) return 0;
  member.name_length = static_cast<std::uint8_t>(nul - name);
  std::memcpy(member.name.data(), name, member.name_length);
  member.stored_size = Le32(header + HeaderStoredSize);
  member.size =
      member.method == ArcOldStored ? member.stored_size : Le32(header + HeaderOriginalSize);
  member.stamp = static_cast<std::uint32_t>(Le16(header + HeaderTime)) |
                 static_cast<std::uint32_t>(Le16(header + HeaderDate)) << 16;
  member.data = at + header_size;
  valid = member.stored_size <= bytes.size - member.data;
  return 0;
}

// Walks the chain from the first header, handing each member to `each` (which answers false
// to stop). `complete` is set when the chain reaches the end marker.
template <class Each>
int WalkChain(const Source& bytes, Each each, bool& complete) {
  complete = false;
  std::uint64_t at = 0;
  ArcMember member;
  for (bool first = true;; first = false) {
    bool valid = false;
    bool end = false;
    if (const int error = ReadHeader(bytes, at, first, member, valid, end)) return error;
    if (!valid) return 0;
    if (end) {
      complete = !first;
      return 0;
    }
    if (!each(member)) return 0;
    at = member.data + member.stored_size;
  }
}

// A name that a path can reach: not empty, no separator, not "." or "..".
bool Reachable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// Members a name reaches: files of a method this kind knows, not ARC 6's items.
bool Listed(const ArcMember& member) {
  return member.method <= LastFirstMethod && Reachable(NameOf(member));
}

// The members of methods 1 to 11 whose names a path can reach, in the archive's order.
struct ArcArchive {
  Source bytes;
  std::unique_ptr<ArcMember[]> members;
  std::size_t count = 0;
  std::uint64_t end = 0;  // past the end marker
};

// Names in the order of their upper-case forms, as DOS compares them. Code page 437 turns into
// UTF-8 a byte at a time, so names that compare the same stored compare the same turned.
int CompareFolded(std::string_view a, std::string_view b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    const auto x = static_cast<unsigned char>(DosUpper(a[k]));
    const auto y = static_cast<unsigned char>(DosUpper(b[k]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Marks the last member of every name, through one sort of the members by name.
int MarkLast(ArcArchive& archive) {
  if (archive.count == 0) return 0;
  std::unique_ptr<std::size_t[]> order(new (std::nothrow) std::size_t[archive.count]);
  if (order == nullptr) return NotEnoughMemory;
  for (std::size_t k = 0; k < archive.count; ++k) order[k] = k;
  const ArcMember* members = archive.members.get();
  std::sort(order.get(), order.get() + archive.count, [members](std::size_t a, std::size_t b) {
    const int compared = CompareFolded(NameOf(members[a]), NameOf(members[b]));
    return compared != 0 ? compared < 0 : a < b;
  });
  for (std::size_t k = 0; k < archive.count; ++k) {
    const bool next_same =
        k + 1 < archive.count &&
        CompareFolded(NameOf(members[order[k]]), NameOf(members[order[k + 1]])) == 0;
    archive.members[order[k]].last = !next_same;
  }
  return 0;
}

// Reads the chain into the archive's members: once to count the members and see it end, once
// to keep them, into memory that the bytes themselves bound (a member takes 25 bytes at least).
int ReadMembers(ArcArchive& archive, bool& complete) {
  std::size_t count = 0;
  const auto counting = [&count](const ArcMember& member) {
    if (Listed(member)) ++count;
    return true;
  };
  if (const int error = WalkChain(archive.bytes, counting, complete); error != 0 || !complete) {
    return error;
  }
  if (count > 0) {
    archive.members.reset(new (std::nothrow) ArcMember[count]);
    if (archive.members == nullptr) return NotEnoughMemory;
  }
  const auto keeping = [&archive, count](const ArcMember& member) {
    if (Listed(member) && archive.count < count) archive.members[archive.count++] = member;
    archive.end = member.data + member.stored_size + EndSize;
    return true;
  };
  if (const int error = WalkChain(archive.bytes, keeping, complete)) return error;
  return MarkLast(archive);
}

Entry EntryFrom(const ArcMember& member) {
  Entry entry;
  entry.name = Cp437ToUtf8(NameOf(member));
  entry.size = member.size;
  entry.stamp = member.stamp;
  entry.form = StampForm::Dos;
  entry.place[PlaceData] = member.data;
  entry.place[PlaceStoredSize] = member.stored_size;
  entry.place[PlaceMethod] = member.method;
  return entry;
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  found = false;
  Owned made = NoState();
  auto* archive = Make<ArcArchive>(made);
  if (archive == nullptr) return NotEnoughMemory;
  archive->bytes = bytes;
  bool complete = false;
  if (const int error = ReadMembers(*archive, complete); error != 0 || !complete) return error;
  state = std::move(made);
  found = true;
  return 0;
}

Entry Root(const void*) {
  Entry root;
  root.folder = true;
  return root;
}

int Find(void* state, const Entry& folder, std::string_view name, Entry& found) {
  const auto& archive = StateOf<ArcArchive>(state);
  if (!folder.folder || !folder.name.empty()) return FileNotFound;
  for (std::size_t k = archive.count; k-- > 0;) {
    const ArcMember& member = archive.members[k];
    if (member.last && SameName(Cp437ToUtf8(NameOf(member)), name)) {
      found = EntryFrom(member);
      return 0;
    }
  }
  return FileNotFound;
}

int List(void* state, const Entry& folder, EntryVisitor visit, void* context) {
  const auto& archive = StateOf<ArcArchive>(state);
  if (!folder.folder || !folder.name.empty()) return 0;
  for (std::size_t k = 0; k < archive.count; ++k) {
    if (archive.members[k].last && !visit(context, EntryFrom(archive.members[k]))) break;
  }
  return 0;
}

int Open(void* state, const Entry& file, Content& content) {
  const auto& archive = StateOf<ArcArchive>(state);
  const auto method = static_cast<std::uint8_t>(file.place[PlaceMethod]);
  const bool stored = method == ArcOldStored || method == ArcStored;
  if (file.folder || (!stored && !ArcMethodDecodes(method))) return AccessDenied;
  const std::uint64_t data = file.place[PlaceData];
  if (const int error = StoreWindow(archive.bytes, data, file.place[PlaceStoredSize], content)) {
    return error;
  }
  content.decode = stored ? nullptr : StartArcDecoder;
  content.variant = method;
  content.size = file.size;
  content.stamp = file.stamp;
  content.form = StampForm::Dos;
  return 0;
}

int Extent(const void* state, std::uint64_t& end) {
  end = StateOf<ArcArchive>(state).end;
  return 0;
}

}  // namespace

const Kind ArcKind = {Mount, Root, Find, List, Open, Extent};

}  // namespace platform::containers
