// ZIP archives: the end records (ZIP64 too, and an archive behind a self-extractor's stub), the
// central directory indexed once per archive, each member's date and time exactly as stored,
// and its data after its local header is checked.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/containers/core/source.h"

namespace platform::containers {

struct ZipArchive {
  Source archive;
  std::uint64_t shift = 0;  // what the directory's offsets lack: the length of a stub before it
  std::uint64_t directory_offset = 0;  // the central directory's first byte, in the archive
  std::uint64_t directory_size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // past the end record and its comment: where the archive's bytes end
};

// One entry of the central directory.
struct ZipMember {
  std::size_t name_at = 0;  // its name in ZipIndex::names: UTF-8, '/' between components
  std::size_t name_length = 0;
  bool declares_folder = false;  // stored as "name/", or empty with DOS's folder attribute
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t stamp = 0;  // last-mod time low, date high, as stored
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header = 0;  // in the archive, the stub's length added
};

// The directory, read once: every entry a path can reach in directory order, and their places
// sorted by name as names compare, so that each lookup is a binary search. Its memory is
// bounded by the directory's own size.
struct ZipIndex {
  std::unique_ptr<char[]> names;
  std::unique_ptr<char[]> folded;  // the same names with a to z as A to Z, as they compare
  std::size_t names_used = 0;
  std::size_t names_capacity = 0;
  std::size_t folded_capacity = 0;
  std::unique_ptr<ZipMember[]> members;
  std::size_t count = 0;
  std::size_t capacity = 0;
  std::unique_ptr<std::uint32_t[]> sorted;  // indices into members, by name, then by place
};

// Recognises a ZIP archive by its end-of-central-directory record in the last 65557 bytes, and
// the ZIP64 end record when its locator is there: `found`, or not this kind. Answers 0, or the
// code of a read that failed.
int OpenZip(const Source& archive, ZipArchive& zip, bool& found);

// Reads the directory into `index`. Answers 0, NotEnoughMemory, FileNotFound (see ScanZip), or
// the code of a failing read.
int IndexZip(const ZipArchive& zip, ZipIndex& index);

// One pass over the directory for one name at the archive's root, as zoziri looks up a member
// once: the last member of that name, and whether names below it make it a folder. An index
// costs a sort, and pays only for a second lookup. Both answer FileNotFound for an archive whose
// members overlap each other or the directory.
int ScanZip(const ZipArchive& zip, std::string_view name, ZipMember& member, bool& member_found,
            bool& folder_found);

inline std::string_view NameOf(const ZipIndex& index, const ZipMember& member) {
  return {index.names.get() + member.name_at, member.name_length};
}

// A stretch of `ZipIndex::sorted`. A folder is the range of the names below it, which all start
// with its prefix ("A/B/"), so a lookup in it compares only what follows the prefix: a path
// thousands of folders deep costs no more a step than one folder.
struct ZipRange {
  std::size_t low = 0;
  std::size_t high = 0;
};
// The names within `within` that are exactly `name` after their first `skip` bytes, in
// directory order.
ZipRange RangeNamed(const ZipIndex& index, ZipRange within, std::size_t skip,
                    std::string_view name);
// The names within `within` that continue `name` + '/' after their first `skip` bytes.
ZipRange RangeBelow(const ZipIndex& index, ZipRange within, std::size_t skip,
                    std::string_view name);

// Where a member's data starts, once its local header is found and checked. Answers 0, or
// AccessDenied for an encrypted member, or the code of a failing read; a local header that is
// not there, or that differs from the directory on the method, encryption, stamp or (with no
// data descriptor) sizes, or data that would start past the archive's end, is FileNotFound.
int LocateZipData(const ZipArchive& zip, const ZipMember& member, std::uint64_t& data_offset);

}  // namespace platform::containers
