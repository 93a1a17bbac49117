#include "platform/containers/disks/cluster_cache.h"

#include <algorithm>
#include <new>
#if defined(ZOZIRI_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "platform/dos_codes.h"

namespace platform::containers {

ClusterCache::~ClusterCache() {
#if defined(ZOZIRI_HAVE_LIBDEFLATE)
  libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(deflater));
#endif
}

void StartClusterCache(ClusterCache& cache, std::uint64_t cluster, std::uint64_t allowance) {
  cache.cluster = cluster;
  cache.allowance = allowance;
  const std::uint64_t fit = cluster == 0 ? 1 : ClusterCacheBytes / cluster;
  cache.usable = static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, ClusterSlots));
}

KeptCluster* FindKept(ClusterCache& cache, std::uint64_t key) {
  for (std::size_t k = 0; k < cache.usable; ++k) {
    KeptCluster& slot = cache.slots[k];
    if (slot.key == key) {
      slot.used = ++cache.uses;
      return &slot;
    }
  }
  return nullptr;
}

int TakeSlot(ClusterCache& cache, KeptCluster*& slot) {
  slot = &cache.slots[0];
  for (std::size_t k = 1; k < cache.usable; ++k) {
    if (cache.slots[k].used < slot->used) slot = &cache.slots[k];
  }
  slot->key = 0;
  slot->used = ++cache.uses;
  if (slot->bytes == nullptr) {
    slot->bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(cache.cluster)]);
    if (slot->bytes == nullptr) return NotEnoughMemory;
  }
  if (cache.allowance < cache.cluster) return DataError;
  cache.allowance -= cache.cluster;
  return 0;
}

int TakeKept(ClusterCache& cache, std::uint64_t count) {
  if (cache.allowance < count) return DataError;
  cache.allowance -= count;
  return 0;
}

bool InflateWhole(ClusterCache& cache, bool zlib_wrapped, const unsigned char* data,
                  std::size_t length, unsigned char* into, std::size_t room,
                  std::size_t& produced) {
  produced = 0;
#if defined(ZOZIRI_HAVE_LIBDEFLATE)
  if (cache.deflater == nullptr) cache.deflater = libdeflate_alloc_decompressor();
  auto* deflater = static_cast<libdeflate_decompressor*>(cache.deflater);
  if (deflater == nullptr) return false;
  std::size_t used = 0;
  const libdeflate_result result =
      zlib_wrapped
          ? libdeflate_zlib_decompress_ex(deflater, data, length, into, room, &used, &produced)
          : libdeflate_deflate_decompress_ex(deflater, data, length, into, room, &used, &produced);
  return result == LIBDEFLATE_SUCCESS;
#else
  static_cast<void>(cache);
  static_cast<void>(zlib_wrapped);
  static_cast<void>(data);
  static_cast<void>(length);
  static_cast<void>(into);
  static_cast<void>(room);
  return false;
#endif
}

}  // namespace platform::containers
