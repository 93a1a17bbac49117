/*
 * Keeps decoded clusters in a small array searched from the front, with a running count of uses
 * serving as the clock for eviction. StartClusterCache has to run first, since the other functions
 * rely on its sizes. New clusters and repeated reads draw on one shared allowance.
 */
#include "platform/containers/disks/cluster_cache.h"

#include <algorithm>
#include <new>

#include "platform/dos_codes.h"

namespace platform::containers {

void StartClusterCache(ClusterCache& cache, std::uint64_t cluster, std::uint64_t allowance) {
  cache.cluster = cluster;
  cache.allowance = allowance;
  // 1 MiB clusters get 2 slots; a 4 MiB cluster divides to 0, which the clamp raises to 1.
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
  // Cleared before the steps that can fail, so that a failed decode cannot leave the old key on
  // overwritten bytes.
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

}  // namespace platform::containers
