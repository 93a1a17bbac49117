// The FAT itself: the chain links between clusters, read 4 KiB of the FAT at a time.
#pragma once

#include <cstdint>

#include "platform/containers/fat/fat.h"

namespace platform::containers {

// Clusters 2 to cluster_count + 1 hold data; every other number in a FAT entry (free, reserved,
// bad, an end mark, or past the data area) ends a chain.
inline bool IsDataCluster(const FatVolume& volume, std::uint32_t cluster) {
  return cluster >= 2 && cluster - 2 < volume.cluster_count;
}

// The first byte of a data cluster, within the image.
inline std::uint64_t ClusterOffset(const FatVolume& volume, std::uint32_t cluster) {
  return volume.base + volume.data_offset + std::uint64_t{cluster - 2} * volume.bytes_per_cluster;
}

// The cluster that follows `cluster` in its chain, or 0 when the chain ends or breaks there,
// including where the FAT cannot be read whole. Answers 0 or the code of a failing read.
int NextCluster(const FatVolume& volume, FatCache& cache, std::uint32_t cluster,
                std::uint32_t& next);

}  // namespace platform::containers
