// The archive's end records and each member's local header. The central directory itself is
// indexed in zip_index.cpp.
#include "platform/containers/archives/zip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/containers/archives/zip_end_search.h"
#include "platform/containers/archives/zip_records.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t EndSearchSize = EndSize + MaxCommentSize;  // the last 65557 bytes

// Where the central directory is, as one end record tells it.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // the first byte of the end records: the directory lies before it
  std::uint64_t shift = 0;
};

bool HasSignature(const unsigned char* at, std::uint32_t signature) {
  return Le32(at) == signature;
}

constexpr std::align_val_t TailAlignment{4096};
constexpr std::size_t SmallTail = 4096;
struct TailRelease {
  void operator()(unsigned char* tail) const { ::operator delete[](tail, TailAlignment); }
};

// Reads `count` bytes at `offset`; `present` false where the archive holds fewer.
int ReadPresent(const Source& archive, std::uint64_t offset, unsigned char* into, std::size_t count,
                bool& present) {
  const int error = ReadExact(archive, offset, into, count);
  present = error == 0;
  return error == ReadPastEnd ? 0 : error;
}

// Whether a ZIP64 end record starts at `position`, read into `record`.
int Zip64EndAt(const Source& archive, std::uint64_t position,
               std::array<unsigned char, Zip64EndSize>& record, bool& there) {
  if (const int error = ReadPresent(archive, position, record.data(), record.size(), there)) {
    return error;
  }
  there = there && HasSignature(record.data(), Zip64EndSignature);
  return 0;
}

// The ZIP64 end record that the locator before the end record at `end_position` points to, or
// where the locator's offset is not moved for a stub before the archive, the one just before the
// locator, as unzip looks for it. `found` false when there is no locator there, or neither place
// holds a ZIP64 end record.
int ReadZip64End(const Source& archive, std::uint64_t end_position, Directory& directory,
                 bool& found) {
  found = false;
  if (end_position < Zip64LocatorSize) return 0;
  const std::uint64_t locator_position = end_position - Zip64LocatorSize;
  std::array<unsigned char, Zip64LocatorSize> locator{};
  bool present = false;
  if (const int error =
          ReadPresent(archive, locator_position, locator.data(), locator.size(), present)) {
    return error;
  }
  if (!present || !HasSignature(locator.data(), Zip64LocatorSignature)) return 0;
  if (locator_position < Zip64EndSize) return 0;
  std::uint64_t record_position = Le64(locator.data() + Zip64LocatorRecord);
  std::array<unsigned char, Zip64EndSize> record{};
  bool there = false;
  if (record_position <= locator_position - Zip64EndSize) {
    if (const int error = Zip64EndAt(archive, record_position, record, there)) return error;
  }
  if (!there) {
    record_position = locator_position - Zip64EndSize;
    if (const int error = Zip64EndAt(archive, record_position, record, there)) return error;
  }
  if (!there) return 0;
  // A member on another disk of a split archive could never be read from this one.
  if (Le32(record.data() + Zip64EndThisDisk) != 0 ||
      Le32(record.data() + Zip64EndDirectoryDisk) != 0)
    return 0;
  directory.entries = Le64(record.data() + Zip64EndEntries);
  directory.size = Le64(record.data() + Zip64EndDirectorySize);
  directory.offset = Le64(record.data() + Zip64EndDirectoryOffset);
  directory.end = record_position;
  found = true;
  return 0;
}

// Whether a central directory starts at `offset`.
int DirectoryAt(const Source& archive, std::uint64_t offset, bool& there) {
  std::array<unsigned char, 4> first{};
  if (const int error = ReadPresent(archive, offset, first.data(), first.size(), there)) {
    return error;
  }
  there = there && HasSignature(first.data(), CentralSignature);
  return 0;
}

// The directory that the end record at `position` (within the archive) describes, when it is
// one this archive can hold: `fits`.
int ReadDirectory(const Source& archive, std::uint64_t position, const unsigned char* end,
                  Directory& directory, bool& fits) {
  fits = false;
  bool zip64 = false;
  if (const int error = ReadZip64End(archive, position, directory, zip64)) return error;
  // Without a ZIP64 record a field at its largest holds just that: 65535 entries are written
  // so, and an offset that truly overflowed points outside the archive.
  if (!zip64) {
    if (Le16(end + EndThisDisk) != 0 || Le16(end + EndDirectoryDisk) != 0)
      return 0;  // a split archive
    directory.entries = Le16(end + EndEntries);
    directory.size = Le32(end + EndDirectorySize);
    directory.offset = Le32(end + EndDirectoryOffset);
    directory.end = position;
  }
  if (directory.size > directory.end) return 0;
  // Every entry takes at least its fixed part, so a count that cannot fit is not this archive.
  if (directory.entries > directory.size / CentralEntrySize) return 0;
  if (directory.size == 0) {
    fits = directory.offset <= directory.end;
    return 0;
  }
  // The directory ends where the end records begin. Where its offset says otherwise, a stub
  // (a self-extractor's program) lies before the archive and the offsets count from the
  // archive's start: they shift by the difference, as unzip applies it, whatever the stub holds
  // at the offset as stated.
  const std::uint64_t where = directory.end - directory.size;
  if (directory.offset > where) return 0;
  bool there = false;
  if (const int error = DirectoryAt(archive, where, there)) return error;
  if (there) {
    directory.shift = where - directory.offset;
    directory.offset = where;
    fits = true;
    return 0;
  }
  // Nothing there: a directory whose size was written too large, as some old writers did, is
  // taken at its offset as stated, as unzip compensates for it.
  if (const int error = DirectoryAt(archive, directory.offset, there)) return error;
  fits = there;
  return 0;
}

}  // namespace

int OpenZip(const Source& archive, ZipArchive& zip, bool& found) {
  found = false;
  if (archive.size < EndSize) return 0;
  const auto tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(archive.size, EndSearchSize));
  const std::uint64_t tail_start = archive.size - tail_size;
  // Bytes the source holds in memory are searched where they lie. Others are read into room
  // left unfilled, as every byte searched is read first, and on a page of its own: the kernel
  // copies a cached file about three times as fast to a page's start as to where new[] puts
  // a block of this size, and for most files this read is the last of their whole content.
  // A file of a page or less, as most members a scan looks into are, is read onto the stack.
  const unsigned char* tail = ViewAt(archive, tail_start, tail_size);
  std::array<unsigned char, SmallTail> small_tail;
  std::unique_ptr<unsigned char[], TailRelease> large_tail;
  if (tail == nullptr) {
    unsigned char* room = small_tail.data();
    if (tail_size > SmallTail) {
      large_tail.reset(
          static_cast<unsigned char*>(::operator new[](tail_size, TailAlignment, std::nothrow)));
      if (large_tail == nullptr) return NotEnoughMemory;
      room = large_tail.get();
    }
    bool present = false;
    if (const int error = ReadPresent(archive, tail_start, room, tail_size, present)) {
      return error;
    }
    if (!present) return 0;
    tail = room;
  }
  // Backwards, as a comment may hold anything: the last record whose comment ends the archive
  // and whose directory fits wins; failing that, the last one that fits with bytes after its
  // comment (an archive padded by a transfer, as old downloads often are). A winner that lies
  // inside the comment of another record that reaches the end, and fits too, is an archive
  // hidden in another: extractors disagree on which to take, so neither is read. So is one in
  // the comment that fits with bytes after its own.
  bool chosen = false;
  bool padded_found = false;
  Directory padded;
  std::uint64_t padded_end = 0;
  for (std::size_t at = tail_size - EndSize + 1; at-- > 0 && LastEndSignature(tail, at);) {
    const unsigned char* end = tail + at;
    const std::size_t after = tail_size - at - EndSize;
    const std::size_t comment = Le16(end + EndCommentLength);
    if (comment > after || (chosen && comment != after)) continue;
    Directory directory;
    bool fits = false;
    if (const int error = ReadDirectory(archive, tail_start + at, end, directory, fits)) {
      return error;
    }
    if (!fits) continue;
    if (chosen) return 0;  // a second archive whose comment holds the first
    if (comment == after) {
      if (padded_found) return 0;  // a record that fits lies in this one's comment
      zip = {archive, directory.shift, directory.offset, directory.size, directory.entries};
      zip.end = archive.size;
      chosen = true;
      continue;
    }
    if (!padded_found) {
      padded = directory;
      padded_found = true;
      padded_end = tail_start + at + EndSize + comment;
    }
  }
  if (chosen) {
    found = true;
    return 0;
  }
  if (!padded_found) return 0;
  zip = {archive, padded.shift, padded.offset, padded.size, padded.entries, padded_end};
  found = true;
  return 0;
}

namespace {

// The sizes a local header gives, from its ZIP64 field where a 32-bit one holds the marker: that
// field holds both, the uncompressed size first. `known` false where the field is missing.
int LocalSizes(const ZipArchive& zip, std::uint64_t extra_at, const unsigned char* header,
               std::uint64_t& compressed, std::uint64_t& size, bool& known) {
  compressed = Le32(header + LocalCompressedSize);
  size = Le32(header + LocalSize);
  known = true;
  if (compressed != Zip64Marker && size != Zip64Marker) return 0;
  known = false;
  std::vector<unsigned char> extra(Le16(header + LocalExtraLength));
  if (const int error = ReadExact(zip.archive, extra_at, extra.data(), extra.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    const std::size_t field = Le16(extra.data() + at + 2);
    if (field > extra.size() - at - 4) return 0;
    if (Le16(extra.data() + at) == Zip64ExtraId && field >= 16) {
      size = Le64(extra.data() + at + 4);
      compressed = Le64(extra.data() + at + 12);
      known = true;
      return 0;
    }
    at += 4 + field;
  }
  return 0;
}

// Whether the local header tells of the member what its directory entry tells. Extractors that
// read the archive front to back go by the local header alone, so a member whose two headers
// differ is one whose bytes depend on who reads it.
int HeadersAgree(const ZipArchive& zip, const ZipMember& member, const unsigned char* header,
                 bool& agree) {
  const std::uint16_t flags = Le16(header + LocalFlags);
  agree = Le16(header + LocalMethod) == member.method &&
          (flags & FlagEncrypted) == (member.flags & FlagEncrypted) &&
          Le32(header + LocalStamp) == member.stamp;
  // Sizes that follow the data are known only from the directory.
  if (!agree || (flags & FlagDescriptor) != 0) return 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  bool known = false;
  if (const int error =
          LocalSizes(zip, member.local_header + LocalHeaderSize + Le16(header + LocalNameLength),
                     header, compressed, size, known)) {
    return error;
  }
  agree = known && compressed == member.compressed_size && size == member.size;
  return 0;
}

}  // namespace

int LocateZipData(const ZipArchive& zip, const ZipMember& member, std::uint64_t& data_offset) {
  const std::uint64_t size = zip.archive.size;
  if (member.local_header > size || size - member.local_header < LocalHeaderSize) {
    return FileNotFound;
  }
  std::array<unsigned char, LocalHeaderSize> header{};
  if (const int error = ReadExact(zip.archive, member.local_header, header.data(), header.size())) {
    return error == ReadPastEnd ? FileNotFound : error;
  }
  if (!HasSignature(header.data(), LocalSignature)) return FileNotFound;
  bool agree = false;
  if (const int error = HeadersAgree(zip, member, header.data(), agree)) return error;
  if (!agree) return FileNotFound;
  if ((member.flags & FlagEncrypted) != 0) return AccessDenied;
  const std::uint64_t start = member.local_header + LocalHeaderSize +
                              Le16(header.data() + LocalNameLength) +
                              Le16(header.data() + LocalExtraLength);
  if (start > size) return FileNotFound;
  data_offset = start;
  return 0;
}

}  // namespace platform::containers
