// A ZIP archive as a kind of container: folders are the prefixes of the names stored, members
// are found through the directory's index, and each is decoded by its method's row.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "platform/containers/archives/zip.h"
#include "platform/containers/archives/zip_methods.h"
#include "platform/containers/core/format.h"
#include "platform/containers/core/owned.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// Members stored in at most this many bytes, their local headers and their data, are read
// through the archive's read-ahead: in a ZIP of thousands of tiny members, one read then brings
// many, where a read of each header and another of each member's data would cost two system
// calls a member. Only a read of a member's data reads a stretch ahead, so that opening a member
// reads none of its content, and a read of the stretch that fails is the failure of the member
// whose content was read. A larger member is read alone, so that no large member's bytes are
// read twice.
constexpr std::uint64_t SmallMember = std::uint64_t{16} << 10;
constexpr std::size_t ReadAheadSize = std::size_t{256} << 10;

constexpr std::align_val_t PageAlignment{4096};
struct PageRelease {
  void operator()(unsigned char* room) const { ::operator delete[](room, PageAlignment); }
};

// The stretch of the archive read last, from `start`. It stops where the central directory
// starts, which the members' data lie before: a read of the last member does not read the
// directory again with it. Its room starts on a page, which the kernel copies a cached file
// into about three times as fast as where new[] puts it.
struct ReadAhead {
  Source archive;
  std::uint64_t stop = 0;
  std::unique_ptr<unsigned char[], PageRelease> bytes;
  std::uint64_t start = 0;
  std::size_t held = 0;
};

// Serves the read from the stretch held; one that is not within it reads a new stretch from
// its offset when `ahead_of_it`, and otherwise is read alone.
int ReadThroughAhead(ReadAhead& ahead, std::uint64_t offset, char* into, std::size_t count,
                     std::size_t& got, bool ahead_of_it) {
  got = 0;
  if (ahead.bytes == nullptr) {
    ahead.bytes.reset(
        static_cast<unsigned char*>(::operator new[](ReadAheadSize, PageAlignment, std::nothrow)));
  }
  const std::uint64_t stretch =
      offset < ahead.stop ? std::min<std::uint64_t>(ReadAheadSize, ahead.stop - offset) : 0;
  if (count >= stretch || ahead.bytes == nullptr) {
    return ReadAt(ahead.archive, offset, into, count, got);
  }
  if (offset < ahead.start || offset - ahead.start > ahead.held ||
      count > ahead.held - (offset - ahead.start)) {
    if (!ahead_of_it) return ReadAt(ahead.archive, offset, into, count, got);
    // A source gives fewer bytes than asked only where its own end, so a stretch read short
    // answers every read within it as the archive would.
    ahead.held = 0;
    ahead.start = offset;
    if (const int error = ReadAt(ahead.archive, offset, reinterpret_cast<char*>(ahead.bytes.get()),
                                 static_cast<std::size_t>(stretch), ahead.held)) {
      ahead.held = 0;
      return error;
    }
  }
  const auto inner = static_cast<std::size_t>(offset - ahead.start);
  got = std::min(count, ahead.held - inner);
  std::copy_n(ahead.bytes.get() + inner, got, reinterpret_cast<unsigned char*>(into));
  return 0;
}

int ReadHeaderThroughAhead(void* state, std::uint64_t offset, char* into, std::size_t count,
                           std::size_t& got) {
  return ReadThroughAhead(*static_cast<ReadAhead*>(state), offset, into, count, got, false);
}

int ReadDataThroughAhead(void* state, std::uint64_t offset, char* into, std::size_t count,
                         std::size_t& got) {
  return ReadThroughAhead(*static_cast<ReadAhead*>(state), offset, into, count, got, true);
}

// The directory is indexed when a lookup needs more than one pass: a folder, a listing. Until
// then a lookup at the root scans it once, and the member found is kept here.
struct ZipState {
  ZipArchive zip;
  ZipIndex index;
  bool indexed = false;
  ZipMember scanned;
  ReadAhead ahead;
  Source small_headers;  // the archive through `ahead`, for the local headers
  Source small_members;  // and for the data, reading ahead
};

// Where an entry is, in Entry::place: a member by its index; a folder by the range of sorted
// names below it and the length of its prefix ("A/B/"; 0 for the root).
constexpr std::size_t PlaceMember = 0;
constexpr std::size_t PlaceScanned = 1;  // set for the member a scan found
constexpr std::size_t PlaceLow = 0;
constexpr std::size_t PlaceHigh = 1;
constexpr std::size_t PlacePrefix = 2;

ZipRange RangeOf(const Entry& folder) {
  return {static_cast<std::size_t>(folder.place[PlaceLow]),
          static_cast<std::size_t>(folder.place[PlaceHigh])};
}

Entry MemberEntry(const ZipIndex& index, std::size_t member, std::string name) {
  const ZipMember& stored = index.members[member];
  Entry entry;
  entry.name = std::move(name);
  entry.size = stored.size;
  entry.stamp = stored.stamp;
  entry.place[PlaceMember] = member;
  return entry;
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  ZipArchive zip;
  if (const int error = OpenZip(bytes, zip, found); error != 0 || !found) return error;
  auto* held = Make<ZipState>(state);
  if (held == nullptr) return NotEnoughMemory;
  held->zip = zip;
  held->ahead.archive = zip.archive;
  held->ahead.stop = zip.directory_offset;
  held->small_headers = {ReadHeaderThroughAhead, &held->ahead, zip.archive.size};
  held->small_members = {ReadDataThroughAhead, &held->ahead, zip.archive.size};
  return 0;
}

int Indexed(ZipState& held) {
  if (held.indexed) return 0;
  if (const int error = IndexZip(held.zip, held.index)) return error;
  held.indexed = true;
  return 0;
}

// The root's range is every name, which is known only once the index is there.
constexpr std::uint64_t WholeIndex = ~std::uint64_t{0};

Entry Root(const void*) {
  Entry root;
  root.folder = true;
  root.place[PlaceHigh] = WholeIndex;
  return root;
}

// A folder entry as the index holds it: the root's range made whole.
Entry InIndex(const ZipIndex& index, Entry folder) {
  if (folder.place[PlaceHigh] == WholeIndex) folder.place[PlaceHigh] = index.count;
  return folder;
}

// The last member of the names in `named`, which is the entry of that name: false when they
// all declare folders.
bool MemberNamed(const ZipIndex& index, ZipRange named, std::string_view name, Entry& found) {
  for (std::size_t at = named.high; at-- > named.low;) {
    const std::uint32_t member = index.sorted[at];
    if (!index.members[member].declares_folder) {
      found = MemberEntry(index, member, std::string(name));
      return true;
    }
  }
  return false;
}

// The names below `name` in `range`: they sort after those that are `name` itself, in `named`.
ZipRange NamesBelow(const ZipIndex& index, ZipRange range, std::size_t skip, ZipRange named,
                    std::string_view name) {
  return RangeBelow(index, {named.high, range.high}, skip, name);
}

// The folder `name` that a name declares (`named`) or that names below it imply (`below`).
int FolderNamed(const ZipIndex& index, std::size_t skip, ZipRange named, ZipRange below,
                std::string_view name, Entry& found) {
  if (named.low == named.high && below.low == below.high) return FileNotFound;
  found = Entry{};
  found.name = std::string(name);
  found.folder = true;
  if (named.low != named.high) found.stamp = index.members[index.sorted[named.low]].stamp;
  found.place = {below.low, below.high, skip + name.size() + 1};
  return 0;
}

// `name` under `folder`: the last member of that name, else a folder that a name declares or
// that names below it imply. A name that is both a member and a folder is the member.
int FindIn(const ZipIndex& index, const Entry& folder, std::string_view name, Entry& found) {
  const ZipRange range = RangeOf(folder);
  const auto skip = static_cast<std::size_t>(folder.place[PlacePrefix]);
  if (!folder.folder || name.empty()) return FileNotFound;
  const ZipRange named = RangeNamed(index, range, skip, name);
  if (MemberNamed(index, named, name, found)) return 0;
  return FolderNamed(index, skip, named, NamesBelow(index, range, skip, named, name), name, found);
}

int Find(void* state, const Entry& folder, std::string_view name, Entry& found) {
  auto& held = StateOf<ZipState>(state);
  if (!held.indexed && folder.place[PlaceHigh] == WholeIndex && !name.empty()) {
    bool member_found = false;
    bool folder_found = false;
    if (const int error = ScanZip(held.zip, name, held.scanned, member_found, folder_found)) {
      return error;
    }
    if (member_found) {
      found = Entry{};
      found.name = std::string(name);
      found.size = held.scanned.size;
      found.stamp = held.scanned.stamp;
      found.place[PlaceScanned] = 1;
      return 0;
    }
    if (!folder_found) return FileNotFound;
  }
  if (const int error = Indexed(held)) return error;
  return FindIn(held.index, InIndex(held.index, folder), name, found);
}

// The folder's entries in directory order: each name once, at its first appearance, for the
// entry a lookup of it gives.
int List(void* state, const Entry& listed_folder, EntryVisitor visit, void* context) {
  auto& zip = StateOf<ZipState>(state);
  if (const int error = Indexed(zip)) return error;
  const ZipIndex& index = zip.index;
  const Entry folder = InIndex(index, listed_folder);
  const ZipRange range = RangeOf(folder);
  const auto skip = static_cast<std::size_t>(folder.place[PlacePrefix]);
  const std::size_t held = range.high - range.low;
  std::unique_ptr<std::uint32_t[]> order(new (std::nothrow) std::uint32_t[held + 1]);
  std::unique_ptr<bool[]> listed(new (std::nothrow) bool[index.count + 1]());
  if (order == nullptr || listed == nullptr) return NotEnoughMemory;
  std::copy(index.sorted.get() + range.low, index.sorted.get() + range.high, order.get());
  std::sort(order.get(), order.get() + held);
  for (std::size_t k = 0; k < held; ++k) {
    const std::uint32_t member = order[k];
    if (listed[member]) continue;
    const std::string_view rest = NameOf(index, index.members[member]).substr(skip);
    const std::string_view child = rest.substr(0, rest.find('/'));
    // As FindIn answers for the child, with the ranges it finds kept to mark what it lists.
    const ZipRange named = RangeNamed(index, range, skip, child);
    const ZipRange below = NamesBelow(index, range, skip, named, child);
    Entry entry;
    if (!MemberNamed(index, named, child, entry)) {
      if (const int error = FolderNamed(index, skip, named, below, child, entry)) return error;
    }
    for (const ZipRange same : {named, below}) {
      for (std::size_t at = same.low; at < same.high; ++at) listed[index.sorted[at]] = true;
    }
    if (!visit(context, entry)) return 0;
  }
  return 0;
}

int Open(void* state, const Entry& file, Content& content) {
  auto& held = StateOf<ZipState>(state);
  const ZipMember& member =
      file.place[PlaceScanned] != 0 ? held.scanned : held.index.members[file.place[PlaceMember]];
  // The local header first: an encrypted member is one that cannot be decoded, whatever its
  // method, and its sizes differ by the encryption header.
  const bool small = member.compressed_size <= SmallMember;
  ZipArchive through = held.zip;
  if (small) through.archive = held.small_headers;
  std::uint64_t data = 0;
  if (const int error = LocateZipData(through, member, data)) return error;
  const ZipMethod* method = FindZipMethod(member.method);
  if (method == nullptr) return AccessDenied;
  // A stored member's data is its content: sizes that differ are a broken entry.
  if (method->start == nullptr && member.compressed_size != member.size) return FileNotFound;
  auto* window = Make<WindowState>(content.stored_state);
  if (window == nullptr) return NotEnoughMemory;
  *window = {small ? held.small_members : held.zip.archive, data, member.compressed_size};
  content.stored = WindowSource(*window);
  content.decode = method->start;
  content.variant = member.flags;
  content.size = member.size;
  content.stamp = member.stamp;
  return 0;
}

int Extent(const void* state, std::uint64_t& end) {
  end = StateOf<ZipState>(state).zip.end;
  return 0;
}

}  // namespace

const Kind ZipKind = {Mount, Root, Find, List, Open, Extent};

}  // namespace platform::containers
