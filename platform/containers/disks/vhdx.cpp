// Hyper-V's virtual disks (VHDX): a file type identifier ("vhdxfile"), two headers of which the
// valid one with the higher sequence number counts, two copies of a region table that place the
// block allocation table (BAT) and the metadata region, and the disk in payload blocks of 1 to
// 256 MiB, each where its BAT entry puts it in the file, or nowhere (zeros). Every header and
// table carries a CRC-32C. Fixed and dynamic images are read. Two kinds are recognised and not
// read, and are then no image: a differencing image, whose blocks in part come from a parent that
// no tool here writes or reads to check this reader against; and one whose header names a log,
// whose entries must be replayed into the file before its tables can be believed, which a reader
// that never writes cannot do.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/crc32c.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

constexpr std::uint64_t HeaderAt[] = {64 * KiB, 128 * KiB};
constexpr std::uint64_t RegionTableAt[] = {192 * KiB, 256 * KiB};
constexpr std::uint64_t HeaderSectionEnd = 320 * KiB;  // where the second region table ends

constexpr std::size_t HeaderSize = 4 * KiB;
constexpr std::size_t Header_Signature = 0;
constexpr std::size_t Header_Checksum = 4;
constexpr std::size_t Header_SequenceNumber = 8;
constexpr std::size_t Header_LogGuid = 48;
constexpr std::size_t Header_LogVersion = 64;
constexpr std::size_t Header_Version = 66;

constexpr std::size_t TableSize = 64 * KiB;  // a region table's, and the metadata table's
constexpr std::size_t Regions_Signature = 0;
constexpr std::size_t Regions_Checksum = 4;
constexpr std::size_t Regions_EntryCount = 8;
constexpr std::size_t Regions_Entries = 16;
constexpr std::size_t RegionSize = 32;
constexpr std::size_t Region_Guid = 0;
constexpr std::size_t Region_FileOffset = 16;
constexpr std::size_t Region_Length = 24;
constexpr std::size_t Region_Required = 28;

constexpr std::size_t Metadata_Signature = 0;
constexpr std::size_t Metadata_EntryCount = 10;
constexpr std::size_t Metadata_Entries = 32;
constexpr std::size_t ItemSize = 32;
constexpr std::size_t Item_Guid = 0;
constexpr std::size_t Item_Offset = 16;
constexpr std::size_t Item_Length = 20;
constexpr std::size_t Item_Flags = 24;
constexpr std::uint32_t IsUser = 1U << 0;
constexpr std::uint32_t IsRequired = 1U << 2;
constexpr std::uint32_t HasParent = 1U << 1;  // of the file parameters' flags

// Both tables hold at most this many entries, which fits either in its 64 KiB.
constexpr std::uint32_t MaxEntries = 2047;
constexpr std::uint64_t MaxItemLength = MiB;
constexpr std::uint64_t MinBlockSize = MiB;
constexpr std::uint64_t MaxBlockSize = 256 * MiB;
constexpr std::uint64_t MaxDiskSize = 64 * MiB * MiB;  // 64 TiB
// The sectors one sector bitmap block describes: a chunk of the disk.
constexpr std::uint64_t SectorsPerChunk = std::uint64_t{1} << 23;

constexpr std::uint64_t StateMask = 7;
constexpr std::uint64_t NotPresent = 0;
constexpr std::uint64_t Undefined = 1;
constexpr std::uint64_t Zero = 2;
constexpr std::uint64_t Unmapped = 3;
constexpr std::uint64_t FullyPresent = 6;
constexpr std::uint64_t OffsetMask = ~(MiB - 1);  // FileOffsetMB, in place

using Guid = std::array<unsigned char, 16>;

// A GUID as it is written, 2DC27766-F623-4200-9D64-115E9BFD4A08, to the bytes a file stores:
// the first three groups little-endian, the last eight bytes in order.
constexpr Guid MakeGuid(std::uint32_t first, std::uint16_t second, std::uint16_t third,
                        std::uint64_t last) {
  Guid guid{};
  for (std::size_t k = 0; k < 4; ++k) guid[k] = static_cast<unsigned char>(first >> (8 * k));
  for (std::size_t k = 0; k < 2; ++k) {
    guid[4 + k] = static_cast<unsigned char>(second >> (8 * k));
    guid[6 + k] = static_cast<unsigned char>(third >> (8 * k));
  }
  for (std::size_t k = 0; k < 8; ++k)
    guid[8 + k] = static_cast<unsigned char>(last >> (56 - 8 * k));
  return guid;
}

constexpr Guid BatRegion = MakeGuid(0x2DC27766, 0xF623, 0x4200, 0x9D64115E9BFD4A08);
constexpr Guid MetadataRegion = MakeGuid(0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE575F050F886E);

// The metadata items of this version of the format, and how many of their bytes are read.
enum Item : std::uint8_t {
  FileParameters,
  VirtualDiskSize,
  Page83,
  LogicalSectorSize,
  PhysicalSectorSize,
  ParentLocator,
  Items,
};
constexpr std::array<Guid, Items> ItemGuids = {
    MakeGuid(0xCAA16737, 0xFA36, 0x4D43, 0xB3B633F0AA44E76B),
    MakeGuid(0x2FA54224, 0xCD1B, 0x4876, 0xB2115DBED83BF4B8),
    MakeGuid(0xBECA12AB, 0xB2E6, 0x4523, 0x93EFC309E000C746),
    MakeGuid(0x8141BF1D, 0xA96F, 0x4709, 0xBA47F233A8FAAB5F),
    MakeGuid(0xCDA348C7, 0x445D, 0x4471, 0x9CC9E9885251C556),
    MakeGuid(0xA8D35F2D, 0xB30B, 0x454D, 0xABF7D3D84834AB0C),
};
constexpr std::array<std::uint32_t, Items> ItemBytes = {8, 8, 16, 4, 4, 0};

struct Region {
  std::uint64_t at = 0;
  std::uint64_t length = 0;
};

struct Parameters {
  std::uint64_t block_size = 0;
  std::uint32_t flags = 0;
  std::uint64_t disk_size = 0;
  std::uint32_t logical_sector = 0;
  std::uint32_t physical_sector = 0;
  unsigned seen = 0;  // a bit for each Item read
};

struct Vhdx {
  BlockDisk disk;
  std::unique_ptr<std::uint64_t[]> bat;
  std::uint64_t entries = 0;
  std::uint64_t blocks = 0;
  std::uint64_t block_size = 0;
  std::uint64_t chunk_ratio = 0;  // payload blocks for each sector bitmap entry
};

// The CRC-32C of `size` bytes with the four at `field` read as zeros.
std::uint32_t ChecksumWithout(const unsigned char* bytes, std::size_t size, std::size_t field) {
  constexpr std::array<unsigned char, 4> zeros{};
  std::uint32_t crc = Crc32c(bytes, field);
  crc = Crc32c(zeros.data(), zeros.size(), crc);
  return Crc32c(bytes + field + 4, size - field - 4, crc);
}

bool IsZero(const unsigned char* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// Whether the current header, the valid one with the higher sequence number, lets the file be
// read as it stands: it must name no log to replay.
int ReadHeaders(const Source& file, bool& usable) {
  usable = false;
  std::array<unsigned char, HeaderSize> header{};
  bool valid = false;
  std::uint64_t newest = 0;
  bool log = false;
  for (const std::uint64_t at : HeaderAt) {
    if (const int error = ReadExact(file, at, header.data(), header.size())) return error;
    if (std::memcmp(header.data() + Header_Signature, "head", 4) != 0 ||
        Le32(header.data() + Header_Checksum) !=
            ChecksumWithout(header.data(), header.size(), Header_Checksum) ||
        Le16(header.data() + Header_Version) != 1) {
      continue;
    }
    const std::uint64_t sequence = Le64(header.data() + Header_SequenceNumber);
    if (valid && sequence <= newest) continue;
    valid = true;
    newest = sequence;
    log =
        !IsZero(header.data() + Header_LogGuid, 16) || Le16(header.data() + Header_LogVersion) != 0;
  }
  usable = valid && !log;
  return 0;
}

// A region where the format puts it: on a MiB, after the header section, within the file.
bool PlaceRegion(const unsigned char* entry, std::uint64_t file_size, Region& region) {
  if (region.length != 0) return false;  // a second entry for the region
  region.at = Le64(entry + Region_FileOffset);
  region.length = Le32(entry + Region_Length);
  return region.at >= MiB && region.at % MiB == 0 && region.length != 0 &&
         region.length % MiB == 0 && region.at <= file_size &&
         region.length <= file_size - region.at;
}

// The BAT and metadata regions from a region table: false when it is not one, misplaces them or
// holds a region it says must be understood and this reader does not know.
bool ParseRegions(const unsigned char* table, std::uint64_t file_size, Region& bat,
                  Region& metadata) {
  const std::uint32_t count = Le32(table + Regions_EntryCount);
  if (std::memcmp(table + Regions_Signature, "regi", 4) != 0 || count > MaxEntries ||
      Le32(table + Regions_Checksum) != ChecksumWithout(table, TableSize, Regions_Checksum)) {
    return false;
  }
  bat = {};
  metadata = {};
  for (std::uint32_t k = 0; k < count; ++k) {
    const unsigned char* entry = table + Regions_Entries + RegionSize * k;
    const bool is_bat = std::memcmp(entry + Region_Guid, BatRegion.data(), 16) == 0;
    const bool is_metadata = std::memcmp(entry + Region_Guid, MetadataRegion.data(), 16) == 0;
    if (is_bat || is_metadata) {
      if (!PlaceRegion(entry, file_size, is_bat ? bat : metadata)) return false;
    } else if ((Le32(entry + Region_Required) & 1U) != 0) {
      return false;
    }
  }
  return bat.length != 0 && metadata.length != 0;
}

// The first region table that is whole, or found false.
int ReadRegions(const Source& file, unsigned char* table, Region& bat, Region& metadata,
                bool& found) {
  found = false;
  for (const std::uint64_t at : RegionTableAt) {
    if (const int error = ReadExact(file, at, table, TableSize)) return error;
    found = ParseRegions(table, file.size, bat, metadata);
    if (found) return 0;
  }
  return 0;
}

// The bytes read of `item`, into `parameters`.
void TakeItem(Item item, const unsigned char* bytes, Parameters& parameters) {
  switch (item) {
    case FileParameters:
      parameters.block_size = Le32(bytes);
      parameters.flags = Le32(bytes + 4);
      break;
    case VirtualDiskSize:
      parameters.disk_size = Le64(bytes);
      break;
    case LogicalSectorSize:
      parameters.logical_sector = Le32(bytes);
      break;
    case PhysicalSectorSize:
      parameters.physical_sector = Le32(bytes);
      break;
    case Page83:
    case ParentLocator:
    case Items:
      break;
  }
}

// The system item an entry of the metadata table holds, or Items for any other: one of a
// later version of the format, or the user's own.
Item ItemOf(const unsigned char* entry) {
  if ((Le32(entry + Item_Flags) & IsUser) != 0) return Items;
  for (std::size_t k = 0; k < ItemGuids.size(); ++k) {
    if (std::memcmp(entry + Item_Guid, ItemGuids[k].data(), 16) == 0) return static_cast<Item>(k);
  }
  return Items;
}

// One entry of the metadata table: a known system item read into `parameters`, another one
// passed over unless it is required. Answers found false for an entry that spoils the image.
int ReadItem(const Source& file, const Region& region, const unsigned char* entry,
             Parameters& parameters, bool& found) {
  found = false;
  const Item item = ItemOf(entry);
  if (item == Items) {
    found = (Le32(entry + Item_Flags) & IsRequired) == 0;
    return 0;
  }
  const std::uint64_t offset = Le32(entry + Item_Offset);
  const std::uint64_t length = Le32(entry + Item_Length);
  if ((parameters.seen & (1U << item)) != 0 || length < ItemBytes[item] || length > MaxItemLength ||
      (length != 0 && offset < TableSize) || offset + length > region.length) {
    return 0;
  }
  parameters.seen |= 1U << item;
  std::array<unsigned char, 16> bytes{};
  if (ItemBytes[item] > 0) {
    if (const int error = ReadExact(file, region.at + offset, bytes.data(), ItemBytes[item])) {
      return error;
    }
  }
  TakeItem(item, bytes.data(), parameters);
  found = true;
  return 0;
}

// The metadata table at the start of its region, every entry read.
int ReadMetadata(const Source& file, const Region& region, unsigned char* table,
                 Parameters& parameters, bool& found) {
  found = false;
  if (region.length < TableSize) return 0;
  if (const int error = ReadExact(file, region.at, table, TableSize)) return error;
  const std::uint32_t count = Le16(table + Metadata_EntryCount);
  if (std::memcmp(table + Metadata_Signature, "metadata", 8) != 0 || count > MaxEntries) return 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const unsigned char* entry = table + Metadata_Entries + ItemSize * k;
    if (const int error = ReadItem(file, region, entry, parameters, found)) return error;
    if (!found) return 0;
  }
  return 0;
}

bool IsSectorSize(std::uint32_t size) { return size == 512 || size == 4096; }

// The disk's shape from the metadata, or false for no disk this reader reads: a field out of
// range, an item missing, a parent.
bool Shape(const Parameters& parameters, const Region& bat, Vhdx& vhdx) {
  constexpr unsigned Needed =
      (1U << FileParameters) | (1U << VirtualDiskSize) | (1U << LogicalSectorSize);
  const std::uint64_t block_size = parameters.block_size;
  const std::uint64_t size = parameters.disk_size;
  if ((parameters.seen & Needed) != Needed || (parameters.flags & HasParent) != 0 ||
      block_size < MinBlockSize || block_size > MaxBlockSize ||
      (block_size & (block_size - 1)) != 0 || !IsSectorSize(parameters.logical_sector) ||
      ((parameters.seen & (1U << PhysicalSectorSize)) != 0 &&
       !IsSectorSize(parameters.physical_sector)) ||
      size == 0 || size > MaxDiskSize || size % parameters.logical_sector != 0) {
    return false;
  }
  vhdx.block_size = block_size;
  vhdx.blocks = size / block_size + (size % block_size != 0);
  vhdx.chunk_ratio = SectorsPerChunk * parameters.logical_sector / block_size;
  // Each chunk's payload entries, then its sector bitmap's; the last chunk's bitmap entry may
  // be left out.
  vhdx.entries = vhdx.blocks + (vhdx.blocks - 1) / vhdx.chunk_ratio;
  vhdx.disk.size = size;
  return bat.length / 8 >= vhdx.entries;
}

int Locate(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& vhdx = *static_cast<const Vhdx*>(format);
  const std::uint64_t block = offset / vhdx.block_size;
  const std::uint64_t within = offset % vhdx.block_size;
  const std::uint64_t length = std::min(left, vhdx.block_size - within);
  const std::uint64_t entry =
      block < vhdx.blocks ? vhdx.bat[block + block / vhdx.chunk_ratio] : NotPresent;
  switch (entry & StateMask) {
    case NotPresent:
    case Undefined:
    case Zero:
    case Unmapped:
      stretch = {Lies::Zeros, 0, length};
      return 0;
    case FullyPresent:
      break;
    default:
      return DataError;  // partially present, which only a differencing image has, or reserved
  }
  const std::uint64_t at = entry & OffsetMask;
  if (at < MiB) return DataError;  // among the headers
  if (at > vhdx.disk.file.size) {
    stretch = {Lies::InFile, 0, 0};  // past the file's end: the read ends short here
    return 0;
  }
  stretch = {Lies::InFile, at + within, length};
  return 0;
}

int OpenVhdx(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  static_cast<void>(context);
  found = false;
  if (image.size < HeaderSectionEnd || PresentedByAnImage(image)) return 0;
  std::array<char, 8> identifier{};
  if (const int error = ReadExact(image, 0, identifier.data(), identifier.size())) return error;
  if (std::memcmp(identifier.data(), "vhdxfile", 8) != 0) return 0;
  bool usable = false;
  if (const int error = ReadHeaders(image, usable)) return error;
  if (!usable) return 0;
  const auto table = MakeArray<unsigned char>(TableSize);
  if (table == nullptr) return NotEnoughMemory;
  Region bat;
  Region metadata;
  bool regions = false;
  if (const int error = ReadRegions(image, table.get(), bat, metadata, regions)) return error;
  if (!regions) return 0;
  Parameters parameters;
  bool items = false;
  if (const int error = ReadMetadata(image, metadata, table.get(), parameters, items)) {
    return error;
  }
  Vhdx probe;
  if (!items || !Shape(parameters, bat, probe)) return 0;
  Owned owned = NoState();
  Vhdx* vhdx = Make<Vhdx>(owned);
  if (vhdx == nullptr) return NotEnoughMemory;
  *vhdx = std::move(probe);
  // At most the BAT region's length, which lies within the file.
  const auto entries = static_cast<std::size_t>(vhdx->entries);
  vhdx->bat = MakeArray<std::uint64_t>(entries);
  if (vhdx->bat == nullptr) return NotEnoughMemory;
  auto* bytes = reinterpret_cast<unsigned char*>(vhdx->bat.get());
  if (const int error = ReadExact(image, bat.at, bytes, entries * 8)) return error;
  for (std::size_t k = 0; k < entries; ++k) vhdx->bat[k] = Le64(bytes + 8 * k);
  vhdx->disk.locate = Locate;
  vhdx->disk.format = vhdx;
  vhdx->disk.file = image;
  inner = BlockDiskSource(vhdx->disk);
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer VhdxLayer = {OpenVhdx};

}  // namespace platform::containers
