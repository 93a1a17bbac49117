// CD-ROM volumes as a kind: ISO 9660 (the "CD001" descriptors from sector 16) and its
// forerunner High Sierra (the "CDROM" descriptor, whose records keep their flags a byte earlier
// and have no time zone byte). Folders are extents of directory records, none crossing its
// 2048-byte sector; a file is one extent, or several records of one name whose all but the last
// say "more follows" (ISO level 3), read one after the other.
//
// Names are the ISO names less their ";1" version and a trailing '.'; a Joliet supplementary
// descriptor, when present, gives the UCS-2 names of its own tree instead, and without it Rock
// Ridge's NM entries (announced by the SP entry of the root) give the primary tree's names.
//
// A file's stamp is its record's local date and time packed as a DOS stamp, the way a DOS program
// sees it through the CD-ROM extensions; the time zone byte plays no part. A date that DOS cannot
// hold (before 1980, after 2107, or a field out of its range) gives a stamp that never matches.
//
// Hostile discs: a record shorter than its fixed part, or running past its sector, refuses the
// folder; a folder larger than MaxFolderBytes is refused; a folder record pointing at the folder
// it is in, or at the root, is left out, and deeper cycles are left to the walkers, which enter a
// folder once by its place. A folder's names are told apart by their hashes, kept only while it
// is listed, so no state grows with the disc.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"
#include "platform/dos_stamp.h"

namespace platform::containers {

namespace {

constexpr std::uint64_t Sector = 2048;
constexpr std::uint64_t FirstDescriptor = 16;
constexpr int MostDescriptors = 32;

// Volume descriptors: ISO 9660 first, High Sierra's places after.
constexpr std::size_t IsoType = 0;
constexpr std::size_t IsoId = 1;
constexpr std::size_t IsoBlockSize = 128;
constexpr std::size_t IsoRoot = 156;
constexpr std::size_t IsoEscapes = 88;
constexpr std::size_t HsfType = 8;
constexpr std::size_t HsfId = 9;
constexpr std::size_t HsfBlockSize = 136;
constexpr std::size_t HsfRoot = 180;
constexpr unsigned char PrimaryType = 1;
constexpr unsigned char SupplementaryType = 2;
constexpr unsigned char TerminatorType = 255;

// A directory record.
constexpr std::size_t RecordLength = 0;
constexpr std::size_t RecordAttributeLength = 1;
constexpr std::size_t RecordExtent = 2;
constexpr std::size_t RecordSize = 10;
constexpr std::size_t RecordDate = 18;
constexpr std::size_t IsoRecordFlags = 25;
constexpr std::size_t HsfRecordFlags = 24;
constexpr std::size_t RecordUnitSize = 26;  // interleaving: units of the file, gaps between
constexpr std::size_t RecordGapSize = 27;
constexpr std::size_t RecordNameLength = 32;
constexpr std::size_t RecordName = 33;
constexpr std::size_t RecordFixed = 33;
constexpr unsigned char FolderFlag = 0x02;
constexpr unsigned char AssociatedFlag = 0x04;
constexpr unsigned char MoreExtentsFlag = 0x80;

// A folder of 16 MiB holds some 400 000 records; none on a real disc comes near.
constexpr std::uint64_t MaxFolderBytes = 16 << 20;
// A file of this many extents is 16 TiB: more than any disc.
constexpr std::uint32_t MaxExtents = 4096;
// Rock Ridge continuation areas followed for one record.
constexpr int MostContinuations = 8;

enum class Names : std::uint8_t { Iso, Joliet, RockRidge };

struct Volume {
  Source bytes;
  bool high_sierra = false;
  Names names = Names::Iso;
  std::uint8_t susp_skip = 0;  // bytes before the first SUSP entry of each record
  std::uint64_t root_data = 0;
  std::uint64_t root_size = 0;
};

// Where an entry is, in Entry::place: a folder by its extent, a file by its first record.
constexpr std::size_t PlaceData = 0;    // folder: where its records start
constexpr std::size_t PlaceSize = 1;    // folder: their bytes
constexpr std::size_t PlaceRecord = 0;  // file: where its first record is
constexpr std::size_t PlaceExtents = 1;
constexpr std::size_t PlaceIsFile = 2;  // 0 a folder, 1 a file, 2 an interleaved file
constexpr std::uint64_t InterleavedFile = 2;

// One record of a folder, as read from its sector.
struct Raw {
  const unsigned char* at = nullptr;
  std::size_t length = 0;
  std::uint64_t data = 0;  // bytes from the start of the volume
  std::uint64_t size = 0;
  unsigned char flags = 0;
  bool interleaved = false;
  std::size_t name_length = 0;
};

// A file or folder of a folder, its extents gathered.
struct Item {
  std::string name;
  bool folder = false;
  std::uint64_t data = 0;
  std::uint64_t size = 0;
  std::uint64_t record = 0;
  std::uint32_t extents = 0;
  std::uint32_t stamp = 0;
  StampForm form = StampForm::Dos;
  bool named = true;             // false: no path reaches it
  bool interleaved = false;      // its extent holds other files' units between its own
  std::uint64_t moved_size = 0;  // a folder linked back by Rock Ridge: its records' size
};

// The local date and time of a record, as DOS packs it.
void StampFrom(const unsigned char* date, Item& item) {
  const int year = 1900 + date[0];
  const int month = date[1];
  const int day = date[2];
  const int hour = date[3];
  const int minute = date[4];
  const int second = date[5];
  const bool dos_date = year >= 1980 && year <= 2107 && month >= 1 && month <= 12 && day >= 1 &&
                        day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
  item.form = dos_date ? StampForm::Dos : StampForm::None;
  item.stamp = dos_date ? PackDosDateTime(year, month, day, hour, minute, second) : 0;
}

bool Reachable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// The ISO name less its version and a trailing '.', which no DOS name keeps.
std::string Trimmed(std::string name) {
  if (const std::size_t semicolon = name.find(';'); semicolon != std::string::npos) {
    name.resize(semicolon);
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string JolietName(const unsigned char* at, std::size_t length) {
  std::string name;
  for (std::size_t k = 0; k + 1 < length; k += 2) {
    std::uint32_t unit = static_cast<std::uint32_t>(at[k] << 8 | at[k + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && k + 3 < length) {
      const auto low = static_cast<std::uint32_t>(at[k + 2] << 8 | at[k + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        k += 2;
      }
    }
    AppendUtf8(name, unit);
  }
  return name;
}

// Reads the record at `offset` of `sector`: `valid` false for a record that is not one.
bool ParseRecord(const Volume& volume, const unsigned char* sector, std::size_t offset, Raw& raw) {
  raw.at = sector + offset;
  raw.length = raw.at[RecordLength];
  if (raw.length < RecordFixed + 1 || offset + raw.length > Sector) return false;
  raw.name_length = raw.at[RecordNameLength];
  if (RecordName + raw.name_length > raw.length) return false;
  const std::uint64_t extent =
      std::uint64_t{Le32(raw.at + RecordExtent)} + raw.at[RecordAttributeLength];
  raw.data = extent * Sector;
  raw.size = Le32(raw.at + RecordSize);
  raw.flags = raw.at[volume.high_sierra ? HsfRecordFlags : IsoRecordFlags];
  raw.interleaved = raw.at[RecordUnitSize] != 0 || raw.at[RecordGapSize] != 0;
  return true;
}

// The SUSP entries of a record's system use area, and the continuation areas they name.
template <class Each>
int WalkSystemUse(const Volume& volume, const Raw& raw, Each each) {
  std::size_t start = RecordName + raw.name_length + (raw.name_length % 2 == 0 ? 1 : 0);
  start += volume.susp_skip;
  if (start >= raw.length) return 0;
  std::array<unsigned char, Sector> area{};
  std::memcpy(area.data(), raw.at + start, raw.length - start);
  std::size_t end = raw.length - start;
  for (int continuations = 0;; ++continuations) {
    std::uint64_t next_at = 0;
    std::uint64_t next_length = 0;
    for (std::size_t k = 0; k + 4 <= end;) {
      const unsigned char* entry = area.data() + k;
      const std::size_t length = entry[2];
      if (length < 4 || k + length > end) break;
      if (entry[0] == 'S' && entry[1] == 'T') break;
      if (entry[0] == 'C' && entry[1] == 'E' && length >= 28) {
        next_at = std::uint64_t{Le32(entry + 4)} * Sector + Le32(entry + 12);
        next_length = Le32(entry + 20);
      } else if (!each(entry, length)) {
        return 0;
      }
      k += length;
    }
    if (next_length == 0 || continuations == MostContinuations) return 0;
    if (next_at % Sector + next_length > Sector) return 0;
    end = static_cast<std::size_t>(next_length);
    if (const int error = ReadExact(volume.bytes, next_at, area.data(), end)) {
      return error == ReadPastEnd ? 0 : error;
    }
  }
}

// The NM name, whether the record is a folder moved away (RE), and where a folder moved from
// here now is (CL): a disc keeps folders deeper than eight levels elsewhere, and Rock Ridge
// links them back in place.
int RockRidgeName(const Volume& volume, const Raw& raw, std::string& name, bool& relocated,
                  std::uint64_t& child) {
  std::string alternate;
  bool complete = false;
  relocated = false;
  child = 0;
  const auto each = [&](const unsigned char* entry, std::size_t length) {
    if (entry[0] == 'R' && entry[1] == 'E') relocated = true;
    if (entry[0] == 'C' && entry[1] == 'L' && length >= 12) child = Le32(entry + 4);
    if (entry[0] != 'N' || entry[1] != 'M' || length < 5 || complete) return true;
    const unsigned char flags = entry[4];
    if ((flags & 0x06) != 0) return true;  // "." or "..": the record's own name stands
    alternate.append(reinterpret_cast<const char*>(entry + 5), length - 5);
    complete = (flags & 0x01) == 0;
    return true;
  };
  if (const int error = WalkSystemUse(volume, raw, each)) return error;
  if (!alternate.empty()) name = std::move(alternate);
  return 0;
}

// The folder a CL entry links to, its size that of its own "." record.
int TakeChild(const Volume& volume, std::uint64_t data, Item& item) {
  std::array<unsigned char, Sector> sector{};
  if (const int error = ReadExact(volume.bytes, data, sector.data(), Sector)) {
    if (error != ReadPastEnd) return error;
    item.named = false;
    return 0;
  }
  Raw raw;
  if (!ParseRecord(volume, sector.data(), 0, raw) || raw.data != data) {
    item.named = false;
    return 0;
  }
  item.folder = true;
  item.data = data;
  item.moved_size = raw.size;
  return 0;
}

int NameOf(const Volume& volume, const Raw& raw, Item& item) {
  const unsigned char* name = raw.at + RecordName;
  if (volume.names == Names::Joliet) {
    item.name = Trimmed(JolietName(name, raw.name_length));
    return 0;
  }
  item.name = Trimmed(Cp437ToUtf8({reinterpret_cast<const char*>(name), raw.name_length}));
  if (volume.names != Names::RockRidge) return 0;
  bool relocated = false;
  std::uint64_t child = 0;
  if (const int error = RockRidgeName(volume, raw, item.name, relocated, child)) return error;
  if (relocated) item.named = false;  // a folder moved away; its place is not a path
  if (child != 0) return TakeChild(volume, child * Sector, item);
  return 0;
}

// One record begun into `item`, or added to the file it continues.
int Gather(const Volume& volume, const Raw& raw, std::uint64_t record, Item& item, bool first) {
  if (first) {
    item = Item{};
    item.record = record;
    item.folder = (raw.flags & FolderFlag) != 0;
    item.data = raw.data;
    StampFrom(raw.at + RecordDate, item);
    if (const int error = NameOf(volume, raw, item)) return error;
    item.named = item.named && (raw.flags & AssociatedFlag) == 0;
  }
  if (++item.extents > MaxExtents) return DataError;
  item.interleaved = item.interleaved || raw.interleaved;
  item.size += item.moved_size != 0 ? item.moved_size : raw.size;
  item.moved_size = 0;
  return 0;
}

// Every item of the folder whose records are at `data`, `size` bytes, in the disc's order, "."
// and ".." left out; `each` answers false to stop.
template <class Each>
int WalkFolder(const Volume& volume, std::uint64_t data, std::uint64_t size, Each each) {
  if (size > MaxFolderBytes) return DataError;
  std::array<unsigned char, Sector> sector{};
  Item item;
  bool open = false;  // `item` waits for the records that continue it
  std::uint64_t ordinal = 0;
  for (std::uint64_t done = 0; done < size; done += Sector) {
    if (const int error = ReadExact(volume.bytes, data + done, sector.data(), Sector)) {
      return error;
    }
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(Sector, size - done));
    for (std::size_t offset = 0; offset < used && sector[offset] != 0;) {
      Raw raw;
      if (!ParseRecord(volume, sector.data(), offset, raw)) return DataError;
      const std::uint64_t record = data + done + offset;
      offset += raw.length;
      if (ordinal++ < 2) continue;  // "." and ".."
      if (const int error = Gather(volume, raw, record, item, !open)) return error;
      open = (raw.flags & MoreExtentsFlag) != 0;
      if (open) continue;
      const bool looped = item.folder && (item.data == data || item.data == volume.root_data);
      if (item.named && !looped && Reachable(item.name) && !each(item)) return 0;
    }
  }
  return open ? DataError : 0;
}

Entry EntryFrom(const Item& item) {
  Entry entry;
  entry.name = item.name;
  entry.folder = item.folder;
  entry.stamp = item.stamp;
  entry.form = item.form;
  if (item.folder) {
    entry.place[PlaceData] = item.data;
    entry.place[PlaceSize] = item.size;
    return entry;
  }
  entry.size = item.size;
  entry.place[PlaceRecord] = item.record;
  entry.place[PlaceExtents] = item.extents;
  entry.place[PlaceIsFile] = item.interleaved ? InterleavedFile : 1;
  return entry;
}

// The names of a folder, upper-cased as DOS compares them, as 64-bit FNV-1a hashes.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
  }
  return hash;
}

bool IsFolder(const Entry& entry) { return entry.folder && entry.place[PlaceIsFile] == 0; }

// The volume descriptor's root record: found when it is a folder of the volume.
bool TakeRoot(const unsigned char* descriptor, bool high_sierra, Volume& volume) {
  if (Le16(descriptor + (high_sierra ? HsfBlockSize : IsoBlockSize)) != Sector) return false;
  Raw raw;
  const Volume shape{volume.bytes, high_sierra};
  if (!ParseRecord(shape, descriptor, high_sierra ? HsfRoot : IsoRoot, raw)) return false;
  if ((raw.flags & FolderFlag) == 0 || raw.data >= volume.bytes.size) return false;
  volume.root_data = raw.data;
  volume.root_size = raw.size;
  return true;
}

bool IsJoliet(const unsigned char* descriptor) {
  const unsigned char* escapes = descriptor + IsoEscapes;
  return escapes[0] == '%' && escapes[1] == '/' &&
         (escapes[2] == '@' || escapes[2] == 'C' || escapes[2] == 'E');
}

// The root's own record announces Rock Ridge with an SP entry, which says how many bytes each
// record's entries start after.
int FindRockRidge(Volume& volume) {
  std::array<unsigned char, Sector> sector{};
  if (const int error = ReadExact(volume.bytes, volume.root_data, sector.data(), Sector)) {
    return error == ReadPastEnd ? 0 : error;
  }
  Raw raw;
  if (!ParseRecord(volume, sector.data(), 0, raw)) return 0;
  const std::size_t start = RecordName + raw.name_length + (raw.name_length % 2 == 0 ? 1 : 0);
  if (start + 7 > raw.length) return 0;
  const unsigned char* sp = raw.at + start;
  if (sp[0] == 'S' && sp[1] == 'P' && sp[2] >= 7 && sp[4] == 0xBE && sp[5] == 0xEF) {
    volume.names = Names::RockRidge;
    volume.susp_skip = sp[6];
  }
  return 0;
}

// The descriptors from sector 16 up to the terminator: the primary's root, or Joliet's.
int ReadDescriptors(Volume& volume, bool& found) {
  found = false;
  std::array<unsigned char, Sector> descriptor{};
  Volume joliet = volume;
  bool has_joliet = false;
  for (int k = 0; k < MostDescriptors; ++k) {
    const int error =
        ReadExact(volume.bytes, (FirstDescriptor + static_cast<std::uint64_t>(k)) * Sector,
                  descriptor.data(), Sector);
    if (error == ReadPastEnd) break;
    if (error != 0) return error;
    const unsigned char* d = descriptor.data();
    if (k == 0 && std::memcmp(d + HsfId, "CDROM", 5) == 0 && d[HsfType] == PrimaryType) {
      volume.high_sierra = true;
      found = TakeRoot(d, true, volume);
      return 0;
    }
    if (std::memcmp(d + IsoId, "CD001", 5) != 0) break;
    if (d[IsoType] == TerminatorType) break;
    if (d[IsoType] == PrimaryType && !found) found = TakeRoot(d, false, volume);
    if (d[IsoType] == SupplementaryType && !has_joliet && IsJoliet(d)) {
      has_joliet = TakeRoot(d, false, joliet);
    }
  }
  if (!found) return 0;
  if (has_joliet) {
    volume.names = Names::Joliet;
    volume.root_data = joliet.root_data;
    volume.root_size = joliet.root_size;
    return 0;
  }
  return FindRockRidge(volume);
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  found = false;
  Owned made = NoState();
  auto* volume = Make<Volume>(made);
  if (volume == nullptr) return NotEnoughMemory;
  volume->bytes = bytes;
  if (const int error = ReadDescriptors(*volume, found); error != 0 || !found) return error;
  state = std::move(made);
  return 0;
}

Entry Root(const void* state) {
  const auto& volume = StateOf<Volume>(state);
  Entry root;
  root.folder = true;
  root.place[PlaceData] = volume.root_data;
  root.place[PlaceSize] = volume.root_size;
  return root;
}

int Find(void* state, const Entry& folder, std::string_view name, Entry& found) {
  const auto& volume = StateOf<Volume>(state);
  if (!IsFolder(folder)) return FileNotFound;
  bool seen = false;
  const auto each = [&](const Item& item) {
    if (!SameName(item.name, name)) return true;
    found = EntryFrom(item);
    seen = true;
    return false;
  };
  const int error = WalkFolder(volume, folder.place[PlaceData], folder.place[PlaceSize], each);
  if (error != 0) return error;
  return seen ? 0 : FileNotFound;
}

struct Named {
  std::uint64_t hash = 0;
  std::uint64_t ordinal = 0;
};

// Marks the items whose name an earlier item of the folder has: Find never reaches them.
int MarkRepeats(const Volume& volume, const Entry& folder, std::unique_ptr<bool[]>& repeat,
                std::uint64_t& count) {
  std::unique_ptr<Named[]> names;
  std::size_t capacity = 0;
  count = 0;
  bool short_of_memory = false;
  const auto each = [&](const Item& item) {
    if (!Reserve(names, capacity, count, count + 1)) {
      short_of_memory = true;
      return false;
    }
    names[count] = {FoldedHash(item.name), count};
    ++count;
    return true;
  };
  const int error = WalkFolder(volume, folder.place[PlaceData], folder.place[PlaceSize], each);
  if (short_of_memory) return NotEnoughMemory;
  if (error != 0 || count == 0) return error;
  std::sort(names.get(), names.get() + count, [](const Named& a, const Named& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.ordinal < b.ordinal;
  });
  repeat.reset(new (std::nothrow) bool[count]());
  if (repeat == nullptr) return NotEnoughMemory;
  for (std::uint64_t k = 1; k < count; ++k) {
    if (names[k].hash == names[k - 1].hash) repeat[names[k].ordinal] = true;
  }
  return 0;
}

int List(void* state, const Entry& folder, EntryVisitor visit, void* context) {
  const auto& volume = StateOf<Volume>(state);
  if (!IsFolder(folder)) return 0;
  std::unique_ptr<bool[]> repeat;
  std::uint64_t count = 0;
  if (const int error = MarkRepeats(volume, folder, repeat, count)) return error;
  std::uint64_t ordinal = 0;
  const auto each = [&](const Item& item) {
    if (ordinal >= count) return false;
    return repeat[ordinal++] || visit(context, EntryFrom(item));
  };
  return WalkFolder(volume, folder.place[PlaceData], folder.place[PlaceSize], each);
}

// A file's extents, read one after the other.
struct Extent {
  std::uint64_t data = 0;
  std::uint64_t size = 0;
  std::uint64_t start = 0;  // in the file
};
struct Extents {
  Source bytes;
  std::unique_ptr<Extent[]> extents;
  std::uint32_t count = 0;
};

int ReadExtents(void* state, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  const auto& file = *static_cast<const Extents*>(state);
  got = 0;
  const Extent* first = file.extents.get();
  const Extent* past = first + file.count;
  const Extent* extent =
      std::upper_bound(first, past, offset,
                       [](std::uint64_t at, const Extent& e) { return at < e.start; }) -
      1;
  for (; got < count && extent != past; ++extent) {
    const std::uint64_t within = offset + got - extent->start;
    if (within >= extent->size) continue;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - got, extent->size - within));
    std::size_t part = 0;
    if (const int error = ReadAt(file.bytes, extent->data + within, into + got, wanted, part)) {
      return error;
    }
    got += part;
    if (part < wanted) break;
  }
  return 0;
}

// The extents of the file whose first record is at `record`, read again from their records.
int CollectExtents(const Volume& volume, std::uint64_t record, Extents& file) {
  std::array<unsigned char, Sector> sector{};
  std::uint64_t start = 0;
  std::uint64_t loaded = ~std::uint64_t{0};
  for (std::uint32_t k = 0; k < file.count;) {
    const std::uint64_t base = record / Sector * Sector;
    if (base != loaded) {
      if (const int error = ReadExact(volume.bytes, base, sector.data(), Sector)) return error;
      loaded = base;
    }
    const auto offset = static_cast<std::size_t>(record - base);
    if (sector[offset] == 0) {
      record = base + Sector;
      continue;
    }
    Raw raw;
    if (!ParseRecord(volume, sector.data(), offset, raw)) return DataError;
    file.extents[k++] = {raw.data, raw.size, start};
    start += raw.size;
    record += raw.length;
  }
  return 0;
}

int Open(void* state, const Entry& file, Content& content) {
  const auto& volume = StateOf<Volume>(state);
  // An interleaved file's units would have to be picked out of its extent: none is read.
  if (file.folder || file.place[PlaceIsFile] != 1) return AccessDenied;
  const std::uint64_t count = file.place[PlaceExtents];
  if (count == 0 || count > MaxExtents) return DataError;
  auto* extents = Make<Extents>(content.stored_state);
  if (extents == nullptr) return NotEnoughMemory;
  extents->bytes = volume.bytes;
  extents->count = static_cast<std::uint32_t>(count);
  extents->extents.reset(new (std::nothrow) Extent[count]);
  if (extents->extents == nullptr) return NotEnoughMemory;
  if (const int error = CollectExtents(volume, file.place[PlaceRecord], *extents)) return error;
  content.stored = {ReadExtents, extents, file.size};
  content.size = file.size;
  content.stamp = file.stamp;
  content.form = file.form;
  return 0;
}

}  // namespace

const Kind IsoKind = {Mount, Root, Find, List, Open};

}  // namespace platform::containers
