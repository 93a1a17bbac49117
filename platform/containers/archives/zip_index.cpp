// The central directory, read once into an index. It is scanned front to back through one
// bounded buffer, and an entry is taken only when all its lengths stay inside the directory's
// extent.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/containers/archives/zip.h"
#include "platform/containers/archives/zip_records.h"
#include "platform/containers/core/names.h"
#include "platform/containers/core/owned.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// The directory is read this much at a time, and the buffer grows for an entry that does not
// fit, to hold the largest: its fixed part, a name and an extra field of 65535 bytes each (its
// comment is passed over).
constexpr std::size_t BufferSize = 65536;
constexpr std::size_t LargestEntry = CentralEntrySize + 2 * std::size_t{65535};

// No archive holds a member of 2^63 bytes or more: a size that large is a broken field.
constexpr std::uint64_t LargestSize = std::uint64_t{1} << 62;

constexpr std::align_val_t PageAlignment{4096};
struct PageRelease {
  void operator()(unsigned char* room) const { ::operator delete[](room, PageAlignment); }
};

// Sequential reads of the directory, a buffer at a time.
struct DirectoryReader {
  const Source* archive = nullptr;
  std::uint64_t position = 0;  // the next byte to take
  std::uint64_t end = 0;       // the directory's end
  // Left unfilled, as every byte taken is read first, and on a page of its own, which the
  // kernel copies a cached file into about three times as fast as where new[] puts a block this
  // size.
  std::unique_ptr<unsigned char[], PageRelease> buffer;
  std::size_t buffer_size = 0;
  std::uint64_t buffer_start = 0;
  std::size_t buffer_length = 0;
};

std::unique_ptr<unsigned char[], PageRelease> PageAligned(std::size_t size) {
  return std::unique_ptr<unsigned char[], PageRelease>(
      static_cast<unsigned char*>(::operator new[](size, PageAlignment, std::nothrow)));
}

// Room for `count` bytes from the reader's position on, what is left of the buffer kept.
int Grow(DirectoryReader& reader, std::size_t count) {
  const std::uint64_t buffered_end = reader.buffer_start + reader.buffer_length;
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(LargestEntry, reader.end - reader.position));
  if (count > size) return ReadPastEnd;
  auto larger = PageAligned(size);
  if (larger == nullptr) return NotEnoughMemory;
  std::size_t kept = 0;
  if (reader.position < buffered_end) {
    kept = static_cast<std::size_t>(buffered_end - reader.position);
    std::memcpy(larger.get(), reader.buffer.get() + (reader.buffer_length - kept), kept);
  }
  reader.buffer = std::move(larger);
  reader.buffer_size = size;
  reader.buffer_start = reader.position;
  reader.buffer_length = kept;
  return 0;
}

// Moves what is left of the buffer to its start, and reads on from where it stops (a skipped
// comment may have left the buffer behind altogether), to hold `count` bytes from the position.
int Refill(DirectoryReader& reader, std::size_t count) {
  if (count > reader.buffer_size) {
    if (const int error = Grow(reader, count)) return error;
  }
  const std::uint64_t buffered_end = reader.buffer_start + reader.buffer_length;
  std::size_t kept = 0;
  if (reader.position < buffered_end) {
    kept = static_cast<std::size_t>(buffered_end - reader.position);
    std::memmove(reader.buffer.get(), reader.buffer.get() + (reader.buffer_length - kept), kept);
  }
  const std::uint64_t read_from = reader.position + kept;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(reader.buffer_size - kept, reader.end - read_from));
  if (const int error = ReadExact(*reader.archive, read_from, reader.buffer.get() + kept, wanted)) {
    return error;
  }
  reader.buffer_start = reader.position;
  reader.buffer_length = kept + wanted;
  return 0;
}

// Makes the `count` bytes at the reader's position (at most LargestEntry) available at `at`.
// ReadPastEnd when the directory's extent ends first.
inline int Peek(DirectoryReader& reader, std::size_t count, const unsigned char*& at) {
  if (count > reader.end - reader.position) return ReadPastEnd;
  if (reader.position + count > reader.buffer_start + reader.buffer_length) {
    if (const int error = Refill(reader, count)) return error;
  }
  at = reader.buffer.get() + (reader.position - reader.buffer_start);
  return 0;
}

// One central directory entry, its name as stored, and the name of its Unicode Path field when
// that field belongs to this name (its CRC-32 is the stored name's).
struct CentralEntry {
  ZipMember entry;
  std::string name;
  std::string unicode_name;
  bool dos_folder = false;  // DOS's folder attribute set, on a host that keeps DOS attributes
};

bool KeepsDosAttributes(std::uint8_t host) {
  return host == HostDos || host == HostHpfs || host == HostNtfs || host == HostVfat;
}

// Sizes and the local header's offset that did not fit their 32-bit fields, from the ZIP64
// extra field: only those whose field holds the marker are there, in this order.
void ApplyZip64Extra(const unsigned char* value, std::size_t left, ZipMember& entry,
                     bool size_marked, bool compressed_marked, bool offset_marked) {
  const auto next = [&](bool marked, std::uint64_t& into) {
    if (!marked || left < 8) return;
    into = Le64(value);
    value += 8;
    left -= 8;
  };
  next(size_marked, entry.size);
  next(compressed_marked, entry.compressed_size);
  next(offset_marked, entry.local_header);
}

// Info-ZIP's Unicode Path: version 1, the CRC-32 of the name as stored, then the name in UTF-8.
// A field whose CRC is another name's was left behind by a tool that renamed the member.
void ApplyUnicodePath(const unsigned char* value, std::size_t length, CentralEntry& central) {
  if (length < 5 || value[0] != 1) return;
  const auto stored_crc = crc32(0, reinterpret_cast<const Bytef*>(central.name.data()),
                                static_cast<uInt>(central.name.size()));
  if (Le32(value + 1) != stored_crc) return;
  central.unicode_name.assign(reinterpret_cast<const char*>(value + 5), length - 5);
}

// The ZIP64 sizes and offset, and with `central` its Unicode Path.
void ApplyExtra(const unsigned char* extra, std::size_t length, ZipMember& entry,
                CentralEntry* central) {
  const bool size_marked = entry.size == Zip64Marker;
  const bool compressed_marked = entry.compressed_size == Zip64Marker;
  const bool offset_marked = entry.local_header == Zip64Marker;
  std::size_t at = 0;
  while (length - at >= 4) {
    const std::uint16_t id = Le16(extra + at);
    const std::size_t field = Le16(extra + at + 2);
    at += 4;
    if (field > length - at) return;
    if (id == Zip64ExtraId) {
      ApplyZip64Extra(extra + at, field, entry, size_marked, compressed_marked, offset_marked);
    } else if (id == UnicodePathExtraId && central != nullptr) {
      ApplyUnicodePath(extra + at, field, *central);
    }
    at += field;
  }
}

// One central directory entry as it lies in the reader's buffer, valid until the next read.
struct RawEntry {
  const unsigned char* fixed = nullptr;
  std::string_view name;
  const unsigned char* extra = nullptr;
  std::size_t extra_length = 0;
};

// The next entry, or `more` false at the directory's end or where the entries stop.
inline int NextEntry(DirectoryReader& reader, RawEntry& raw, bool& more) {
  more = false;
  const unsigned char* fixed = nullptr;
  if (reader.end - reader.position < CentralEntrySize) return 0;
  if (const int error = Peek(reader, CentralEntrySize, fixed)) return error;
  if (Le32(fixed) != CentralSignature) return 0;
  const std::size_t name_length = Le16(fixed + CentralNameLength);
  const std::size_t extra_length = Le16(fixed + CentralExtraLength);
  const std::size_t comment_length = Le16(fixed + CentralCommentLength);
  if (name_length + extra_length + comment_length >
      reader.end - reader.position - CentralEntrySize) {
    return 0;
  }
  if (const int error = Peek(reader, CentralEntrySize + name_length + extra_length, fixed)) {
    return error;
  }
  raw.fixed = fixed;
  raw.name = {reinterpret_cast<const char*>(fixed + CentralEntrySize), name_length};
  raw.extra = fixed + CentralEntrySize + name_length;
  raw.extra_length = extra_length;
  reader.position += CentralEntrySize + name_length + extra_length + comment_length;
  more = true;
  return 0;
}

// The fields of the fixed part, and DOS's folder attribute.
void ReadFixed(const unsigned char* fixed, ZipMember& entry, bool& dos_folder) {
  entry = {};
  entry.flags = Le16(fixed + CentralFlags);
  entry.method = Le16(fixed + CentralMethod);
  entry.stamp = Le32(fixed + CentralStamp);
  entry.compressed_size = Le32(fixed + CentralCompressedSize);
  entry.size = Le32(fixed + CentralSize);
  entry.local_header = Le32(fixed + CentralLocalHeader);
  dos_folder = KeepsDosAttributes(fixed[CentralMadeBy + 1]) &&
               (Le32(fixed + CentralAttributes) & DosFolderAttribute) != 0;
}

// Only the fields that say where the entry's bytes lie, as the fixed part holds them.
void ReadExtent(const unsigned char* fixed, ZipMember& entry) {
  entry.compressed_size = Le32(fixed + CentralCompressedSize);
  entry.size = Le32(fixed + CentralSize);
  entry.local_header = Le32(fixed + CentralLocalHeader);
}

// The entry with its name as stored and its extra field applied.
void ReadCentral(const RawEntry& raw, CentralEntry& central) {
  ReadFixed(raw.fixed, central.entry, central.dos_folder);
  central.unicode_name.clear();
  central.name.assign(raw.name);
  ApplyExtra(raw.extra, raw.extra_length, central.entry, &central);
}

// Whether the extra field holds a Unicode Path field, which may name the entry otherwise.
bool HoldsUnicodePath(const unsigned char* extra, std::size_t length) {
  std::size_t at = 0;
  while (length - at >= 4) {
    const std::size_t field = Le16(extra + at + 2);
    if (Le16(extra + at) == UnicodePathExtraId) return true;
    at += 4;
    if (field > length - at) return false;
    at += field;
  }
  return false;
}

// What one pass over a name tells of it: `other`, a byte outside printable ASCII, a backslash,
// or an empty component (a '/' first or after another); `separated`, a '/'; `dotted`, a
// component that starts with a dot.
struct NameBytes {
  bool other = false;
  bool separated = false;
  bool dotted = false;
};

constexpr std::uint64_t EachByte = 0x0101010101010101;
constexpr std::uint64_t HighBits = 0x8080808080808080;

// Up to eight bytes from `at` as a word whose byte k, counted from the low end, is the k-th, and
// whose bytes past `count` are 'A', which is none of the bytes ClassifyName looks for.
std::uint64_t Chunk(const char* at, std::size_t count) {
  std::uint64_t word = 0;
  if (count == 8) {
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  word = EachByte * 'A';
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned shift = 8 * static_cast<unsigned>(k);
    word = (word & ~(std::uint64_t{0xFF} << shift)) |
           std::uint64_t{static_cast<unsigned char>(at[k])} << shift;
  }
  return word;
}

// The high bit of each byte of `word` that is 0, and of no other: no carry crosses a byte.
std::uint64_t ZeroBytes(std::uint64_t word) {
  return ~(((word & ~HighBits) + ~HighBits) | word) & HighBits;
}

std::uint64_t BytesEqual(std::uint64_t word, unsigned char value) {
  return ZeroBytes(word ^ (EachByte * value));
}

// Told eight bytes at a time, every byte on its own within a word, each beside the one before it
// by a shift of the marks of the word: names are told so twice an entry when a folder's path is
// indexed, and byte by byte that was a third of the time.
NameBytes ClassifyName(std::string_view name) {
  constexpr std::size_t Step = 8;
  std::uint64_t other = 0;
  std::uint64_t separated = 0;
  std::uint64_t dotted = 0;
  std::uint64_t slash_before = 0x80;  // as if a '/' came before the name
  for (std::size_t at = 0; at < name.size(); at += Step) {
    const std::uint64_t word = Chunk(name.data() + at, std::min(Step, name.size() - at));
    const std::uint64_t slash = BytesEqual(word, '/');
    const std::uint64_t after_slash = (slash << 8) | slash_before;
    slash_before = slash >> 56;
    // Below ' ' is no bit of 0xE0 set; past '~' is the high bit set, or 0x7F.
    other |= ZeroBytes(word & (EachByte * 0xE0)) | (word & HighBits) | BytesEqual(word, 0x7F) |
             BytesEqual(word, '\\') | (slash & after_slash);
    separated |= slash;
    dotted |= BytesEqual(word, '.') & after_slash;
  }
  return {other != 0, separated != 0, dotted != 0};
}

// Whether `name` is one component of printable ASCII, as most names are: then, unless it is
// empty, "." or "..", it is its own path.
bool IsOneComponent(std::string_view name) {
  const NameBytes bytes = ClassifyName(name);
  return !bytes.other && !bytes.separated;
}

// Whether `name` is already a path to compare: printable ASCII, '/' only between components
// (and perhaps at the end), no "." or ".." component. Most names are, and are taken as they are:
// those with no component that starts with a dot are told by ClassifyName alone.
bool IsPlainName(std::string_view name) {
  const NameBytes bytes = ClassifyName(name);
  if (name.empty() || bytes.other) return false;
  if (!bytes.dotted) return true;
  if (!bytes.separated) return name != "." && name != "..";
  std::size_t component = 0;  // where the current component starts
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char c = name[k];
    if (c < ' ' || c > '~' || c == '\\') return false;
    if (c != '/') continue;
    const std::string_view part = name.substr(component, k - component);
    if (part.empty() || part == "." || part == "..") return false;
    component = k + 1;
  }
  const std::string_view last = name.substr(component);
  return component == 0 ? !last.empty() && last != "." && last != ".."
                        : last != "." && last != "..";
}

// The stored name as a path to compare: UTF-8, '/' between components, no empty or "."
// components (so "/A", "./A" and "A//B" are found as "A" and "A/B", where extracting puts
// them). False for a name that no path inside the archive can reach: empty, or with a ".."
// component, which would land outside the archive's root.
//
// A name ends at a NUL, as extractors write it; the Unicode Path field, when it belongs to the
// name, stands for it, as Info-ZIP and 7-Zip take it.
bool NormalizeName(const CentralEntry& central, std::string& path, bool& declares_folder) {
  const bool unicode = !central.unicode_name.empty();
  std::string_view stored = unicode ? central.unicode_name : central.name;
  if (IsPlainName(stored)) {
    declares_folder = stored.back() == '/';
    path.assign(stored.substr(0, stored.size() - (declares_folder ? 1 : 0)));
    return true;
  }
  stored = stored.substr(0, stored.find('\0'));
  // Most names are ASCII, the same in either encoding: those are taken as they are.
  const bool ascii = std::all_of(stored.begin(), stored.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string converted;
  if (!ascii && !unicode && (central.entry.flags & FlagUtf8) == 0) converted = Cp437ToUtf8(stored);
  const std::string_view text = converted.empty() ? stored : converted;
  path.clear();
  declares_folder = !text.empty() && (text.back() == '/' || text.back() == '\\');
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view component(text.data() + start, stop - start);
    if (component == "..") return false;
    if (!component.empty() && component != ".") {
      if (!path.empty()) path += '/';
      path += component;
    }
    start = stop + 1;
  }
  return !path.empty();
}

// Names compare as DOS compares them: byte by byte, a to z taken for A to Z. They are kept
// folded beside the names as stored, so that sorting and searching compare plain bytes.
std::string FoldedCopy(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = DosUpper(c);
  return folded;
}

std::string_view FoldedOf(const ZipIndex& index, std::uint32_t member) {
  const ZipMember& stored = index.members[member];
  return {index.folded.get() + stored.name_at, stored.name_length};
}

// A stored member whose data runs past the archive's end is still one: it reads short there.
bool IsBrokenEntry(const ZipMember& member) {
  return member.size >= LargestSize || member.compressed_size >= LargestSize;
}

int AddMember(ZipIndex& index, const ZipMember& member, std::string_view path) {
  const std::size_t needed = index.names_used + path.size();
  if (!Reserve(index.members, index.capacity, index.count, index.count + 1) ||
      !Reserve(index.names, index.names_capacity, index.names_used, needed) ||
      !Reserve(index.folded, index.folded_capacity, index.names_used, needed)) {
    return NotEnoughMemory;
  }
  ZipMember& added = index.members[index.count++];
  added = member;
  added.name_at = index.names_used;
  added.name_length = path.size();
  char* name = index.names.get() + index.names_used;
  char* folded = index.folded.get() + index.names_used;
  for (std::size_t k = 0; k < path.size(); ++k) {
    name[k] = path[k];
    folded[k] = DosUpper(path[k]);
  }
  index.names_used = needed;
  return 0;
}

int SortIndex(ZipIndex& index) {
  index.sorted.reset(new (std::nothrow) std::uint32_t[index.count + 1]);
  if (index.sorted == nullptr) return NotEnoughMemory;
  for (std::size_t k = 0; k < index.count; ++k) index.sorted[k] = static_cast<std::uint32_t>(k);
  const auto before = [&index](std::uint32_t a, std::uint32_t b) {
    const int order = FoldedOf(index, a).compare(FoldedOf(index, b));
    return order != 0 ? order < 0 : a < b;
  };
  // Most writers store a folder's names in order: those are checked in one pass, not sorted.
  // The order is total, so the directory's order, when it is sorted, is the one a sort gives.
  std::uint32_t* const first = index.sorted.get();
  if (!std::is_sorted(first, first + index.count, before)) {
    std::sort(first, first + index.count, before);
  }
  return 0;
}

// What follows the first `skip` bytes of a member's name, folded.
std::string_view Tail(const ZipIndex& index, std::uint32_t member, std::size_t skip) {
  const std::string_view name = FoldedOf(index, member);
  return skip < name.size() ? name.substr(skip) : std::string_view();
}

// The first place in `within` whose name, after `skip` bytes, is not below `name`.
std::size_t LowerBound(const ZipIndex& index, ZipRange within, std::size_t skip,
                       std::string_view name) {
  const std::uint32_t* begin = index.sorted.get() + within.low;
  const std::uint32_t* end = index.sorted.get() + within.high;
  const std::uint32_t* found = std::lower_bound(
      begin, end, name, [&index, skip](std::uint32_t member, std::string_view wanted) {
        return Tail(index, member, skip) < wanted;
      });
  return static_cast<std::size_t>(found - index.sorted.get());
}

// Where a member's local header and data lie, at the least: its name and extra field are the
// local header's own, and only add to it.
struct Extent {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct Extents {
  std::unique_ptr<Extent[]> held;
  std::size_t count = 0;
  std::size_t capacity = 0;
};

int AddExtent(Extents& extents, const ZipMember& member) {
  if (!Reserve(extents.held, extents.capacity, extents.count, extents.count + 1)) {
    return NotEnoughMemory;
  }
  // Sizes are below 2^62, and an offset near 2^64 lies past any directory anyway.
  const std::uint64_t reach = LocalHeaderSize + member.compressed_size;
  const std::uint64_t end =
      member.local_header > ~reach ? ~std::uint64_t{0} : member.local_header + reach;
  extents.held[extents.count++] = {member.local_header, end};
  return 0;
}

// Whether members share their bytes, or reach into the directory. An archive whose entries
// overlap so holds far more than its size (a few bytes deflated to a gigabyte, listed a thousand
// times) and is no archive a writer makes: unzip refuses it too.
bool Overlap(const ZipArchive& zip, Extents& extents) {
  Extent* const first = extents.held.get();
  Extent* const last = first + extents.count;
  std::sort(first, last, [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (const Extent* at = first; at != last; ++at) {
    if (at->end > zip.directory_offset) return true;
    if (at + 1 != last && (at + 1)->start < at->end) return true;
  }
  return false;
}

// Whether the extents seen so far overlap, for extents that come in the order of their starts,
// as writers store them: then each needs comparing only with the one before it, as Overlap
// compares them once sorted, and none need be kept. `in_order` false once one comes before the
// one before it.
struct ExtentsInOrder {
  std::uint64_t directory_offset = 0;
  bool in_order = true;
  bool overlap = false;
  bool any = false;
  Extent last;
};

void NoteExtent(ExtentsInOrder& seen, const ZipMember& member) {
  const std::uint64_t reach = LocalHeaderSize + member.compressed_size;
  const Extent extent = {member.local_header, member.local_header > ~reach
                                                  ? ~std::uint64_t{0}
                                                  : member.local_header + reach};
  if (seen.any && extent.start < seen.last.start) seen.in_order = false;
  if (extent.end > seen.directory_offset) seen.overlap = true;
  if (seen.any && extent.start < seen.last.end) seen.overlap = true;
  seen.last = extent;
  seen.any = true;
}

// The reader at the directory's start, with its buffer.
int StartReading(const ZipArchive& zip, DirectoryReader& reader) {
  reader.archive = &zip.archive;
  reader.position = zip.directory_offset;
  reader.buffer_start = zip.directory_offset;
  reader.end = zip.directory_offset + zip.directory_size;
  // No more than the directory holds is ever allocated.
  reader.buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(BufferSize, zip.directory_size));
  reader.buffer = PageAligned(reader.buffer_size);
  return reader.buffer == nullptr ? NotEnoughMemory : 0;
}

// Hands every entry of the directory to `take` as it lies in the buffer, in directory order.
// `take` answers false to stop, and `stopped` tells so.
template <class Take>
int WalkRaw(const ZipArchive& zip, Take take, bool& stopped) {
  stopped = false;
  DirectoryReader reader;
  if (const int error = StartReading(zip, reader)) return error;
  RawEntry raw;
  // Scanned to the directory's extent, not to its entry count, which old archivers wrap past
  // 65535; every entry moves the reader on by at least its fixed part.
  for (;;) {
    bool more = false;
    if (const int error = NextEntry(reader, raw, more)) {
      if (error != ReadPastEnd) return error;
      break;
    }
    if (!more) break;
    int error = 0;
    if (!take(raw, error)) {
      stopped = true;
      return error;
    }
  }
  return 0;
}

// The entry that `raw` is, and its name as a path; false for one that no path reaches.
// `central` and `path` are room for a name that is not its own path.
bool Reachable(const ZipArchive& zip, const RawEntry& raw, CentralEntry& central, std::string& path,
               ZipMember& entry, std::string_view& name) {
  bool dos_folder = false;
  bool declares_folder = false;
  if (!HoldsUnicodePath(raw.extra, raw.extra_length) && IsPlainName(raw.name)) {
    // Most names are their own path, as NormalizeName takes them: read where they lie.
    ReadFixed(raw.fixed, entry, dos_folder);
    ApplyExtra(raw.extra, raw.extra_length, entry, nullptr);
    declares_folder = raw.name.back() == '/';
    name = raw.name.substr(0, raw.name.size() - (declares_folder ? 1 : 0));
  } else {
    ReadCentral(raw, central);
    if (!NormalizeName(central, path, declares_folder)) return false;
    entry = central.entry;
    dos_folder = central.dos_folder;
    name = path;
  }
  entry.local_header += zip.shift;
  if (IsBrokenEntry(entry)) return false;
  // DOS archivers mark a folder by its attribute alone, with no '/' after its name, as 7-Zip
  // and libarchive read them; an entry holding data is a file whatever its attribute says.
  entry.declares_folder = declares_folder || (dos_folder && entry.size == 0);
  return true;
}

// Hands every entry a path can reach to `take`, in directory order, with its name as a path;
// `take` answers false to stop, and `stopped` tells so.
template <class Take>
int WalkEntries(const ZipArchive& zip, Take take, bool& stopped) {
  CentralEntry central;
  std::string path;
  return WalkRaw(
      zip,
      [&](const RawEntry& raw, int& failure) {
        ZipMember entry;
        std::string_view name;
        return !Reachable(zip, raw, central, path, entry, name) || take(entry, name, failure);
      },
      stopped);
}

// As WalkEntries. An archive whose members overlap is malformed: FileNotFound, once the whole
// directory is read, whatever `take` was handed. Where the members are not stored front to
// back, their extents are gathered in a second pass and sorted.
template <class Take>
int EachEntry(const ZipArchive& zip, Take take) {
  ExtentsInOrder seen;
  seen.directory_offset = zip.directory_offset;
  bool stopped = false;
  if (const int error = WalkEntries(
          zip,
          [&](const ZipMember& member, std::string_view path, int& failure) {
            NoteExtent(seen, member);
            return take(member, path, failure);
          },
          stopped);
      error != 0 || stopped) {
    return error;
  }
  if (seen.in_order) return seen.overlap ? FileNotFound : 0;
  Extents extents;
  if (const int error = WalkEntries(
          zip,
          [&extents](const ZipMember& member, std::string_view, int& failure) {
            failure = AddExtent(extents, member);
            return failure == 0;
          },
          stopped)) {
    return error;
  }
  return Overlap(zip, extents) ? FileNotFound : 0;
}

}  // namespace

// The most entries an index makes room for before it is read.
constexpr std::size_t LargestHint = std::size_t{1} << 18;

int IndexZip(const ZipArchive& zip, ZipIndex& index) {
  index = ZipIndex{};
  // Room for the entries the end record counts and for names as long as the directory's
  // stored names, extra fields and comments together, which most paths are: the arrays are
  // then not grown and copied time after time. Both are bounded by the directory's size, and
  // held to a few MiB, beyond which the arrays grow as they fill, as a directory whose entries
  // stop early takes no more than it holds.
  const std::uint64_t counted =
      std::min({zip.entries, zip.directory_size / CentralEntrySize, std::uint64_t{LargestHint}});
  const std::uint64_t names_bound = std::min<std::uint64_t>(
      zip.directory_size - counted * CentralEntrySize, std::uint64_t{16} * LargestHint);
  if (!Reserve(index.members, index.capacity, 0, static_cast<std::size_t>(counted)) ||
      !Reserve(index.names, index.names_capacity, 0, static_cast<std::size_t>(names_bound)) ||
      !Reserve(index.folded, index.folded_capacity, 0, static_cast<std::size_t>(names_bound))) {
    return NotEnoughMemory;
  }
  const int error =
      EachEntry(zip, [&index](const ZipMember& member, std::string_view path, int& failure) {
        failure = AddMember(index, member, path);
        return failure == 0;
      });
  return error != 0 ? error : SortIndex(index);
}

namespace {

bool FoldedEqual(std::string_view name, std::string_view folded) {
  for (std::size_t k = 0; k < folded.size(); ++k) {
    if (DosUpper(name[k]) != folded[k]) return false;
  }
  return true;
}

std::uint64_t Word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The eight bytes with a to z made A to Z, each byte on its own, without a branch.
std::uint64_t FoldedWord(std::uint64_t word) {
  constexpr std::uint64_t High = 0x8080808080808080;
  const std::uint64_t low7 = word & ~High;
  const std::uint64_t from_a = low7 + 0x1F1F1F1F1F1F1F1F;  // high bit set from 'a' (0x61) on
  const std::uint64_t past_z = low7 + 0x0505050505050505;  // and from '{' (0x7B) on
  const std::uint64_t lower = from_a & ~past_z & ~word & High;
  return word - (lower >> 2);  // 0x20 off each such byte
}

// As FoldedEqual for names of the same length, eight bytes at a time: the first eight and the
// last eight, which overlap for a name shorter than 16, cover a name of 8 to 16 bytes.
bool SameFoldedLength(std::string_view name, std::string_view folded) {
  const std::size_t length = folded.size();
  if (length < 8 || length > 16) return FoldedEqual(name, folded);
  const std::uint64_t first = Word(name.data());
  const std::uint64_t last = Word(name.data() + length - 8);
  const std::uint64_t differ =
      (first ^ Word(folded.data())) | (last ^ Word(folded.data() + length - 8));
  // Bytes that differ by more than the case bit differ folded too, as most names do.
  if ((differ & ~std::uint64_t{0x2020202020202020}) != 0) return false;
  if (differ == 0) return true;
  return ((FoldedWord(first) ^ Word(folded.data())) |
          (FoldedWord(last) ^ Word(folded.data() + length - 8))) == 0;
}

// Every entry's path, made and compared with the name `wanted` (folded).
int ScanEveryPath(const ZipArchive& zip, std::string_view wanted, ZipMember& member,
                  bool& member_found, bool& folder_found) {
  member_found = false;
  folder_found = false;
  return EachEntry(zip, [&](const ZipMember& entry, std::string_view path, int&) {
    const std::size_t length = wanted.size();
    // Most names differ in length from the one wanted, and are passed over at once.
    if (path.size() == length && FoldedEqual(path, wanted)) {
      if (entry.declares_folder) {
        folder_found = true;
      } else {
        member = entry;  // a later one with the same name replaces it
        member_found = true;
      }
    } else if (path.size() > length && path[length] == '/' && FoldedEqual(path, wanted)) {
      folder_found = true;
    }
    return true;
  });
}

// What an entry's name as stored says of whether its path is the one wanted: printable ASCII of
// one component (not "." or ".."), folded. No path made from fewer bytes than the name wanted
// can hold it; one made from as many is the name as stored; a longer name starts its path with
// its own first byte, unless that is a separator, a dot or a byte a code page turns into others.
enum class Against { Other, Same, Unsure };

// Whether a name longer than the one wanted starts with as many bytes of printable ASCII with no
// separator, not a dot first, which differ from it folded. Those bytes begin a component that is
// neither "." nor "..", so the name's path starts with them too, and is neither the name wanted
// nor one below it: as in a folder's lookup at the root, where most names start with the
// letter of another folder.
bool PrefixDiffers(std::string_view name, std::string_view wanted) {
  if (name[0] == '.') return false;
  const std::string_view prefix = name.substr(0, wanted.size());
  return IsOneComponent(prefix) && !FoldedEqual(prefix, wanted);
}

Against Compare(const RawEntry& raw, std::string_view wanted) {
  if (raw.extra_length != 0 && HoldsUnicodePath(raw.extra, raw.extra_length)) {
    return Against::Unsure;
  }
  const std::string_view name = raw.name;
  if (name.size() < wanted.size()) return Against::Other;
  if (name.size() == wanted.size()) {
    return SameFoldedLength(name, wanted) ? Against::Same : Against::Other;
  }
  const auto first = static_cast<unsigned char>(name[0]);
  if (first < 0x80 && first != '/' && first != '\\' && first != '.' &&
      DosUpper(name[0]) != wanted[0]) {
    return Against::Other;
  }
  return PrefixDiffers(name, wanted) ? Against::Other : Against::Unsure;
}

// What the quick pass has found so far. The extents are noted as ExtentsInOrder notes them, in
// fields the loop keeps in registers.
struct QuickScan {
  std::string_view wanted;
  std::uint64_t shift = 0;
  std::uint64_t directory_offset = 0;
  bool in_order = true;
  bool overlap = false;
  Extent last = {0, 0};
  ZipMember* member = nullptr;
  bool member_found = false;
  bool folder_found = false;
  CentralEntry central;  // room for a name that is not its own path
  std::string path;
};

// The extent from `start` to past its local header and data: sizes are below 2^62, and an
// offset near 2^64 lies past any directory anyway.
inline void NoteQuickExtent(QuickScan& scan, std::uint64_t start, std::uint64_t compressed) {
  const std::uint64_t reach = LocalHeaderSize + compressed;
  const Extent extent = {start, start > ~reach ? ~std::uint64_t{0} : start + reach};
  // The first entry's start is at least 0, and ends past nothing before it.
  scan.in_order &= extent.start >= scan.last.start;
  scan.overlap |= (extent.end > scan.directory_offset) | (extent.start < scan.last.end);
  scan.last = extent;
}

// One entry of the quick pass, whatever it holds. Few entries come here: it is kept out of
// TakeBuffered's loop, whose registers it would take.
[[gnu::noinline]] void TakeQuickly(const ZipArchive& zip, const RawEntry& raw, QuickScan& scan) {
  ZipMember entry;
  const Against against = Compare(raw, scan.wanted);
  std::string_view name;
  if (against == Against::Unsure) {
    if (!Reachable(zip, raw, scan.central, scan.path, entry, name)) return;
  } else {
    ReadExtent(raw.fixed, entry);
    if (raw.extra_length != 0) ApplyExtra(raw.extra, raw.extra_length, entry, nullptr);
    entry.local_header += zip.shift;
    if (IsBrokenEntry(entry)) return;
  }
  NoteQuickExtent(scan, entry.local_header, entry.compressed_size);
  const std::string_view wanted = scan.wanted;
  if (against == Against::Unsure) {
    const std::size_t length = wanted.size();
    if (name.size() == length && FoldedEqual(name, wanted)) {
      if (entry.declares_folder) {
        scan.folder_found = true;
      } else {
        *scan.member = entry;  // a later one with the same name replaces it
        scan.member_found = true;
      }
    } else if (name.size() > length && name[length] == '/' && FoldedEqual(name, wanted)) {
      scan.folder_found = true;
    }
  } else if (against == Against::Same) {
    // The name as stored, one component: a folder only by DOS's attribute.
    bool dos_folder = false;
    ReadFixed(raw.fixed, entry, dos_folder);
    if (raw.extra_length != 0) ApplyExtra(raw.extra, raw.extra_length, entry, nullptr);
    entry.local_header += zip.shift;
    if (dos_folder && entry.size == 0) {
      scan.folder_found = true;
    } else {
      *scan.member = entry;
      scan.member_found = true;
    }
  }
}

// The name wanted, as PlainOther compares names of its length with it: eight bytes at a time,
// the first eight and the last eight, for a name of 8 to 16 bytes, as most are.
struct WantedWords {
  std::string_view folded;
  bool in_words = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

WantedWords WordsOf(std::string_view folded) {
  WantedWords words;
  words.folded = folded;
  words.in_words = folded.size() >= 8 && folded.size() <= 16;
  if (words.in_words) {
    words.first = Word(folded.data());
    words.last = Word(folded.data() + folded.size() - 8);
  }
  return words;
}

// Whether an entry with no extra field and a name of `length` bytes at `name` is told apart
// from the name wanted, as Compare tells it, so that only its extent is to be noted.
inline bool PlainOther(const unsigned char* name, std::size_t length, const WantedWords& wanted) {
  const std::size_t wanted_length = wanted.folded.size();
  if (length < wanted_length) return true;
  const std::string_view stored(reinterpret_cast<const char*>(name), length);
  if (length == wanted_length) {
    if (!wanted.in_words) return !FoldedEqual(stored, wanted.folded);
    const std::uint64_t differ =
        (Word(stored.data()) ^ wanted.first) | (Word(stored.data() + length - 8) ^ wanted.last);
    // Bytes that differ by more than the case bit differ folded too; the rest are left to
    // SameFoldedLength.
    if ((differ & ~std::uint64_t{0x2020202020202020}) != 0) return true;
    return !SameFoldedLength(stored, wanted.folded);
  }
  const unsigned char first = name[0];
  return (first < 0x80 && first != '/' && first != '\\' && first != '.' &&
          DosUpper(stored[0]) != wanted.folded[0]) ||
         PrefixDiffers(stored, wanted.folded);
}

// Takes the entries that lie whole in the reader's buffer, as NextEntry and TakeQuickly take
// them, and leaves the reader at the first that does not, or where the entries stop.
// Most entries have no extra field and a name told apart from the one wanted at a glance: for
// those the loop reads the four fields it needs where they lie, and nothing else, as they
// make up almost all of the pass. What it notes is held in locals, which stay in registers,
// and places are counted from the buffer's start. It is compiled on its own, not into its
// caller, for the registers to go to this loop.
[[gnu::noinline]] void TakeBuffered(const ZipArchive& zip, DirectoryReader& reader,
                                    const WantedWords& wanted_words, QuickScan& scan) {
  const WantedWords wanted = wanted_words;  // in registers, not read again after each store
  const unsigned char* const buffer = reader.buffer.get();
  const std::size_t length = reader.buffer_length;
  // The stub's length is less than the archive's, so that an offset of 32 bits moved by it and
  // a size of 32 bits added stay far below 2^64.
  const std::uint64_t shift = zip.shift;
  const std::uint64_t directory_offset = zip.directory_offset;
  std::uint64_t at = reader.position - reader.buffer_start;
  // Flags as whole words, which the compiler keeps in registers of their own.
  std::uint64_t out_of_order = scan.in_order ? 0 : 1;
  std::uint64_t overlap = scan.overlap ? 1 : 0;
  std::uint64_t last_start = scan.last.start;
  std::uint64_t last_end = scan.last.end;
  while (at + CentralEntrySize <= length) {
    const unsigned char* const fixed = buffer + at;
    const std::size_t name_length = Le16(fixed + CentralNameLength);
    const std::size_t extra_length = Le16(fixed + CentralExtraLength);
    const std::uint64_t next =
        at + CentralEntrySize + name_length + extra_length + Le16(fixed + CentralCommentLength);
    // An entry that lies whole in the buffer lies within the directory, as the buffer does.
    // Where the entries stop, or one reaches past the buffer, NextEntry tells which.
    if (Le32(fixed) != CentralSignature || next > length) break;
    const unsigned char* const name = fixed + CentralEntrySize;
    if (extra_length == 0 && PlainOther(name, name_length, wanted)) {
      // As NoteQuickExtent notes it.
      const std::uint64_t start = Le32(fixed + CentralLocalHeader) + shift;
      const std::uint64_t stop = start + LocalHeaderSize + Le32(fixed + CentralCompressedSize);
      out_of_order |= static_cast<std::uint64_t>(start < last_start);
      overlap |= static_cast<std::uint64_t>(stop > directory_offset) |
                 static_cast<std::uint64_t>(start < last_end);
      last_start = start;
      last_end = stop;
    } else {
      scan.in_order = out_of_order == 0;
      scan.overlap = overlap != 0;
      scan.last = {last_start, last_end};
      RawEntry raw;
      raw.fixed = fixed;
      raw.name = {reinterpret_cast<const char*>(name), name_length};
      raw.extra = name + name_length;
      raw.extra_length = extra_length;
      TakeQuickly(zip, raw, scan);
      out_of_order = scan.in_order ? 0 : 1;
      overlap = scan.overlap ? 1 : 0;
      last_start = scan.last.start;
      last_end = scan.last.end;
    }
    at = next;
  }
  scan.in_order = out_of_order == 0;
  scan.overlap = overlap != 0;
  scan.last = {last_start, last_end};
  reader.position = reader.buffer_start + at;
}

// The quick pass: most entries are told apart from the name wanted by their length, with no
// path made, and the extents of all entries but broken ones are checked, those that no path
// reaches too. Where those do not overlap, the members that a path reaches do not either;
// where they do, or are out of order, `exact` is false and the answers are not to be taken.
int ScanQuickly(const ZipArchive& zip, std::string_view wanted, ZipMember& member,
                bool& member_found, bool& folder_found, bool& exact) {
  member_found = false;
  folder_found = false;
  exact = false;
  DirectoryReader reader;
  if (const int error = StartReading(zip, reader)) return error;
  QuickScan scan;
  scan.wanted = wanted;
  scan.shift = zip.shift;
  scan.directory_offset = zip.directory_offset;
  scan.member = &member;
  const WantedWords words = WordsOf(wanted);
  for (;;) {
    TakeBuffered(zip, reader, words, scan);
    // An entry that reaches past the buffer, which NextEntry reads on for, or the end.
    RawEntry raw;
    bool more = false;
    if (const int error = NextEntry(reader, raw, more)) {
      if (error != ReadPastEnd) return error;
      break;
    }
    if (!more) break;
    TakeQuickly(zip, raw, scan);
  }
  member_found = scan.member_found;
  folder_found = scan.folder_found;
  exact = scan.in_order && !scan.overlap;
  return 0;
}

// Whether the quick pass can look for `name`: printable ASCII, one component, not "." or "..".
bool IsQuickName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && IsOneComponent(name);
}

}  // namespace

int ScanZip(const ZipArchive& zip, std::string_view name, ZipMember& member, bool& member_found,
            bool& folder_found) {
  const std::string wanted = FoldedCopy(name);
  if (IsQuickName(name)) {
    bool exact = false;
    if (const int error = ScanQuickly(zip, wanted, member, member_found, folder_found, exact)) {
      return error;
    }
    if (exact) return 0;
  }
  return ScanEveryPath(zip, wanted, member, member_found, folder_found);
}

ZipRange RangeNamed(const ZipIndex& index, ZipRange within, std::size_t skip,
                    std::string_view name) {
  const std::string folded = FoldedCopy(name);
  const std::size_t low = LowerBound(index, within, skip, folded);
  std::size_t high = low;
  while (high < within.high && Tail(index, index.sorted[high], skip) == folded) ++high;
  return {low, high};
}

ZipRange RangeBelow(const ZipIndex& index, ZipRange within, std::size_t skip,
                    std::string_view name) {
  // The names that continue "A/" lie from "A/" up to "A0", '0' following '/'.
  std::string from = FoldedCopy(name);
  std::string to = from;
  from += '/';
  to += static_cast<char>('/' + 1);
  // Where the first name lies past them all, as the one after a file's own name in a folder of
  // files mostly does, the range is empty there, with no search.
  if (within.low == within.high || Tail(index, index.sorted[within.low], skip) >= to) {
    return {within.low, within.low};
  }
  return {LowerBound(index, within, skip, from), LowerBound(index, within, skip, to)};
}

}  // namespace platform::containers
