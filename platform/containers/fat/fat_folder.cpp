// Folders: the 32-byte entries of the fixed root or of a cluster chain, with the VFAT long names
// that precede their short entries.
#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "platform/containers/core/names.h"
#include "platform/containers/fat/fat.h"
#include "platform/containers/fat/fat_layout.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t EntrySize = 32;
constexpr unsigned char EndOfFolder = 0x00;
constexpr unsigned char Deleted = 0xE5;
constexpr unsigned char StandsForE5 = 0x05;  // a name that starts with E5 stores 05 there
constexpr unsigned char VolumeLabel = 0x08;
constexpr unsigned char Subfolder = 0x10;
constexpr unsigned char LongNamePiece = 0x0F;  // read-only, hidden, system and label at once

// A folder holds at most 65536 entries (2 MiB), in DOS and in every FAT driver since.
constexpr std::uint64_t MaxFolderEntries = 65536;

// VFAT spreads a name over at most 20 pieces of 13 UTF-16 units (255 characters and the NUL).
constexpr std::size_t MaxPieces = 20;
constexpr std::size_t UnitsPerPiece = 13;
constexpr std::array<unsigned char, UnitsPerPiece> UnitOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                                  18, 20, 22, 24, 28, 30};

// The long name being gathered, last piece first as they are stored.
struct LongName {
  std::array<std::uint16_t, MaxPieces * UnitsPerPiece> units{};
  unsigned pieces = 0;    // the count the first stored piece announced; 0: none pending
  unsigned expected = 0;  // the sequence number the next piece must carry; 0 once complete
  unsigned char checksum = 0;
};

void TakePiece(LongName& name, const unsigned char* entry) {
  const unsigned sequence = entry[0] & 0x3FU;
  const bool starts = (entry[0] & 0x40U) != 0;
  if (starts) {
    name.pieces = sequence;
    name.expected = sequence;
    name.checksum = entry[LDIR_Chksum];
  }
  const bool fits = sequence >= 1 && sequence <= MaxPieces && (entry[0] & 0x80U) == 0 &&
                    entry[LDIR_Type] == 0 && Le16(entry + LDIR_FstClusLO) == 0;
  if (!fits || name.expected == 0 || sequence != name.expected ||
      entry[LDIR_Chksum] != name.checksum) {
    name = LongName{};
    return;
  }
  for (unsigned k = 0; k < UnitsPerPiece; ++k) {
    name.units[(sequence - 1) * UnitsPerPiece + k] = Le16(entry + UnitOffsets[k]);
  }
  --name.expected;
}

unsigned char ShortNameChecksum(const unsigned char* entry) {
  unsigned sum = 0;
  for (std::size_t k = 0; k < 11; ++k) sum = (((sum & 1U) << 7) + (sum >> 1) + entry[k]) & 0xFFU;
  return static_cast<unsigned char>(sum);
}

// The gathered name in UTF-8, up to its NUL, when it belongs to `entry`; else "".
std::string FinishLongName(const LongName& name, const unsigned char* entry) {
  std::string text;
  if (name.pieces == 0 || name.expected != 0 || name.checksum != ShortNameChecksum(entry)) {
    return text;
  }
  const std::size_t units = name.pieces * UnitsPerPiece;
  for (std::size_t k = 0; k < units && name.units[k] != 0; ++k) {
    std::uint32_t code = name.units[k];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && k + 1 < units && name.units[k + 1] >= 0xDC00 && name.units[k + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (name.units[k + 1] - 0xDC00U);
      ++k;
    }
    AppendUtf8(text, code);  // a lone surrogate becomes U+FFFD
  }
  return text;
}

// Base and extension with their padding blanks dropped, joined by a dot when there is an
// extension, code page 437 in UTF-8.
std::string ShortName(const unsigned char* entry) {
  std::string raw(reinterpret_cast<const char*>(entry), 11);
  if (entry[0] == StandsForE5) raw[0] = static_cast<char>(Deleted);
  std::string name = raw.substr(0, raw.find_last_not_of(' ', 7) + 1);
  const std::size_t extension_end = raw.find_last_not_of(' ');
  if (extension_end != std::string::npos && extension_end >= 8) {
    name += '.';
    name += raw.substr(8, extension_end - 7);
  }
  return Cp437ToUtf8(name);
}

FatEntry EntryOf(const FatVolume& volume, const unsigned char* entry) {
  FatEntry found;
  found.folder = (entry[DIR_Attr] & Subfolder) != 0;
  found.first_cluster = Le16(entry + DIR_FstClusLO);
  if (volume.type == 32) found.first_cluster |= std::uint32_t{Le16(entry + DIR_FstClusHI)} << 16;
  found.size = Le32(entry + DIR_FileSize);
  found.stamp = Le16(entry + DIR_WrtTime) | std::uint32_t{Le16(entry + DIR_WrtDate)} << 16;
  return found;
}

struct Walk {
  const FatVolume* volume = nullptr;
  FatVisitor visit = nullptr;
  void* context = nullptr;
  bool subfolder = false;  // opens with its "." and ".." entries
  LongName long_name;
  std::uint64_t entries = 0;
  bool done = false;
  bool malformed = false;  // more entries than a folder holds, or a chain that comes back
};

// The "." or ".." entry, blank-padded, that a subfolder starts with.
bool IsDotEntry(const unsigned char* entry) {
  static constexpr char Dot[] = ".          ";
  static constexpr char DotDot[] = "..         ";
  return std::equal(entry, entry + 11, Dot) || std::equal(entry, entry + 11, DotDot);
}

// One entry, in storage order: gathers long-name pieces and hands each named short entry on.
void TakeEntry(Walk& walk, const unsigned char* entry) {
  if (entry[0] == EndOfFolder) {
    walk.done = true;
    return;
  }
  if (walk.entries == MaxFolderEntries) {
    walk.malformed = true;
    walk.done = true;
    return;
  }
  const std::uint64_t index = walk.entries++;
  if (entry[0] == Deleted) {
    walk.long_name = LongName{};
    return;
  }
  if ((entry[DIR_Attr] & 0x3FU) == LongNamePiece) {
    TakePiece(walk.long_name, entry);
    return;
  }
  const LongName gathered = walk.long_name;
  walk.long_name = LongName{};
  // A subfolder's "." and ".." point at itself and its parent; paths resolve those by
  // themselves. Anywhere else such a name is handed on, as any other is.
  if ((entry[DIR_Attr] & VolumeLabel) != 0) return;
  if (walk.subfolder && index < 2 && IsDotEntry(entry)) return;
  const std::string long_name = FinishLongName(gathered, entry);
  if (!walk.visit(walk.context, ShortName(entry), long_name, EntryOf(*walk.volume, entry))) {
    walk.done = true;
  }
}

// Hands `count` bytes of the folder at `where` in the image to TakeEntry, a sector at a time.
// A sector the image does not hold ends the folder.
int TakeSectors(Walk& walk, std::uint64_t where, std::uint64_t count) {
  const std::uint32_t sector_size = walk.volume->bytes_per_sector;
  std::array<unsigned char, 4096> sector{};
  if (sector_size > sector.size()) return 0;
  for (std::uint64_t done = 0; done < count && !walk.done; done += sector_size) {
    const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(sector_size, count - done));
    if (const int error = ReadExact(walk.volume->image, where + done, sector.data(), bytes)) {
      if (error == ReadPastEnd) walk.done = true;
      return error == ReadPastEnd ? 0 : error;
    }
    for (std::size_t at = 0; at + EntrySize <= bytes && !walk.done; at += EntrySize) {
      TakeEntry(walk, sector.data() + at);
    }
  }
  return 0;
}

}  // namespace

int ListFatFolder(const FatVolume& volume, const FatEntry& folder, FatVisitor visit,
                  void* context) {
  Walk walk;
  walk.volume = &volume;
  walk.visit = visit;
  walk.context = context;
  walk.subfolder = !folder.root;
  if (folder.root && volume.type != 32) {
    return TakeSectors(walk, volume.base + volume.root_offset,
                       std::uint64_t{volume.root_entries} * EntrySize);
  }
  FatCache cache;
  // The clusters passed, to know a chain that comes back: a folder of at most 65536 entries
  // spans at most 4096 clusters of 512 bytes, so the set stays small.
  std::set<std::uint32_t> passed;
  std::uint32_t cluster = folder.first_cluster;
  while (IsDataCluster(volume, cluster)) {
    if (!passed.insert(cluster).second) return DataError;
    if (const int error =
            TakeSectors(walk, ClusterOffset(volume, cluster), volume.bytes_per_cluster)) {
      return error;
    }
    if (walk.malformed) return DataError;
    if (walk.done) return 0;
    if (const int error = NextCluster(volume, cache, cluster, cluster)) return error;
  }
  return 0;
}

int FindInFatFolder(const FatVolume& volume, const FatEntry& folder, std::string_view name,
                    FatEntry& found) {
  struct Search {
    std::string_view name;
    FatEntry* found = nullptr;
    bool matched = false;
  } search{name, &found};
  const auto match = [](void* context, std::string_view short_name, std::string_view long_name,
                        const FatEntry& entry) {
    auto& wanted = *static_cast<Search*>(context);
    if (!SameName(wanted.name, short_name) &&
        (long_name.empty() || !SameName(wanted.name, long_name))) {
      return true;
    }
    *wanted.found = entry;
    wanted.matched = true;
    return false;
  };
  if (!folder.folder) return FileNotFound;
  const int error = ListFatFolder(volume, folder, match, &search);
  if (search.matched) return FitsVolume(volume, found) ? 0 : FileNotFound;
  // A folder too long, or looping, holds nothing more past where it went wrong.
  return error == 0 || error == DataError ? FileNotFound : error;
}

}  // namespace platform::containers
