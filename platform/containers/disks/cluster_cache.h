// Clusters decoded and kept by the images whose clusters are compressed one by one (qcow2's
// compressed clusters, a streamOptimized VMDK's grains). A reader of the disk inside goes back
// and forth between a few places: a file's run of clusters, its FAT, its folder, and the
// recognisers' looks at the file's start and end once it has been read. The clusters used last
// are kept, so that each is decoded about once; what a read takes of the kept ones is still
// counted against the file's allowance (UnpackAllowance), as decoding it again would be.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::containers {

// 32 slots hold the clusters of a 2 MiB stretch of 64 KiB clusters: a file of that size read
// front to back still has its first cluster when the recognisers look at it again. Fewer
// slots for larger clusters, so that a file's cache stays within ClusterCacheBytes.
constexpr std::size_t ClusterSlots = 32;
constexpr std::uint64_t ClusterCacheBytes = std::uint64_t{2} << 20;

struct KeptCluster {
  std::uint64_t key = 0;      // where the cluster's data lies in the file; 0: the slot is empty
  std::uint64_t used = 0;     // when it was used last, in the cache's count of uses
  std::uint64_t decoded = 0;  // bytes its data decoded to, at most a cluster
  std::unique_ptr<unsigned char[]> bytes;
};

struct ClusterCache {
  std::array<KeptCluster, ClusterSlots> slots;
  std::size_t usable = 1;     // the slots a cluster of this file's size may fill
  std::uint64_t cluster = 0;  // bytes a slot holds
  std::uint64_t uses = 0;
  std::uint64_t allowance = 0;  // what decoding and taking kept bytes may still produce
  ClusterCache() = default;
  ClusterCache(const ClusterCache&) = delete;
  ClusterCache& operator=(const ClusterCache&) = delete;
};

// Sets the cache up for clusters of `cluster` bytes of a file that may decode `allowance`.
void StartClusterCache(ClusterCache& cache, std::uint64_t cluster, std::uint64_t allowance);

// The slot that holds the cluster of `key`, marked used; nullptr when none does.
KeptCluster* FindKept(ClusterCache& cache, std::uint64_t key);

// The slot used least recently, emptied, with room for a cluster, for the cluster of a key not
// found to be decoded into: DataError when the allowance has no cluster left (a cluster decoded
// is counted whole), NotEnoughMemory. Kept once the decoder sets its key.
int TakeSlot(ClusterCache& cache, KeptCluster*& slot);

// Counts `count` bytes taken from a kept cluster against the allowance: DataError when it has
// not that many left.
int TakeKept(ClusterCache& cache, std::uint64_t count);

}  // namespace platform::containers
