// VMware disks (VMDK): a sparse file ("KDMV": monolithicSparse, streamOptimized with deflated
// grains and, when its header says so, its grain directory in a footer at the end), or a text
// descriptor ("# Disk DescriptorFile") that names the disk's extents in order, each a flat file
// from an offset, a sparse file or zeros, opened beside the descriptor. A delta disk names its
// parent (parentFileNameHint, beside it) and the parent's content id (parentCID): its unwritten
// grains are the parent's, which must carry that id (another parent is ParentDiffers); at most
// 16 files make a chain.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/chain.h"
#include "platform/containers/disks/cluster_cache.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t HeaderSize = 512;
constexpr std::size_t Vmdk_Magic = 0;
constexpr std::size_t Vmdk_Version = 4;
constexpr std::size_t Vmdk_Flags = 8;
constexpr std::size_t Vmdk_Capacity = 12;
constexpr std::size_t Vmdk_GrainSize = 20;
constexpr std::size_t Vmdk_DescriptorOffset = 28;
constexpr std::size_t Vmdk_DescriptorSize = 36;
constexpr std::size_t Vmdk_GtesPerGt = 44;
constexpr std::size_t Vmdk_GdOffset = 56;
constexpr std::size_t Vmdk_Compression = 77;

constexpr std::uint32_t ZeroGrainFlag = 1U << 2;
constexpr std::uint32_t CompressedFlag = 1U << 16;
constexpr std::uint32_t MarkersFlag = 1U << 17;
constexpr std::uint16_t Deflate = 1;
constexpr std::uint64_t GdAtEnd = ~std::uint64_t{0};
constexpr std::uint32_t FooterMarker = 3;
constexpr std::uint32_t EndOfStreamMarker = 0;
constexpr std::uint32_t ZeroGrain = 1;  // a table entry, where the header allows it
constexpr std::uint64_t Sector = 512;
constexpr std::size_t GrainMarkerSize = 12;  // the grain's sector and its compressed size

// VMware makes grains of 64 KiB and tables of 512 entries; larger ones, up to these, are read.
constexpr std::uint64_t MaxGrainSectors = 2048;
constexpr std::uint32_t MaxGtes = 4096;
constexpr std::size_t GtSlots = 4;
// A descriptor is a page of text.
constexpr std::uint64_t MaxDescriptor = 64 << 10;
constexpr std::size_t MaxExtents = 256;

struct GtSlot {
  std::uint64_t at = 0;  // the table's place in the file; 0: the slot is empty
  std::uint64_t held = 0;
  std::unique_ptr<std::uint32_t[]> entries;
};

struct Cache {
  std::array<GtSlot, GtSlots> slots;
  std::size_t next = 0;
  // Grains decoded are kept by where they lie in the file: a reader going back and forth
  // between a few places of the disk (a FAT, a folder, a file) decodes each once, and so do
  // grain tables that name one grain for many.
  ClusterCache grains;
  std::unique_ptr<unsigned char[]> input;
};

// One sparse file.
struct Sparse {
  BlockDisk disk;
  std::uint32_t flags = 0;
  std::uint64_t grain_size = 0;  // bytes
  std::uint64_t gtes = 0;
  std::uint64_t gdes = 0;
  std::unique_ptr<std::uint32_t[]> directory;
  std::unique_ptr<Cache> cache;
};

enum class ExtentKind : std::uint8_t { Flat, Sparse, Zero };

// What a descriptor says of the disk's place in a chain.
struct Keys {
  std::string parent;      // parentFileNameHint: "" for none
  std::string cid;         // this disk's content id
  std::string parent_cid;  // the content id the parent must carry
};

struct Extent {
  ExtentKind kind = ExtentKind::Zero;
  std::uint64_t start = 0;  // bytes from the disk's start
  std::uint64_t size = 0;
  Source file;               // Flat: the file; Sparse: the sparse disk
  std::uint64_t offset = 0;  // Flat: where the extent starts in the file
  std::unique_ptr<Sparse> sparse;
  Owned file_state = NoState();  // what the extent's file is read through
  WindowState below;             // Sparse: the stretch of the parent's disk under the extent
};

struct Disk {
  std::array<Extent, MaxExtents> extents;
  std::size_t count = 0;
  std::uint64_t size = 0;
  Owned file_state = NoState();  // a parent's: what its own file is read through
};

struct VmdkChain {
  Chain<Disk> files;
  BlockDisk presented;  // the first level's disk, as every image presents its disk
};

int LoadGt(const Sparse& sparse, std::uint64_t at, const GtSlot*& table) {
  Cache& cache = *sparse.cache;
  for (const GtSlot& slot : cache.slots) {
    if (slot.at == at) {
      table = &slot;
      return 0;
    }
  }
  GtSlot& slot = cache.slots[cache.next];
  cache.next = (cache.next + 1) % GtSlots;
  slot.at = 0;
  auto* bytes = reinterpret_cast<char*>(slot.entries.get());
  std::size_t got = 0;
  if (const int error =
          ReadFull(sparse.disk.file, at, bytes, static_cast<std::size_t>(sparse.gtes * 4), got)) {
    return error;
  }
  slot.held = got / 4;
  for (std::uint64_t k = 0; k < slot.held; ++k) {
    slot.entries[k] = Le32(reinterpret_cast<const unsigned char*>(bytes) + 4 * k);
  }
  slot.at = at;
  table = &slot;
  return 0;
}

// The grain table entry of grain `index`: 0 when unallocated; `held` false where its table
// lies past the file's end.
int EntryOf(const Sparse& sparse, std::uint64_t index, std::uint32_t& entry, bool& held) {
  entry = 0;
  held = true;
  const std::uint64_t directory_index = index / sparse.gtes;
  if (directory_index >= sparse.gdes) return 0;
  const std::uint32_t table_sector = sparse.directory[directory_index];
  if (table_sector == 0) return 0;
  const GtSlot* table = nullptr;
  if (const int error = LoadGt(sparse, table_sector * Sector, table)) return error;
  held = index % sparse.gtes < table->held;
  if (held) entry = table->entries[index % sparse.gtes];
  return 0;
}

int Locate(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& sparse = *static_cast<const Sparse*>(format);
  const std::uint64_t within = offset % sparse.grain_size;
  const std::uint64_t length = std::min(left, sparse.grain_size - within);
  std::uint32_t entry = 0;
  bool held = true;
  if (const int error = EntryOf(sparse, offset / sparse.grain_size, entry, held)) return error;
  if (!held) {
    stretch = {Lies::InFile, 0, 0};
  } else if (entry == 0) {
    stretch = {Lies::Below, 0, length};  // the parent's, or zeros where there is none
  } else if (entry == ZeroGrain && (sparse.flags & ZeroGrainFlag) != 0) {
    stretch = {Lies::Zeros, 0, length};
  } else if ((sparse.flags & CompressedFlag) != 0) {
    stretch = {Lies::Packed, 0, length};
  } else {
    stretch = {Lies::InFile, entry * Sector + within, length};
  }
  return 0;
}

// The compressed data of the grain at sector `entry` of the file into `input`: a stream file's
// marker gives its size, so only that is read; in a file without markers the data runs to
// where the stream ends, at most its input buffer.
int ReadGrainData(const Sparse& sparse, std::uint32_t entry, const unsigned char*& data,
                  std::size_t& length) {
  Cache& cache = *sparse.cache;
  const std::size_t most = static_cast<std::size_t>(2 * sparse.grain_size);
  auto* input = reinterpret_cast<char*>(cache.input.get());
  std::uint64_t at = entry * Sector;
  std::size_t wanted = most;
  if ((sparse.flags & MarkersFlag) != 0) {
    if (const int error = ReadExact(sparse.disk.file, at, input, GrainMarkerSize)) return error;
    wanted = std::min<std::size_t>(Le32(cache.input.get() + 8), most);
    at += GrainMarkerSize;
  }
  data = cache.input.get();
  return ReadFull(sparse.disk.file, at, input, wanted, length);
}

// A grain's zlib stream into `into`, by zlib as qemu reads it, which also takes a stream that
// goes on past the grain (its first grain's worth) and tells every fault apart.
int InflateGrain(const unsigned char* data, std::size_t length, unsigned char* into,
                 std::size_t grain, std::size_t& produced) {
  uLongf made = static_cast<uLongf>(grain);
  uLong consumed = static_cast<uLong>(length);
  const int result = uncompress2(into, &made, data, &consumed);
  if (result == Z_MEM_ERROR) return NotEnoughMemory;
  if (result != Z_OK && result != Z_BUF_ERROR) return DataError;
  produced = static_cast<std::size_t>(made);
  return 0;
}

// The grain whose data lies at sector `entry`, decoded into a slot of the cache, or the slot
// that holds it already; `taking` bytes of it are counted as taken.
int DecodeGrain(const Sparse& sparse, std::uint32_t entry, std::uint64_t taking,
                const KeptCluster*& decoded) {
  Cache& cache = *sparse.cache;
  if (const KeptCluster* kept = FindKept(cache.grains, entry)) {
    decoded = kept;
    return TakeKept(cache.grains, taking);
  }
  const auto grain = static_cast<std::size_t>(sparse.grain_size);
  if (cache.input == nullptr) {
    cache.input = MakeArray<unsigned char>(2 * grain);
    if (cache.input == nullptr) return NotEnoughMemory;
  }
  KeptCluster* slot = nullptr;
  if (const int error = TakeSlot(cache.grains, slot)) return error;
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  if (const int error = ReadGrainData(sparse, entry, data, length)) return error;
  std::size_t produced = 0;
  if (const int error = InflateGrain(data, length, slot->bytes.get(), grain, produced)) {
    return error;
  }
  // What it did not decode reads as nothing of another grain's.
  std::memset(slot->bytes.get() + produced, 0, grain - produced);
  slot->decoded = produced;
  slot->key = entry;
  decoded = slot;
  return 0;
}

int Unpack(const void* format, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  const auto& sparse = *static_cast<const Sparse*>(format);
  got = 0;
  const std::uint64_t index = offset / sparse.grain_size;
  std::uint32_t entry = 0;
  bool held = true;
  if (const int error = EntryOf(sparse, index, entry, held)) return error;
  if (!held) return 0;
  const std::uint64_t within = offset % sparse.grain_size;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, sparse.grain_size - within));
  const KeptCluster* grain = nullptr;
  if (const int error = DecodeGrain(sparse, entry, length, grain)) return error;
  // The last grain may stop at the disk's end.
  const std::uint64_t needed =
      std::min(sparse.grain_size, sparse.disk.size - index * sparse.grain_size);
  if (grain->decoded < needed) return DataError;
  got = length;
  std::memcpy(into, grain->bytes.get() + within, got);
  return 0;
}

// The header a streamOptimized file keeps at its end, after a footer marker and before the end
// of stream marker, which holds the grain directory's place.
int ReadFooter(const Source& file, std::array<unsigned char, HeaderSize>& header, bool& found) {
  found = false;
  if (file.size < 4 * HeaderSize) return 0;
  std::array<unsigned char, 3 * HeaderSize> footer{};
  if (const int error = ReadExact(file, file.size - footer.size(), footer.data(), footer.size())) {
    return error;
  }
  const unsigned char* marker = footer.data();
  const unsigned char* end = footer.data() + 2 * HeaderSize;
  if (Le32(marker + 8) != 0 || Le32(marker + 12) != FooterMarker || Le64(end) != 0 ||
      Le32(end + 8) != 0 || Le32(end + 12) != EndOfStreamMarker ||
      std::memcmp(footer.data() + HeaderSize, "KDMV", 4) != 0) {
    return 0;
  }
  std::memcpy(header.data(), footer.data() + HeaderSize, HeaderSize);
  found = true;
  return 0;
}

// The value of `key=` in a descriptor's text, without its quotes; "" when it has none.
std::string ValueOf(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.rfind(key, 0) != 0 || line.size() <= key.size() || line[key.size()] != '=') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
      line = line.substr(1, line.size() - 2);
    }
    return std::string(line);
  }
  return "";
}

void ReadKeys(std::string_view text, Keys& keys) {
  keys.parent = ValueOf(text, "parentFileNameHint");
  keys.cid = ValueOf(text, "CID");
  keys.parent_cid = ValueOf(text, "parentCID");
}

// The keys of the descriptor a sparse file embeds, where it has one.
int ReadEmbeddedKeys(const Source& file, const unsigned char* header, Keys& keys) {
  keys = {};
  const std::uint64_t at = Le64(header + Vmdk_DescriptorOffset);
  const std::uint64_t size = Le64(header + Vmdk_DescriptorSize);
  std::uint64_t offset = 0;
  if (at == 0 || size == 0 || size > MaxDescriptor / Sector || !ProductFits(at, Sector, offset))
    return 0;
  const auto bytes = static_cast<std::size_t>(size * Sector);
  auto text = MakeArray<char>(bytes);
  if (text == nullptr) return NotEnoughMemory;
  std::size_t got = 0;
  if (const int error = ReadFull(file, offset, text.get(), bytes, got)) return error;
  ReadKeys({text.get(), got}, keys);
  return 0;
}

bool ParseSparse(const unsigned char* header, std::uint64_t file_size, Sparse& sparse,
                 std::uint64_t& directory_at) {
  const std::uint32_t version = Le32(header + Vmdk_Version);
  sparse.flags = Le32(header + Vmdk_Flags);
  const std::uint64_t capacity = Le64(header + Vmdk_Capacity);
  const std::uint64_t grain = Le64(header + Vmdk_GrainSize);
  const std::uint32_t gtes = Le32(header + Vmdk_GtesPerGt);
  if (std::memcmp(header + Vmdk_Magic, "KDMV", 4) != 0 || version < 1 || version > 3 ||
      grain == 0 || grain > MaxGrainSectors || gtes == 0 || gtes > MaxGtes ||
      !ProductFits(capacity, Sector, sparse.disk.size)) {
    return false;
  }
  if ((sparse.flags & CompressedFlag) != 0 && Le16(header + Vmdk_Compression) != Deflate) {
    return false;
  }
  sparse.grain_size = grain * Sector;
  sparse.gtes = gtes;
  const std::uint64_t per_table = grain * gtes;
  sparse.gdes = capacity / per_table + (capacity % per_table != 0);
  std::uint64_t directory_sector = Le64(header + Vmdk_GdOffset);
  // A directory larger than the file is not this file's.
  return ProductFits(directory_sector, Sector, directory_at) && directory_at <= file_size &&
         (file_size - directory_at) / 4 >= sparse.gdes;
}

// `file` as a sparse extent, or not found.
int OpenSparse(const Source& file, Sparse& sparse, Keys& keys, bool& found) {
  found = false;
  std::array<unsigned char, HeaderSize> header{};
  if (file.size < HeaderSize) return 0;
  if (const int error = ReadExact(file, 0, header.data(), header.size())) return error;
  if (std::memcmp(header.data(), "KDMV", 4) != 0) return 0;
  if (const int error = ReadEmbeddedKeys(file, header.data(), keys)) return error;
  if (Le64(header.data() + Vmdk_GdOffset) == GdAtEnd) {
    bool footer = false;
    if (const int error = ReadFooter(file, header, footer)) return error;
    if (!footer || Le64(header.data() + Vmdk_GdOffset) == GdAtEnd) return 0;
  }
  std::uint64_t directory_at = 0;
  if (!ParseSparse(header.data(), file.size, sparse, directory_at)) return 0;
  sparse.directory =
      MakeArray<std::uint32_t>(static_cast<std::size_t>(std::max<std::uint64_t>(sparse.gdes, 1)));
  sparse.cache.reset(new (std::nothrow) Cache);
  if (sparse.directory == nullptr || sparse.cache == nullptr) return NotEnoughMemory;
  StartClusterCache(sparse.cache->grains, sparse.grain_size, UnpackAllowance(file.size));
  for (GtSlot& slot : sparse.cache->slots) {
    slot.entries = MakeArray<std::uint32_t>(static_cast<std::size_t>(sparse.gtes));
    if (slot.entries == nullptr) return NotEnoughMemory;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(sparse.directory.get());
  if (const int error =
          ReadExact(file, directory_at, bytes, static_cast<std::size_t>(sparse.gdes * 4))) {
    return error;
  }
  for (std::uint64_t k = 0; k < sparse.gdes; ++k) sparse.directory[k] = Le32(bytes + 4 * k);
  sparse.disk.file = file;
  sparse.disk.format = &sparse;
  sparse.disk.locate = Locate;
  sparse.disk.unpack = Unpack;
  found = true;
  return 0;
}

// The next extent, of `sectors`; false when there are too many, or too large a disk.
bool AddExtent(Disk& disk, ExtentKind kind, std::uint64_t sectors) {
  if (disk.count == MaxExtents) return false;
  Extent& extent = disk.extents[disk.count];
  if (!ProductFits(sectors, Sector, extent.size) || extent.size > UINT64_MAX - disk.size)
    return false;
  extent.kind = kind;
  extent.start = disk.size;
  disk.size += extent.size;
  ++disk.count;
  return true;
}

bool TakeNumber(std::string_view& line, std::uint64_t& number) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::size_t digits = 0;
  number = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
    if (number > (UINT64_MAX - 9) / 10) return false;
    number = number * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    ++digits;
  }
  line.remove_prefix(digits);
  return digits > 0;
}

bool TakeWord(std::string_view& line, std::string_view& word) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const std::size_t end = std::min(line.find(' '), line.size());
  word = line.substr(0, end);
  line.remove_prefix(end);
  return !word.empty();
}

bool TakeQuoted(std::string_view& line, std::string_view& text) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.front() != '"') return false;
  const std::size_t end = line.find('"', 1);
  if (end == std::string_view::npos) return false;
  text = line.substr(1, end - 1);
  line.remove_prefix(end + 1);
  return true;
}

// One extent line: access, size in sectors, type, "file name", and for a flat extent the
// offset in sectors. Not found for a line of another shape or a file that is missing or not of
// its type.
int OpenExtent(Disk& disk, std::string_view line, const Related& related, bool& found) {
  found = false;
  std::string_view access;
  std::string_view type;
  std::string_view name;
  std::uint64_t sectors = 0;
  std::uint64_t offset = 0;
  if (!TakeWord(line, access) || !TakeNumber(line, sectors) || !TakeWord(line, type)) return 0;
  const bool flat = type == "FLAT" || type == "VMFS";
  const bool sparse = type == "SPARSE" || type == "VMFSSPARSE";
  if (type == "ZERO") {
    found = AddExtent(disk, ExtentKind::Zero, sectors);
    return 0;
  }
  if ((!flat && !sparse) || !TakeQuoted(line, name) || related.open == nullptr) return 0;
  if (flat && !TakeNumber(line, offset)) offset = 0;
  Owned file_state = NoState();
  Source file;
  if (const int error = related.open(related.context, name, file_state, file)) {
    return RelatedRefusal(error);
  }
  if (!AddExtent(disk, flat ? ExtentKind::Flat : ExtentKind::Sparse, sectors)) return 0;
  Extent& extent = disk.extents[disk.count - 1];
  extent.file_state = std::move(file_state);
  if (flat) {
    extent.file = file;
    if (!ProductFits(offset, Sector, extent.offset)) return 0;
    found = true;
    return 0;
  }
  extent.sparse.reset(new (std::nothrow) Sparse);
  if (extent.sparse == nullptr) return NotEnoughMemory;
  Keys own;  // an extent's own descriptor, if any, says nothing of the disk's
  if (const int error = OpenSparse(file, *extent.sparse, own, found)) return error;
  extent.file = BlockDiskSource(extent.sparse->disk);
  return 0;
}

// The extents a descriptor's text names, in order; not found when it names none, names a
// parent, or names one that cannot be opened.
int OpenDescriptor(std::string_view text, const Related& related, Disk& disk, Keys& keys,
                   bool& found) {
  found = false;
  ReadKeys(text, keys);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("RW ", 0) != 0 && line.rfind("RDONLY ", 0) != 0 &&
        line.rfind("NOACCESS ", 0) != 0) {
      continue;
    }
    bool opened = false;
    if (const int error = OpenExtent(disk, line, related, opened)) return error;
    if (!opened) return 0;
  }
  found = disk.count > 0;
  return 0;
}

int ReadDisk(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& disk = *static_cast<const Disk*>(state);
  got = 0;
  if (offset >= disk.size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, disk.size - offset));
  // The extent holding `offset`: the last one starting at or before it.
  const auto* first = disk.extents.data();
  const auto* past = first + disk.count;
  const Extent* extent =
      std::upper_bound(first, past, offset,
                       [](std::uint64_t at, const Extent& e) { return at < e.start; }) -
      1;
  while (got < count && extent != past) {
    const std::uint64_t within = offset + got - extent->start;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - got, extent->size - within));
    std::size_t part = 0;
    if (extent->kind == ExtentKind::Zero) {
      std::memset(into + got, 0, wanted);
      part = wanted;
    } else {
      const std::uint64_t at = extent->kind == ExtentKind::Flat ? extent->offset + within : within;
      if (at < within) return 0;  // an offset past any file
      if (const int error = ReadFull(extent->file, at, into + got, wanted, part)) return error;
    }
    got += part;
    if (part < wanted) return 0;
    ++extent;
  }
  return 0;
}

// What the first bytes of `file` say it is: a sparse file, a descriptor, or neither.
int ReadMagic(const Source& file, bool& sparse, bool& text) {
  constexpr std::string_view Descriptor = "# Disk DescriptorFile";
  std::array<char, Descriptor.size()> magic{};
  sparse = false;
  text = false;
  if (file.size < magic.size()) return 0;
  if (const int error = ReadExact(file, 0, magic.data(), magic.size())) return error;
  sparse = std::memcmp(magic.data(), "KDMV", 4) == 0;
  text = std::string_view(magic.data(), magic.size()) == Descriptor && file.size <= MaxDescriptor;
  return 0;
}

// `file` as one disk of a chain: a sparse file or a descriptor and its extents.
int OpenLevel(const Source& file, const Related& related, Disk& disk, Keys& keys, bool& found) {
  found = false;
  bool sparse = false;
  bool text = false;
  if (const int error = ReadMagic(file, sparse, text)) return error;
  if (!sparse && !text) return 0;
  if (text) {
    const auto size = static_cast<std::size_t>(file.size);
    auto bytes = MakeArray<char>(size);
    if (bytes == nullptr) return NotEnoughMemory;
    if (const int error = ReadExact(file, 0, bytes.get(), size)) return error;
    return OpenDescriptor({bytes.get(), size}, related, disk, keys, found);
  }
  Extent& extent = disk.extents[0];
  extent.sparse.reset(new (std::nothrow) Sparse);
  if (extent.sparse == nullptr) return NotEnoughMemory;
  if (const int error = OpenSparse(file, *extent.sparse, keys, found)) return error;
  if (!found) return 0;
  extent.kind = ExtentKind::Sparse;
  extent.file = BlockDiskSource(extent.sparse->disk);
  extent.size = extent.sparse->disk.size;
  disk.size = extent.size;
  disk.count = 1;
  return 0;
}

Source DiskSource(Disk& disk) { return {ReadDisk, &disk, disk.size}; }

// The disk's bytes lie one after another in the extents, which ReadDisk reads.
int LocateInExtents(const void* format, std::uint64_t offset, std::uint64_t left,
                    Stretch& stretch) {
  static_cast<void>(format);
  stretch = {Lies::InFile, offset, left};
  return 0;
}

// The parents the chain's first disk names, each beside the one before, each carrying the
// content id its child names; not found when one is missing or is no VMDK, ParentDiffers when
// it carries another id, ChainTooLong when the chain would pass MaxChainFiles.
int OpenParents(Chain<Disk>& chain, const Related& related, Keys keys, bool& found) {
  found = false;
  while (!keys.parent.empty()) {
    if (related.open == nullptr) return 0;
    if (ChainFull(chain)) return ChainTooLong;
    Owned file_state = NoState();
    Source file;
    if (const int error = related.open(related.context, keys.parent, file_state, file)) {
      return RelatedRefusal(error);
    }
    Disk* parent = nullptr;
    if (const int error = MakeNextLevel(chain, parent)) return error;
    Keys parent_keys;
    bool opened = false;
    if (const int error = OpenLevel(file, related, *parent, parent_keys, opened)) return error;
    if (!opened) return 0;
    if (parent_keys.cid != keys.parent_cid) return ParentDiffers;
    parent->file_state = std::move(file_state);
    KeepLevel(chain);
    keys = parent_keys;
  }
  found = true;
  return 0;
}

// Each sparse extent reads its unwritten grains from the stretch of the parent's disk under it.
void LinkParents(Chain<Disk>& chain) {
  for (int k = 0; k + 1 < chain.count; ++k) {
    Disk& child = LevelOf(chain, k);
    const Source parent = DiskSource(LevelOf(chain, k + 1));
    for (std::size_t e = 0; e < child.count; ++e) {
      Extent& extent = child.extents[e];
      if (extent.kind != ExtentKind::Sparse) continue;
      extent.below = {parent, extent.start, extent.size};
      extent.sparse->disk.below = WindowSource(extent.below);
    }
  }
}

int OpenVmdk(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  found = false;
  // A chain holds the room for every extent of every level: had only for what may be one.
  bool sparse = false;
  bool text = false;
  if (PresentedByAnImage(image)) return 0;
  if (const int error = ReadMagic(image, sparse, text); error != 0 || (!sparse && !text)) {
    return error;
  }
  Owned owned = NoState();
  VmdkChain* chain = Make<VmdkChain>(owned);
  if (chain == nullptr) return NotEnoughMemory;
  Disk* first = nullptr;
  if (const int error = MakeNextLevel(chain->files, first)) return error;
  Keys keys;
  bool opened = false;
  if (const int error = OpenLevel(image, context.related, *first, keys, opened)) return error;
  if (!opened) return 0;
  KeepLevel(chain->files);
  if (const int error = OpenParents(chain->files, context.related, keys, opened)) return error;
  if (!opened) return 0;
  LinkParents(chain->files);
  chain->presented.locate = LocateInExtents;
  chain->presented.file = DiskSource(*first);
  chain->presented.size = first->size;
  inner = BlockDiskSource(chain->presented);
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer VmdkLayer = {OpenVmdk};

}  // namespace platform::containers
