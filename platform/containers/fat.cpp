#include "platform/containers/fat.h"

#include <algorithm>

#include "platform/containers/fat_table.h"
#include "platform/platform.h"

namespace platform::containers {

namespace {

// One byte of the FAT, through the cache. The block read may reach past the FAT, into its
// copy or the root folder, which costs nothing and is never used.
int FatByte(const FatVolume& volume, FatCache& cache, std::uint64_t at, unsigned char& byte) {
  const std::uint64_t block = at - at % cache.bytes.size();
  if (cache.offset != block) {
    cache.offset = NoFatBlock;
    std::size_t got = 0;
    const std::uint64_t where = volume.base + volume.fat_offset + block;
    if (const int error = ReadAt(volume.image, where, reinterpret_cast<char*>(cache.bytes.data()),
                                 cache.bytes.size(), got)) {
      return error;
    }
    cache.offset = block;
    cache.length = got;
  }
  if (at - block >= cache.length) return ReadPastEnd;
  byte = cache.bytes[at - block];
  return 0;
}

// Moves the cursor to the cluster that holds `offset`, from the first cluster when `offset` lies
// behind it. `reached` stays false where the chain breaks before it.
int Seek(FatFileState& state, std::uint64_t offset, bool& reached) {
  const FatVolume& volume = *state.volume;
  reached = false;
  if (state.cursor_cluster == 0 || offset < state.cursor_offset) {
    state.cursor_cluster = 0;
    state.cursor_offset = 0;
    if (!IsDataCluster(volume, state.entry.first_cluster)) return 0;
    state.cursor_cluster = state.entry.first_cluster;
  }
  // Bounded by the file's size: each step moves a cluster further into it.
  while (offset - state.cursor_offset >= volume.bytes_per_cluster) {
    std::uint32_t next = 0;
    if (const int error = NextCluster(volume, state.fat, state.cursor_cluster, next)) {
      return error;
    }
    if (next == 0) return 0;
    state.cursor_cluster = next;
    state.cursor_offset += volume.bytes_per_cluster;
  }
  reached = true;
  return 0;
}

// Extends the run of consecutive clusters from the cursor until `run`, its bytes past `inner`,
// covers `wanted` or the chain turns elsewhere; the cursor ends on the run's last cluster.
int GrowRun(FatFileState& state, std::uint64_t inner, std::uint64_t wanted, std::uint64_t& run) {
  const FatVolume& volume = *state.volume;
  run = volume.bytes_per_cluster - inner;
  while (run < wanted) {
    std::uint32_t next = 0;
    if (const int error = NextCluster(volume, state.fat, state.cursor_cluster, next)) {
      return error;
    }
    if (next == 0 || next != state.cursor_cluster + 1) return 0;
    state.cursor_cluster = next;
    state.cursor_offset += volume.bytes_per_cluster;
    run += volume.bytes_per_cluster;
  }
  return 0;
}

int ReadFatFile(const void* raw, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  // The source was made from a state the caller holds as mutable.
  auto& state = *static_cast<FatFileState*>(const_cast<void*>(raw));
  const FatVolume& volume = *state.volume;
  got = 0;
  if (offset >= state.entry.size) return 0;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, state.entry.size - offset));
  bool reached = false;
  if (const int error = Seek(state, offset, reached); error != 0 || !reached) return error;
  // Every turn reads one run and moves a cluster further, so `wanted` bounds the loop.
  for (;;) {
    const std::uint64_t inner = offset + got - state.cursor_offset;
    const std::uint32_t first = state.cursor_cluster;
    std::uint64_t run = 0;
    if (const int error = GrowRun(state, inner, wanted - got, run)) return error;
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(run, wanted - got));
    std::size_t read = 0;
    if (const int error =
            ReadAt(volume.image, ClusterOffset(volume, first) + inner, into + got, part, read)) {
      return error;
    }
    got += read;
    if (got == wanted || read < part) return 0;
    std::uint32_t next = 0;
    if (const int error = NextCluster(volume, state.fat, state.cursor_cluster, next)) {
      return error;
    }
    if (next == 0) return 0;  // the chain breaks before the size: the read comes back short
    state.cursor_cluster = next;
    state.cursor_offset += volume.bytes_per_cluster;
  }
}

}  // namespace

int NextCluster(const FatVolume& volume, FatCache& cache, std::uint32_t cluster,
                std::uint32_t& next) {
  next = 0;
  std::uint64_t at = std::uint64_t{cluster} * 4;
  int width = 4;
  if (volume.type == 12) {
    at = std::uint64_t{cluster} + cluster / 2;
    width = 2;
  } else if (volume.type == 16) {
    at = std::uint64_t{cluster} * 2;
    width = 2;
  }
  std::uint32_t value = 0;
  for (int k = 0; k < width; ++k) {
    unsigned char byte = 0;
    if (const int error = FatByte(volume, cache, at + static_cast<unsigned>(k), byte)) {
      return error == ReadPastEnd ? 0 : error;
    }
    value |= std::uint32_t{byte} << (8 * k);
  }
  if (volume.type == 12) value = (cluster & 1) != 0 ? value >> 4 : value & 0xFFFU;
  if (volume.type == 32) value &= 0x0FFFFFFFU;  // the top four bits are reserved
  if (IsDataCluster(volume, value)) next = value;
  return 0;
}

FatEntry FatRoot(const FatVolume& volume) {
  FatEntry root;
  root.folder = true;
  root.root = true;
  root.first_cluster = volume.type == 32 ? volume.root_cluster : 0;
  return root;
}

Source FatFileSource(FatFileState& state) {
  state.cursor_offset = 0;
  state.cursor_cluster = 0;
  state.fat.offset = NoFatBlock;
  return {ReadFatFile, &state, state.entry.size};
}

}  // namespace platform::containers
