// Looking a name up in the central directory. The directory is scanned front to back through
// one bounded buffer for every lookup: it is never held whole, and an entry is taken only when
// all its lengths stay inside the directory's extent.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/names.h"
#include "platform/containers/zip.h"
#include "platform/platform.h"

namespace platform::containers {

namespace {

constexpr std::uint32_t CentralSignature = 0x02014B50;  // "PK\1\2"
constexpr std::size_t CentralEntrySize = 46;
constexpr std::size_t BufferSize = 65536;  // a name or an extra field is at most 65535

constexpr std::uint16_t FlagUtf8 = 1U << 11;
constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint32_t Zip64Marker = 0xFFFFFFFF;

// Sequential reads of the directory, a buffer at a time.
struct DirectoryReader {
  const Source* archive = nullptr;
  std::uint64_t position = 0;  // the next byte to take
  std::uint64_t end = 0;       // the directory's end
  std::vector<unsigned char> buffer;
  std::uint64_t buffer_start = 0;
  std::size_t buffer_length = 0;
};

// Makes the `count` bytes at the reader's position (at most 65535) available at
// `at`, and moves past them. ReadPastEnd when the directory's extent ends first.
int Take(DirectoryReader& reader, std::size_t count, const unsigned char*& at) {
  if (count > reader.end - reader.position) return ReadPastEnd;
  const std::uint64_t buffered_end = reader.buffer_start + reader.buffer_length;
  if (reader.position + count > buffered_end) {
    // Keep what is left of the buffer, and read on from where it stops (a skipped comment may
    // have left the buffer behind altogether).
    std::size_t kept = 0;
    if (reader.position < buffered_end) {
      kept = static_cast<std::size_t>(buffered_end - reader.position);
      std::memmove(reader.buffer.data(), reader.buffer.data() + (reader.buffer_length - kept),
                   kept);
    }
    const std::uint64_t read_from = reader.position + kept;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(reader.buffer.size() - kept, reader.end - read_from));
    if (const int error =
            ReadExact(*reader.archive, read_from, reader.buffer.data() + kept, wanted)) {
      return error;
    }
    reader.buffer_start = reader.position;
    reader.buffer_length = kept + wanted;
  }
  at = reader.buffer.data() + (reader.position - reader.buffer_start);
  reader.position += count;
  return 0;
}

// One central directory entry, its name as stored.
struct CentralEntry {
  ZipEntry entry;
  std::string name;
};

// Sizes and the local header's offset that did not fit their 32-bit fields, from the ZIP64
// extra field: only those whose field holds the marker are there, in this order.
void ApplyZip64Extra(const unsigned char* extra, std::size_t length, ZipEntry& entry,
                     bool size_marked, bool compressed_marked, bool offset_marked) {
  std::size_t at = 0;
  while (length - at >= 4) {
    const std::uint16_t id = Le16(extra + at);
    const std::size_t field = Le16(extra + at + 2);
    at += 4;
    if (field > length - at) return;
    if (id == Zip64ExtraId) {
      const unsigned char* value = extra + at;
      std::size_t left = field;
      const auto next = [&](bool marked, std::uint64_t& into) {
        if (!marked || left < 8) return;
        into = Le64(value);
        value += 8;
        left -= 8;
      };
      next(size_marked, entry.size);
      next(compressed_marked, entry.compressed_size);
      next(offset_marked, entry.local_header);
      return;
    }
    at += field;
  }
}

// The next entry, or `more` false at the directory's end or where the entries stop.
int NextEntry(DirectoryReader& reader, CentralEntry& central, bool& more) {
  more = false;
  const unsigned char* fixed = nullptr;
  if (reader.end - reader.position < CentralEntrySize) return 0;
  if (const int error = Take(reader, CentralEntrySize, fixed)) return error;
  if (Le32(fixed) != CentralSignature) return 0;
  ZipEntry& entry = central.entry;
  entry = {};
  entry.flags = Le16(fixed + 8);
  entry.method = Le16(fixed + 10);
  entry.stamp = Le32(fixed + 12);
  entry.compressed_size = Le32(fixed + 20);
  entry.size = Le32(fixed + 24);
  entry.local_header = Le32(fixed + 42);
  const std::size_t name_length = Le16(fixed + 28);
  const std::size_t extra_length = Le16(fixed + 30);
  const std::size_t comment_length = Le16(fixed + 32);
  if (name_length + extra_length + comment_length > reader.end - reader.position) return 0;
  const unsigned char* at = nullptr;
  if (const int error = Take(reader, name_length, at)) return error;
  central.name.assign(reinterpret_cast<const char*>(at), name_length);
  if (const int error = Take(reader, extra_length, at)) return error;
  ApplyZip64Extra(at, extra_length, entry, entry.size == Zip64Marker,
                  entry.compressed_size == Zip64Marker, entry.local_header == Zip64Marker);
  reader.position += comment_length;
  more = true;
  return 0;
}

// The stored name as a path to compare: UTF-8, '/' between components, no empty or "."
// components (so "/A", "./A" and "A//B" are found as "A" and "A/B", where extracting puts
// them). False for a name that no path inside the archive can reach: empty, or with a ".."
// component, which would land outside the archive's root.
bool NormalizeName(const CentralEntry& central, std::string& path, bool& declares_folder) {
  // Most names are ASCII, the same in either encoding: those are taken as they are.
  const bool ascii = std::all_of(central.name.begin(), central.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string converted;
  if (!ascii && (central.entry.flags & FlagUtf8) == 0) converted = Cp437ToUtf8(central.name);
  const std::string_view text = converted.empty() ? std::string_view(central.name) : converted;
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

// How a stored path relates to the one looked up.
enum class Match { None, Same, Below };

Match Compare(std::string_view stored, std::string_view wanted) {
  if (stored.size() == wanted.size()) return SameName(stored, wanted) ? Match::Same : Match::None;
  if (stored.size() > wanted.size() && stored[wanted.size()] == '/' &&
      SameName(stored.substr(0, wanted.size()), wanted)) {
    return Match::Below;
  }
  return Match::None;
}

}  // namespace

ZipEntry ZipRoot() {
  ZipEntry root;
  root.folder = true;
  return root;
}

int FindInZipFolder(const ZipArchive& zip, const ZipEntry& folder, std::string_view name,
                    ZipEntry& found) {
  if (!folder.folder || name.empty()) return FileNotFound;
  const std::string wanted = folder.prefix + std::string(name);
  DirectoryReader reader;
  reader.archive = &zip.archive;
  reader.position = zip.directory_offset;
  reader.buffer_start = zip.directory_offset;
  reader.end = zip.directory_offset + zip.directory_size;
  // Any one name or extra field fits, and no more than the directory holds is ever allocated.
  reader.buffer.resize(
      static_cast<std::size_t>(std::min<std::uint64_t>(BufferSize, zip.directory_size)));

  bool member_found = false;
  bool folder_found = false;
  ZipEntry member;
  ZipEntry folder_entry;
  CentralEntry central;
  std::string path;
  for (;;) {
    bool more = false;
    if (const int error = NextEntry(reader, central, more)) {
      return error == ReadPastEnd ? FileNotFound : error;
    }
    if (!more) break;
    bool declares_folder = false;
    if (!NormalizeName(central, path, declares_folder)) continue;
    const Match match = Compare(path, wanted);
    if (match == Match::Same && !declares_folder) {
      member = central.entry;  // a later one with the same name replaces it
      member_found = true;
    } else if (match == Match::Same) {
      folder_entry = central.entry;
      folder_found = true;
    } else if (match == Match::Below) {
      folder_found = true;
    }
  }
  if (member_found) {
    found = member;
  } else if (folder_found) {
    found = folder_entry;
    found.folder = true;
    found.prefix = wanted + '/';
  } else {
    return FileNotFound;
  }
  return 0;
}

}  // namespace platform::containers
