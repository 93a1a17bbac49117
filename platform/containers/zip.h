// ZIP archives: the central directory (ZIP64 too), each member's date and time exactly as
// stored, and the data of a stored or deflated member after its local header is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/containers/source.h"

namespace platform::containers {

struct ZipArchive {
  Source archive;
  std::uint64_t directory_offset = 0;  // the central directory's first byte
  std::uint64_t directory_size = 0;
  std::uint64_t entries = 0;
};

// A member, or a folder that members' names imply (or a "name/" entry declares).
struct ZipEntry {
  bool folder = false;
  std::string prefix;  // folders: the names below it start with this, "" for the root, else "A/B/"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t stamp = 0;  // the central directory's last-mod time low, date high, as stored
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header = 0;
};

// Recognises a ZIP archive: its end-of-central-directory record in the last 65557 bytes, and the
// ZIP64 end record when its locator is there. Searching back from the end, the first record
// whose comment ends the archive and whose directory lies inside it, before the end records,
// wins; failing that, the first whose comment is followed by padding. False for anything
// else (a split archive too), or a failing read.
bool OpenZip(const Source& archive, ZipArchive& zip);

ZipEntry ZipRoot();

// Looks `name` up in `folder`, comparing as SameName does. Names are code page 437 unless flag
// bit 11 says UTF-8, and '\' in a stored name counts as '/'. Empty and "." components of a
// stored name are dropped, so "/A", "./A" and "B//A" are found where extracting puts them; a
// stored name with a ".." component is never found. When two members have the same name the
// last one counts; a name that is both a member and a folder is the member. The directory is
// scanned to its extent (not to its entry count, which old archivers wrap past 65535), and
// stops at an entry that does not fit it. Answers 0 with the entry, FileNotFound, or the code
// of a failing read.
int FindInZipFolder(const ZipArchive& zip, const ZipEntry& folder, std::string_view name,
                    ZipEntry& found);

// Where a member's data starts, once its local header is found and checked. Answers 0, or
// AccessDenied for a folder or a member that cannot be decoded (encrypted, or a method other
// than stored and deflated), or the code of a failing read; a local header that is not there,
// or data that would start past the archive's end, is FileNotFound. The data's own length is
// not checked against the archive: a stored member running past the end reads short.
int LocateZipData(const ZipArchive& zip, const ZipEntry& member, std::uint64_t& data_offset);

}  // namespace platform::containers
