// Dynamic and differencing VHDs: a footer ("conectix") at the end of the file, its copy at the
// start, and a dynamic header ("cxsparse") that gives the block allocation table. Each block is
// a sector bitmap and the block's data. A dynamic disk reads an unallocated block as zeros; a
// differencing disk takes an unallocated block, and each sector whose bitmap bit is clear, from
// its parent, which it finds through its parent locators and knows by its unique id.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/chain.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t FooterSize = 512;
constexpr std::size_t Footer_Cookie = 0;
constexpr std::size_t Footer_DataOffset = 16;
constexpr std::size_t Footer_CurrentSize = 48;
constexpr std::size_t Footer_DiskType = 60;
constexpr std::size_t Footer_Checksum = 64;
constexpr std::size_t Footer_UniqueId = 68;

constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t Header_Cookie = 0;
constexpr std::size_t Header_TableOffset = 16;
constexpr std::size_t Header_MaxTableEntries = 28;
constexpr std::size_t Header_BlockSize = 32;
constexpr std::size_t Header_Checksum = 36;
constexpr std::size_t Header_ParentId = 40;
constexpr std::size_t Header_Locators = 576;
constexpr std::size_t LocatorSize = 24;
constexpr int Locators = 8;
constexpr std::size_t Locator_Code = 0;
constexpr std::size_t Locator_DataLength = 8;
constexpr std::size_t Locator_DataOffset = 16;

constexpr std::uint32_t FixedDisk = 2;
constexpr std::uint32_t DynamicDisk = 3;
constexpr std::uint32_t DifferencingDisk = 4;
constexpr std::uint32_t Unallocated = 0xFFFFFFFF;
constexpr std::uint64_t Sector = 512;
// Blocks are 2 MiB as Virtual PC and Hyper-V make them; a larger one is allowed up to this, so
// that its sector bitmap stays small.
constexpr std::uint32_t MaxBlockSize = 256U << 20;
// A parent's path is a file name, not a document.
constexpr std::uint32_t MaxLocatorLength = 4096;

using Id = std::array<unsigned char, 16>;

struct Footer {
  std::uint64_t data_offset = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;
  Id id{};
};

// One's complement of the byte sum, the checksum field itself left out.
std::uint32_t Checksum(const unsigned char* bytes, std::size_t size, std::size_t field) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < size; ++k) {
    if (k < field || k >= field + 4) sum += bytes[k];
  }
  return ~sum;
}

bool ParseFooter(const unsigned char* bytes, Footer& footer) {
  if (std::memcmp(bytes + Footer_Cookie, "conectix", 8) != 0 ||
      Checksum(bytes, FooterSize, Footer_Checksum) != Be32(bytes + Footer_Checksum)) {
    return false;
  }
  footer.data_offset = Be64(bytes + Footer_DataOffset);
  footer.size = Be64(bytes + Footer_CurrentSize);
  footer.type = Be32(bytes + Footer_DiskType);
  std::memcpy(footer.id.data(), bytes + Footer_UniqueId, footer.id.size());
  return true;
}

// The footer at the end, or its copy at the start when the end's is damaged.
int ReadFooter(const Source& file, Footer& footer, bool& found) {
  found = false;
  if (file.size < 2 * FooterSize) return 0;
  std::array<unsigned char, FooterSize> bytes{};
  for (const std::uint64_t at : {file.size - FooterSize, std::uint64_t{0}}) {
    if (const int error = ReadExact(file, at, bytes.data(), bytes.size())) return error;
    if (ParseFooter(bytes.data(), footer)) {
      found = true;
      return 0;
    }
  }
  return 0;
}

struct BitmapCache {
  std::uint32_t block = Unallocated;  // whose bitmap `bits` holds
  std::unique_ptr<unsigned char[]> bits;
};

// One file of the chain: a dynamic or differencing disk, or a fixed disk at the chain's end.
struct Level {
  BlockDisk disk;
  Footer footer;
  Id parent_id{};
  std::unique_ptr<std::uint32_t[]> table;
  std::uint64_t entries = 0;
  std::uint64_t block_size = 0;
  std::uint64_t bitmap_size = 0;
  std::unique_ptr<BitmapCache> cache;  // differencing disks only
  Owned file_state = NoState();        // what a parent's file is read through
  std::array<unsigned char, HeaderSize> header{};
};

int LocateFixed(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  static_cast<void>(format);
  stretch = {Lies::InFile, offset, left};
  return 0;
}

// The bitmap of `block` at `bitmap_at`, kept for the reads after this one.
int LoadBitmap(const Level& level, std::uint32_t block, std::uint64_t bitmap_at) {
  BitmapCache& cache = *level.cache;
  if (cache.block == block) return 0;
  cache.block = Unallocated;
  std::size_t got = 0;
  const auto size = static_cast<std::size_t>(level.bitmap_size);
  if (const int error = ReadFull(level.disk.file, bitmap_at,
                                 reinterpret_cast<char*>(cache.bits.get()), size, got)) {
    return error;
  }
  // A bitmap cut off by the file's end claims nothing that is not there.
  std::memset(cache.bits.get() + got, 0, size - got);
  cache.block = block;
  return 0;
}

// Sector 0 of a block is the bitmap's first byte's high bit.
bool InChild(const unsigned char* bits, std::uint64_t sector) {
  return (bits[sector / 8] & (0x80U >> (sector % 8))) != 0;
}

int LocateDynamic(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& level = *static_cast<const Level*>(format);
  const std::uint64_t index = offset / level.block_size;
  const std::uint64_t within = offset % level.block_size;
  const std::uint64_t length = std::min(left, level.block_size - within);
  const bool differencing = level.cache != nullptr;
  const std::uint32_t entry = index < level.entries ? level.table[index] : Unallocated;
  if (entry == Unallocated) {
    stretch = {differencing ? Lies::Below : Lies::Zeros, 0, length};
    return 0;
  }
  const std::uint64_t bitmap_at = std::uint64_t{entry} * Sector;
  const std::uint64_t data_at = bitmap_at + level.bitmap_size;
  if (!differencing) {
    stretch = {Lies::InFile, data_at + within, length};
    return 0;
  }
  if (const int error = LoadBitmap(level, static_cast<std::uint32_t>(index), bitmap_at)) {
    return error;
  }
  const unsigned char* bits = level.cache->bits.get();
  const bool child = InChild(bits, within / Sector);
  std::uint64_t end = (within / Sector + 1) * Sector;
  while (end < within + length && InChild(bits, end / Sector) == child) end += Sector;
  stretch = {child ? Lies::InFile : Lies::Below, data_at + within, std::min(length, end - within)};
  return 0;
}

// The dynamic header at the footer's data offset, and the table it gives, or not found.
int ReadDynamic(const Source& file, Level& level, bool& found) {
  found = false;
  const Footer& footer = level.footer;
  if (footer.data_offset > file.size || file.size - footer.data_offset < HeaderSize) return 0;
  unsigned char* header = level.header.data();
  if (const int error = ReadExact(file, footer.data_offset, header, HeaderSize)) return error;
  if (std::memcmp(header + Header_Cookie, "cxsparse", 8) != 0 ||
      Checksum(header, HeaderSize, Header_Checksum) != Be32(header + Header_Checksum)) {
    return 0;
  }
  const std::uint64_t table_at = Be64(header + Header_TableOffset);
  const std::uint32_t block_size = Be32(header + Header_BlockSize);
  if (block_size == 0 || block_size % Sector != 0 || block_size > MaxBlockSize) return 0;
  const std::uint64_t entries = footer.size / block_size + (footer.size % block_size != 0);
  // A table larger than the file is not this file's.
  if (entries > Be32(header + Header_MaxTableEntries) || table_at > file.size ||
      (file.size - table_at) / 4 < entries) {
    return 0;
  }
  level.entries = entries;
  level.block_size = block_size;
  const std::uint64_t bitmap_bytes = (block_size / Sector + 7) / 8;
  level.bitmap_size = (bitmap_bytes + Sector - 1) / Sector * Sector;
  std::memcpy(level.parent_id.data(), header + Header_ParentId, level.parent_id.size());
  level.table =
      MakeArray<std::uint32_t>(static_cast<std::size_t>(std::max<std::uint64_t>(entries, 1)));
  if (level.table == nullptr) return NotEnoughMemory;
  auto* bytes = reinterpret_cast<unsigned char*>(level.table.get());
  if (const int error = ReadExact(file, table_at, bytes, static_cast<std::size_t>(entries * 4))) {
    return error;
  }
  for (std::uint64_t k = entries; k-- > 0;) level.table[k] = Be32(bytes + 4 * k);
  found = true;
  return 0;
}

// `file` as one level of a chain, read through `footer`.
int OpenLevel(const Source& file, const Footer& footer, Level& level, bool& found) {
  found = false;
  level.footer = footer;
  level.disk.file = file;
  level.disk.format = &level;
  if (footer.type == FixedDisk) {
    level.disk.locate = LocateFixed;
    level.disk.size = std::min(footer.size, file.size - FooterSize);
    found = true;
    return 0;
  }
  if (footer.type != DynamicDisk && footer.type != DifferencingDisk) return 0;
  if (const int error = ReadDynamic(file, level, found)) return error;
  if (!found) return 0;
  level.disk.locate = LocateDynamic;
  level.disk.size = footer.size;
  if (footer.type == DifferencingDisk) {
    level.cache.reset(new (std::nothrow) BitmapCache);
    if (level.cache == nullptr) return NotEnoughMemory;
    level.cache->bits = MakeArray<unsigned char>(static_cast<std::size_t>(level.bitmap_size));
    if (level.cache->bits == nullptr) return NotEnoughMemory;
  }
  return 0;
}

// A locator's path as UTF-8 with forward slashes: W2ru and W2ku hold UTF-16LE, MacX a file URL
// in UTF-8.
std::string LocatorPath(std::uint32_t code, const unsigned char* data, std::size_t length) {
  std::string path;
  if (code == 0x57327275 || code == 0x57326B75) {  // "W2ru", "W2ku"
    for (std::size_t k = 0; k + 1 < length; k += 2) {
      std::uint32_t unit = Le16(data + k);
      if (unit == 0) break;
      if (unit >= 0xD800 && unit < 0xDC00 && k + 3 < length) {
        const std::uint32_t low = Le16(data + k + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          k += 2;
        }
      }
      AppendUtf8(path, unit);
    }
  } else {
    path.assign(reinterpret_cast<const char*>(data), length);
    path = path.substr(0, path.find('\0'));
    for (const std::string_view prefix : {"file://localhost", "file://"}) {
      if (path.rfind(prefix, 0) == 0) {
        path.erase(0, prefix.size());
        break;
      }
    }
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

constexpr bool IsLocator(std::uint32_t code) {
  return code == 0x57327275 || code == 0x57326B75 || code == 0x4D616358 ||
         code == 0x4D616320;  // "W2ru", "W2ku", "MacX", "Mac "
}

bool Seen(const Chain<Level>& chain, const Id& id) {
  for (int k = 0; k < chain.count; ++k) {
    if (LevelOf(chain, k).footer.id == id) return true;
  }
  return false;
}

// Why no locator gave the parent, when one said why: a VHD of another id is another disk's
// parent, and a locator the platform would not follow is the image's refusal. None of them: the
// parent is missing, and the child no image.
struct Unfound {
  bool other_id = false;
  bool refused = false;
  int Answer() const { return other_id ? ParentDiffers : refused ? NamesFileElsewhere : 0; }
};

// The parent of the chain's last level, as its next one: the first locator that opens a VHD
// carrying the id the child names. Relative locators come first.
int OpenParent(Chain<Level>& chain, const Related& related, bool& found) {
  found = false;
  Unfound unfound;
  const Level& level = LevelOf(chain, chain.count - 1);
  if (related.open == nullptr || Seen(chain, level.parent_id)) return 0;
  Level* parent = nullptr;
  if (const int error = MakeNextLevel(chain, parent)) return error;
  for (const std::uint32_t wanted : {0x57327275U, 0x57326B75U, 0x4D616358U, 0x4D616320U}) {
    for (int k = 0; k < Locators; ++k) {
      const unsigned char* entry =
          level.header.data() + Header_Locators + LocatorSize * static_cast<std::size_t>(k);
      const std::uint32_t code = Be32(entry + Locator_Code);
      const std::uint32_t length = Be32(entry + Locator_DataLength);
      const std::uint64_t at = Be64(entry + Locator_DataOffset);
      if (code != wanted || !IsLocator(code) || length == 0 || length > MaxLocatorLength) continue;
      std::array<unsigned char, MaxLocatorLength> data{};
      if (const int error = ReadExact(level.disk.file, at, data.data(), length)) {
        if (error == ReadPastEnd) continue;
        return error;
      }
      Owned file_state = NoState();
      Source file;
      const std::string path = LocatorPath(code, data.data(), length);
      if (const int error = related.open(related.context, path, file_state, file)) {
        unfound.refused = unfound.refused || RelatedRefusal(error) != 0;
        continue;
      }
      Footer footer;
      bool vhd = false;
      if (const int error = ReadFooter(file, footer, vhd)) return error;
      unfound.other_id = unfound.other_id || (vhd && footer.id != level.parent_id);
      if (!vhd || footer.id != level.parent_id) continue;
      *parent = Level{};
      if (const int error = OpenLevel(file, footer, *parent, found)) return error;
      if (found) {
        parent->file_state = std::move(file_state);
        KeepLevel(chain);
        return 0;
      }
    }
  }
  return unfound.Answer();
}

int OpenVhd(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  found = false;
  Footer footer;
  bool vhd = false;
  if (const int error = ReadFooter(image, footer, vhd)) return error;
  if (!vhd || (footer.type != DynamicDisk && footer.type != DifferencingDisk) ||
      PresentedByAnImage(image)) {
    return 0;
  }
  Owned owned = NoState();
  auto* chain = Make<Chain<Level>>(owned);
  if (chain == nullptr) return NotEnoughMemory;
  Level* first = nullptr;
  if (const int error = MakeNextLevel(*chain, first)) return error;
  if (const int error = OpenLevel(image, footer, *first, vhd)) return error;
  if (!vhd) return 0;
  KeepLevel(*chain);
  while (LevelOf(*chain, chain->count - 1).footer.type == DifferencingDisk) {
    if (ChainFull(*chain)) return ChainTooLong;
    bool parent = false;
    if (const int error = OpenParent(*chain, context.related, parent)) return error;
    if (!parent) return 0;
  }
  inner = StackDisks(*chain, Source{});
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer DynamicVhdLayer = {OpenVhd};

}  // namespace platform::containers
