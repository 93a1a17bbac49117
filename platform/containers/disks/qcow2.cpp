// QEMU's qcow2 images, versions 2 and 3: the disk in clusters, found through an L1 table and the
// L2 tables it points to. A cluster never written reads from the backing file the header names
// (raw or qcow2 itself, as the header states its format or, where it states none, as the file
// reads; at most 16 files), else as zeros; a compressed cluster is raw deflate, or zstd where
// this build has libzstd. Encrypted images, external data files, extended L2 entries and
// incompatible features this reader does not know are not read at all.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/chain.h"
#include "platform/containers/disks/cluster_cache.h"
#include "platform/dos_codes.h"

#if defined(ZOZIRI_ZSTD) && __has_include(<zstd.h>)
#include <zstd.h>
#define ZOZIRI_QCOW2_ZSTD 1
#endif

namespace platform::containers {

namespace {

constexpr std::size_t HeaderV2Size = 72;
constexpr std::size_t Qcow_Magic = 0;
constexpr std::size_t Qcow_Version = 4;
constexpr std::size_t Qcow_BackingOffset = 8;
constexpr std::size_t Qcow_BackingSize = 16;
constexpr std::size_t Qcow_ClusterBits = 20;
constexpr std::size_t Qcow_Size = 24;
constexpr std::size_t Qcow_CryptMethod = 32;
constexpr std::size_t Qcow_L1Size = 36;
constexpr std::size_t Qcow_L1Offset = 40;
constexpr std::size_t Qcow_Incompatible = 72;  // version 3 on
constexpr std::size_t Qcow_HeaderLength = 100;
constexpr std::size_t Qcow_CompressionType = 104;
constexpr std::size_t HeaderBytes = 112;  // all of the above that a header may hold

constexpr std::uint64_t DirtyBit = 1U << 0;
constexpr std::uint64_t CorruptBit = 1U << 1;
constexpr std::uint64_t CompressionTypeBit = 1U << 3;
constexpr std::uint64_t KnownIncompatible = DirtyBit | CorruptBit | CompressionTypeBit;

constexpr std::uint64_t OffsetMask = 0x00FFFFFFFFFFFE00;
constexpr std::uint64_t CompressedBit = std::uint64_t{1} << 62;
constexpr std::uint64_t ZeroBit = 1;  // version 3: the cluster reads as zeros
constexpr std::uint32_t BackingFormatExtension = 0xE2792ACA;
constexpr std::uint32_t MaxBackingName = 1023;
constexpr int MaxExtensions = 64;
constexpr std::size_t L2Slots = 4;

constexpr std::uint8_t Zlib = 0;
constexpr std::uint8_t Zstd = 1;

struct L2Slot {
  std::uint64_t at = 0;    // the table's place in the file; 0: the slot is empty
  std::uint64_t held = 0;  // entries the file holds of it
  std::unique_ptr<std::uint64_t[]> entries;
};

// What reads change: the L2 tables read last, the clusters unpacked last (each kept by its
// L2 entry).
struct Cache {
  std::array<L2Slot, L2Slots> slots;
  std::size_t next = 0;  // the slot to fill next
  ClusterCache clusters;
  std::unique_ptr<unsigned char[]> input;
  z_stream zlib{};
  bool zlib_ready = false;
#ifdef ZOZIRI_QCOW2_ZSTD
  ZSTD_DCtx* zstd = nullptr;
#endif
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    if (zlib_ready) inflateEnd(&zlib);
#ifdef ZOZIRI_QCOW2_ZSTD
    ZSTD_freeDCtx(zstd);
#endif
  }
};

struct Level {
  BlockDisk disk;
  unsigned cluster_bits = 0;
  std::uint64_t cluster_size = 0;
  std::uint64_t l2_entries = 0;
  std::uint64_t l1_size = 0;
  std::unique_ptr<std::uint64_t[]> l1;
  bool version3 = false;
  std::uint8_t compression = Zlib;
  std::string backing;         // the backing file's name; "" for none
  std::string backing_format;  // as the header extension names it; "" when it does not
  std::unique_ptr<Cache> cache;
  Owned file_state = NoState();  // what a backing file is read through
};

struct Qcow2Chain {
  Chain<Level> files;
  Owned bottom_state = NoState();  // the raw backing file's, at the chain's end
};

// The L2 table at `at`, from the cache or read into its next slot.
int LoadL2(const Level& level, std::uint64_t at, const L2Slot*& table) {
  Cache& cache = *level.cache;
  for (const L2Slot& slot : cache.slots) {
    if (slot.at == at) {
      table = &slot;
      return 0;
    }
  }
  L2Slot& slot = cache.slots[cache.next];
  cache.next = (cache.next + 1) % L2Slots;
  slot.at = 0;
  auto* bytes = reinterpret_cast<char*>(slot.entries.get());
  std::size_t got = 0;
  const auto size = static_cast<std::size_t>(level.cluster_size);
  if (const int error = ReadFull(level.disk.file, at, bytes, size, got)) return error;
  slot.held = got / 8;
  for (std::uint64_t k = 0; k < slot.held; ++k) {
    slot.entries[k] = Be64(reinterpret_cast<const unsigned char*>(bytes) + 8 * k);
  }
  slot.at = at;
  table = &slot;
  return 0;
}

// The L2 entry of virtual cluster `index`: 0 when unallocated; `held` false when the table it is
// in lies past the file's end.
int EntryOf(const Level& level, std::uint64_t index, std::uint64_t& entry, bool& held) {
  entry = 0;
  held = true;
  const std::uint64_t l1_index = index / level.l2_entries;
  if (l1_index >= level.l1_size) return 0;
  const std::uint64_t table_at = level.l1[l1_index] & OffsetMask;
  if (table_at == 0) return 0;
  const L2Slot* table = nullptr;
  if (const int error = LoadL2(level, table_at, table)) return error;
  const std::uint64_t l2_index = index % level.l2_entries;
  held = l2_index < table->held;
  if (held) entry = table->entries[l2_index];
  return 0;
}

int Locate(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& level = *static_cast<const Level*>(format);
  const std::uint64_t within = offset & (level.cluster_size - 1);
  const std::uint64_t length = std::min(left, level.cluster_size - within);
  std::uint64_t entry = 0;
  bool held = true;
  if (const int error = EntryOf(level, offset >> level.cluster_bits, entry, held)) return error;
  if (!held) {
    stretch = {Lies::InFile, 0, 0};
  } else if ((entry & CompressedBit) != 0) {
    stretch = {Lies::Packed, 0, length};
  } else if (level.version3 && (entry & ZeroBit) != 0) {
    stretch = {Lies::Zeros, 0, length};
  } else if ((entry & OffsetMask) == 0) {
    stretch = {Lies::Below, 0, length};
  } else {
    stretch = {Lies::InFile, (entry & OffsetMask) + within, length};
  }
  return 0;
}

// zlib, as qemu reads the image: a faster inflater that takes a code deflate leaves unused
// would give bytes that qemu-img refuses to give.
int InflateCluster(Cache& cache, unsigned char* into, std::size_t in_size, std::size_t out_size) {
  if (!cache.zlib_ready) {
    if (inflateInit2(&cache.zlib, -15) != Z_OK) return NotEnoughMemory;
    cache.zlib_ready = true;
  } else if (inflateReset(&cache.zlib) != Z_OK) {
    return DataError;
  }
  cache.zlib.next_in = cache.input.get();
  cache.zlib.avail_in = static_cast<uInt>(in_size);
  cache.zlib.next_out = into;
  cache.zlib.avail_out = static_cast<uInt>(out_size);
  const int result = inflate(&cache.zlib, Z_FINISH);
  if (result == Z_MEM_ERROR) return NotEnoughMemory;
  // The stream may end where the cluster does or go on into the sector's padding.
  return cache.zlib.avail_out == 0 &&
                 (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR)
             ? 0
             : DataError;
}

int UnzstdCluster(Cache& cache, unsigned char* into, std::size_t in_size, std::size_t out_size) {
#ifdef ZOZIRI_QCOW2_ZSTD
  if (cache.zstd == nullptr) {
    cache.zstd = ZSTD_createDCtx();
    // A frame may ask for a window far beyond any cluster.
    if (cache.zstd == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(cache.zstd, ZSTD_d_windowLogMax, 22))) {
      return NotEnoughMemory;
    }
  }
  ZSTD_DCtx_reset(cache.zstd, ZSTD_reset_session_only);
  ZSTD_inBuffer in = {cache.input.get(), in_size, 0};
  ZSTD_outBuffer out = {into, out_size, 0};
  while (out.pos < out.size) {
    const std::size_t result = ZSTD_decompressStream(cache.zstd, &out, &in);
    if (ZSTD_isError(result)) return DataError;
    if (result == 0 || in.pos == in.size) break;
  }
  return out.pos == out.size ? 0 : DataError;
#else
  static_cast<void>(cache);
  static_cast<void>(into);
  static_cast<void>(in_size);
  static_cast<void>(out_size);
  return NoDecoderBuiltIn;
#endif
}

// The compressed cluster of `entry` into a slot of the cache.
int UnpackCluster(const Level& level, std::uint64_t entry, const KeptCluster*& kept) {
  Cache& cache = *level.cache;
  const auto size = static_cast<std::size_t>(level.cluster_size);
  if (cache.input == nullptr) {
    cache.input = MakeArray<unsigned char>(2 * size);
    if (cache.input == nullptr) return NotEnoughMemory;
  }
  KeptCluster* slot = nullptr;
  if (const int error = TakeSlot(cache.clusters, slot)) return error;
  // The descriptor: the host offset in its low bits, then the count of 512-byte sectors the
  // data runs on for beyond the first.
  const unsigned offset_bits = 62 - (level.cluster_bits - 8);
  const std::uint64_t host = entry & ((std::uint64_t{1} << std::min(offset_bits, 56U)) - 1);
  const std::uint64_t sectors =
      (entry >> offset_bits) & ((std::uint64_t{1} << (level.cluster_bits - 8)) - 1);
  const std::uint64_t span = (sectors + 1) * 512 - (host & 511);
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(span, 2 * size));
  std::size_t got = 0;
  if (const int error = ReadFull(level.disk.file, host, reinterpret_cast<char*>(cache.input.get()),
                                 wanted, got)) {
    return error;
  }
  unsigned char* into = slot->bytes.get();
  const int error = level.compression == Zstd ? UnzstdCluster(cache, into, got, size)
                                              : InflateCluster(cache, into, got, size);
  if (error != 0) return error;
  slot->key = entry;
  slot->decoded = size;
  kept = slot;
  return 0;
}

int Unpack(const void* format, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  const auto& level = *static_cast<const Level*>(format);
  got = 0;
  std::uint64_t entry = 0;
  bool held = true;
  if (const int error = EntryOf(level, offset >> level.cluster_bits, entry, held)) return error;
  if (!held) return 0;
  const std::uint64_t within = offset & (level.cluster_size - 1);
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, level.cluster_size - within));
  ClusterCache& clusters = level.cache->clusters;
  const KeptCluster* kept = FindKept(clusters, entry);
  if (kept != nullptr) {
    if (const int error = TakeKept(clusters, length)) return error;
  } else if (const int error = UnpackCluster(level, entry, kept)) {
    return error;
  }
  got = length;
  std::memcpy(into, kept->bytes.get() + within, got);
  return 0;
}

// The header extensions after the header, up to the end mark: the backing file's format.
int ReadExtensions(const Source& file, std::uint64_t at, Level& level) {
  for (int k = 0; k < MaxExtensions && at + 8 <= level.cluster_size; ++k) {
    std::array<unsigned char, 8> head{};
    if (const int error = ReadExact(file, at, head.data(), head.size())) {
      return error == ReadPastEnd ? 0 : error;
    }
    const std::uint32_t type = Be32(head.data());
    const std::uint32_t length = Be32(head.data() + 4);
    if (type == 0) return 0;
    if (type == BackingFormatExtension && length > 0 && length <= 16) {
      std::array<char, 16> name{};
      if (const int error = ReadExact(file, at + 8, name.data(), length)) {
        return error == ReadPastEnd ? 0 : error;
      }
      level.backing_format.assign(name.data(), length);
    }
    at += 8 + (std::uint64_t{length} + 7) / 8 * 8;
  }
  return 0;
}

// The header's fields, or false for no qcow2 image this reader reads.
bool ParseHeader(const unsigned char* header, std::uint64_t file_size, Level& level,
                 std::uint64_t& l1_at, std::uint64_t& extensions_at) {
  const std::uint32_t version = Be32(header + Qcow_Version);
  const std::uint32_t cluster_bits = Be32(header + Qcow_ClusterBits);
  if (std::memcmp(header + Qcow_Magic, "QFI\xfb", 4) != 0 || (version != 2 && version != 3) ||
      cluster_bits < 9 || cluster_bits > 21 || Be32(header + Qcow_CryptMethod) != 0) {
    return false;
  }
  level.version3 = version == 3;
  extensions_at = HeaderV2Size;
  if (level.version3) {
    const std::uint64_t incompatible = Be64(header + Qcow_Incompatible);
    const std::uint32_t length = Be32(header + Qcow_HeaderLength);
    if ((incompatible & ~KnownIncompatible) != 0 || length < 104) return false;
    level.compression = length > Qcow_CompressionType ? header[Qcow_CompressionType] : Zlib;
    if ((incompatible & CompressionTypeBit) == 0 ? level.compression != Zlib
                                                 : level.compression > Zstd) {
      return false;
    }
    extensions_at = length;
  }
  level.cluster_bits = cluster_bits;
  level.cluster_size = std::uint64_t{1} << cluster_bits;
  level.l2_entries = level.cluster_size / 8;
  level.disk.size = Be64(header + Qcow_Size);
  level.l1_size = Be32(header + Qcow_L1Size);
  l1_at = Be64(header + Qcow_L1Offset);
  const std::uint64_t per_l1 = level.cluster_size * level.l2_entries;  // at most 2^39
  const std::uint64_t needed = level.disk.size / per_l1 + (level.disk.size % per_l1 != 0);
  // A table larger than the file is not this file's.
  return level.l1_size >= needed && l1_at <= file_size && (file_size - l1_at) / 8 >= level.l1_size;
}

int ReadBackingName(const Source& file, const unsigned char* header, Level& level) {
  const std::uint64_t at = Be64(header + Qcow_BackingOffset);
  const std::uint32_t size = Be32(header + Qcow_BackingSize);
  if (at == 0 || size == 0) return 0;
  if (size > MaxBackingName) return 0;
  std::array<char, MaxBackingName> name{};
  if (const int error = ReadExact(file, at, name.data(), size)) return error;
  level.backing.assign(name.data(), size);
  return 0;
}

// `file` as one level of the chain, or not found.
int OpenLevel(const Source& file, Level& level, bool& found) {
  found = false;
  std::array<unsigned char, HeaderBytes> header{};
  if (file.size < HeaderV2Size) return 0;
  std::size_t got = 0;
  if (const int error =
          ReadFull(file, 0, reinterpret_cast<char*>(header.data()), header.size(), got)) {
    return error;
  }
  std::uint64_t l1_at = 0;
  std::uint64_t extensions_at = 0;
  if (!ParseHeader(header.data(), file.size, level, l1_at, extensions_at)) return 0;
  if (const int error = ReadBackingName(file, header.data(), level)) {
    return error == ReadPastEnd ? 0 : error;
  }
  if (const int error = ReadExtensions(file, extensions_at, level)) return error;
  level.l1 =
      MakeArray<std::uint64_t>(static_cast<std::size_t>(std::max<std::uint64_t>(level.l1_size, 1)));
  level.cache.reset(new (std::nothrow) Cache);
  if (level.l1 == nullptr || level.cache == nullptr) return NotEnoughMemory;
  StartClusterCache(
      level.cache->clusters, level.cluster_size,
      UnpackAllowance(file.size, level.compression == Zstd ? ZstdInflation : DeflateInflation));
  for (L2Slot& slot : level.cache->slots) {
    slot.entries = MakeArray<std::uint64_t>(static_cast<std::size_t>(level.l2_entries));
    if (slot.entries == nullptr) return NotEnoughMemory;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(level.l1.get());
  if (const int error =
          ReadExact(file, l1_at, bytes, static_cast<std::size_t>(level.l1_size * 8))) {
    return error;
  }
  for (std::uint64_t k = 0; k < level.l1_size; ++k) level.l1[k] = Be64(bytes + 8 * k);
  level.disk.file = file;
  level.disk.format = &level;
  level.disk.locate = Locate;
  level.disk.unpack = Unpack;
  found = true;
  return 0;
}

bool IsQcow2(const Source& file, int& error) {
  std::array<unsigned char, 4> magic{};
  error = file.size < 4 ? 0 : ReadExact(file, 0, magic.data(), magic.size());
  return error == 0 && file.size >= 4 && std::memcmp(magic.data(), "QFI\xfb", 4) == 0;
}

bool Named(const Chain<Level>& chain, const std::string& name) {
  for (int k = 0; k < chain.count - 1; ++k) {
    if (LevelOf(chain, k).backing == name) return true;
  }
  return false;
}

// The backing files below the chain's first level, each a level of its own while it is qcow2;
// `below` is the raw file at the bottom, if any. A backing format the header states is the
// file's: a raw one is read raw whatever it holds, and one this reader does not read leaves the
// image unread. Not found when a backing file is missing or a name comes again; ChainTooLong
// when the chain holds more than MaxChainFiles files.
int OpenBackingFiles(Qcow2Chain& chain, const Related& related, Source& below, bool& found) {
  found = false;
  below = {};
  for (;;) {
    const Level& last = LevelOf(chain.files, chain.files.count - 1);
    if (last.backing.empty()) break;
    if (related.open == nullptr || Named(chain.files, last.backing)) return 0;
    const std::string& stated = last.backing_format;
    if (!stated.empty() && stated != "qcow2" && stated != "raw") return 0;
    if (ChainFull(chain.files)) return ChainTooLong;
    Owned file_state = NoState();
    Source file;
    if (const int error = related.open(related.context, last.backing, file_state, file)) {
      return RelatedRefusal(error);
    }
    int error = 0;
    const bool qcow2 = stated == "qcow2" || (stated.empty() && IsQcow2(file, error));
    if (error != 0) return error;
    if (!qcow2) {
      below = file;
      chain.bottom_state = std::move(file_state);
      break;
    }
    Level* next = nullptr;
    if (const int room_error = MakeNextLevel(chain.files, next)) return room_error;
    bool opened = false;
    if (const int open_error = OpenLevel(file, *next, opened)) return open_error;
    if (!opened) return 0;
    next->file_state = std::move(file_state);
    KeepLevel(chain.files);
  }
  found = true;
  return 0;
}

int OpenQcow2(const Source& image, LayerContext& context, Owned& state, Source& inner,
              bool& found) {
  found = false;
  int error = 0;
  if (PresentedByAnImage(image) || !IsQcow2(image, error)) return error;
  Owned owned = NoState();
  Qcow2Chain* chain = Make<Qcow2Chain>(owned);
  if (chain == nullptr) return NotEnoughMemory;
  Level* first = nullptr;
  if (const int room_error = MakeNextLevel(chain->files, first)) return room_error;
  bool opened = false;
  if (const int open_error = OpenLevel(image, *first, opened)) return open_error;
  if (!opened) return 0;
  KeepLevel(chain->files);
  Source bottom;
  if (const int backing_error = OpenBackingFiles(*chain, context.related, bottom, opened)) {
    return backing_error;
  }
  if (!opened) return 0;
  inner = StackDisks(chain->files, bottom);
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer Qcow2Layer = {OpenQcow2};

}  // namespace platform::containers
