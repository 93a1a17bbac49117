#include "platform/containers/fat/fat.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/containers/core/owned.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// One byte of the FAT, through the cache. The block read may reach past the FAT, into its
// copy or the root folder, which costs nothing and is never used.
int FatByte(const FatVolume& volume, FatCache& cache, std::uint64_t at, unsigned char& byte) {
  const std::uint64_t block = at - at % FatBlockSize;
  FatBlock& slot = cache.blocks[static_cast<std::size_t>(block / FatBlockSize % FatCacheSlots)];
  if (slot.offset != block) {
    slot.offset = NoFatBlock;
    if (slot.bytes == nullptr) {
      slot.bytes.reset(new (std::nothrow) unsigned char[FatBlockSize]);
      if (slot.bytes == nullptr) return NotEnoughMemory;
    }
    std::size_t got = 0;
    const std::uint64_t where = volume.base + volume.fat_offset + block;
    if (const int error = ReadAt(volume.image, where, reinterpret_cast<char*>(slot.bytes.get()),
                                 FatBlockSize, got)) {
      return error;
    }
    slot.offset = block;
    slot.length = got;
  }
  if (at - block >= slot.length) return ReadPastEnd;
  byte = slot.bytes[at - block];
  return 0;
}

// Adds `cluster` to the end of the mapped chain, extending the last run when it follows it.
int Append(FatFileState& state, std::uint32_t cluster) {
  const std::uint32_t bytes_per_cluster = state.volume->bytes_per_cluster;
  if (state.run_count > 0) {
    FatRun& last = state.runs[state.run_count - 1];
    if (cluster == last.cluster + last.clusters) {
      ++last.clusters;
      state.mapped += bytes_per_cluster;
      return 0;
    }
  }
  // Never more runs than the file has clusters: the list is bounded by the file's size.
  if (!Reserve(state.runs, state.run_capacity, state.run_count, state.run_count + 1)) {
    return NotEnoughMemory;
  }
  state.runs[state.run_count++] = {state.mapped, cluster, 1};
  state.mapped += bytes_per_cluster;
  return 0;
}

// Walks the chain on until the runs cover `offset`, or the chain ends. Each step maps one more
// cluster of a file whose size is bounded, so a chain that loops ends with the size.
int MapTo(FatFileState& state, std::uint64_t offset) {
  const FatVolume& volume = *state.volume;
  while (state.mapped <= offset && !state.chain_ended) {
    std::uint32_t next = state.entry.first_cluster;
    if (state.run_count > 0) {
      const FatRun& last = state.runs[state.run_count - 1];
      if (const int error =
              NextCluster(volume, state.fat, last.cluster + last.clusters - 1, next)) {
        return error;
      }
    } else if (!IsDataCluster(volume, next)) {
      next = 0;
    }
    if (next == 0) {
      state.chain_ended = true;
      return 0;
    }
    if (const int error = Append(state, next)) return error;
  }
  return 0;
}

// The index of the run that holds `offset`, which the runs cover.
std::size_t RunAt(const FatFileState& state, std::uint64_t offset) {
  const FatRun* begin = state.runs.get();
  const FatRun* end = begin + state.run_count;
  const FatRun* after = std::upper_bound(
      begin, end, offset, [](std::uint64_t at, const FatRun& run) { return at < run.start; });
  return static_cast<std::size_t>(after - begin) - 1;
}

// The read run by run, in the file's order: it ends short where the chain or the image does.
int ReadRunByRun(FatFileState& state, std::uint64_t offset, char* into, std::size_t wanted,
                 std::size_t& got) {
  const FatVolume& volume = *state.volume;
  got = 0;
  while (got < wanted) {
    const std::uint64_t at = offset + got;
    if (at >= state.mapped) return 0;
    const FatRun& run = state.runs[RunAt(state, at)];
    const std::uint64_t inner = at - run.start;
    const std::uint64_t run_bytes = std::uint64_t{run.clusters} * volume.bytes_per_cluster;
    const auto part =
        static_cast<std::size_t>(std::min<std::uint64_t>(run_bytes - inner, wanted - got));
    std::size_t read = 0;
    if (const int error = ReadAt(volume.image, ClusterOffset(volume, run.cluster) + inner,
                                 into + got, part, read)) {
      return error;
    }
    got += read;
    if (read < part) return 0;
  }
  return 0;
}

// The pieces of the read, one for each run it touches, in the file's order; `covered` the
// bytes they hold, fewer than `wanted` where the chain ends.
int CollectPieces(FatFileState& state, std::uint64_t offset, std::size_t wanted, std::size_t& count,
                  std::size_t& covered) {
  const FatVolume& volume = *state.volume;
  count = 0;
  covered = 0;
  if (offset >= state.mapped) return 0;
  // The first run is looked up; the others follow it in the list.
  for (std::size_t index = RunAt(state, offset); covered < wanted && index < state.run_count;
       ++index) {
    const FatRun& run = state.runs[index];
    const std::uint64_t inner = offset + covered - run.start;
    const std::uint64_t run_bytes = std::uint64_t{run.clusters} * volume.bytes_per_cluster;
    const auto part =
        static_cast<std::size_t>(std::min<std::uint64_t>(run_bytes - inner, wanted - covered));
    if (!Reserve(state.pieces, state.piece_capacity, count, count + 1)) return NotEnoughMemory;
    state.pieces[count++] = {ClusterOffset(volume, run.cluster) + inner, covered, part};
    covered += part;
  }
  return 0;
}

bool ReserveJoined(FatFileState& state, std::size_t span) {
  if (span <= state.joined_capacity) return true;
  state.joined.reset(
      static_cast<unsigned char*>(::operator new[](span, FatPageAlignment, std::nothrow)));
  state.joined_capacity = state.joined != nullptr ? span : 0;
  return state.joined != nullptr;
}

// Pieces `first` to `last`, which lie side by side in the image, `span` bytes in all, as one
// read of the image: straight into their places where the image reads spans, otherwise into
// room of its own and then copied to them. `whole` false when the read failed or fell short.
int ReadSideBySide(FatFileState& state, std::size_t first, std::size_t last, std::size_t span,
                   char* into, bool& whole) {
  const Source& image = state.volume->image;
  const FatPiece* pieces = state.pieces.get();
  std::size_t read = 0;
  whole = false;
  if (first == last) {
    whole = ReadAt(image, pieces[first].image, into + pieces[first].into, span, read) == 0 &&
            read == span;
  } else if (image.read_spans != nullptr) {
    const std::size_t count = last - first + 1;
    if (!Reserve(state.spans, state.span_capacity, 0, count)) return NotEnoughMemory;
    for (std::size_t k = 0; k < count; ++k) {
      state.spans[k] = {into + pieces[first + k].into, pieces[first + k].length};
    }
    whole =
        ReadSpans(image, pieces[first].image, state.spans.get(), count, read) == 0 && read == span;
  } else {
    if (!ReserveJoined(state, span)) return NotEnoughMemory;
    char* room = reinterpret_cast<char*>(state.joined.get());
    if (ReadAt(image, pieces[first].image, room, span, read) != 0 || read < span) return 0;
    for (std::size_t k = first; k <= last; ++k) {
      std::memcpy(into + pieces[k].into, room, pieces[k].length);
      room += pieces[k].length;
    }
    whole = true;
  }
  return 0;
}

// Reads the pieces, those that lie side by side in the image as one read. `whole` false when
// a read failed or fell short: the caller then reads run by run, which tells where.
int ReadJoined(FatFileState& state, std::size_t count, char* into, bool& whole) {
  whole = false;
  FatPiece* pieces = state.pieces.get();
  std::sort(pieces, pieces + count,
            [](const FatPiece& a, const FatPiece& b) { return a.image < b.image; });
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    std::size_t span = pieces[first].length;
    while (last + 1 < count && pieces[last + 1].image == pieces[last].image + pieces[last].length) {
      span += pieces[++last].length;
    }
    if (const int error = ReadSideBySide(state, first, last, span, into, whole)) return error;
    if (!whole) return 0;
    first = last + 1;
  }
  return 0;
}

int ReadFatFile(void* raw, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  auto& state = *static_cast<FatFileState*>(raw);
  got = 0;
  if (offset >= state.entry.size) return 0;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, state.entry.size - offset));
  if (const int error = MapTo(state, offset + wanted - 1)) return error;
  // A read across clusters of a file that leaps between places takes each stretch of
  // clusters that lie side by side in the image as one read, whatever their order in the
  // file: a chain that alternates between two places costs two reads, not one a cluster.
  std::size_t pieces = 0;
  std::size_t covered = 0;
  if (const int error = CollectPieces(state, offset, wanted, pieces, covered)) return error;
  if (pieces > 1) {
    bool whole = false;
    if (const int error = ReadJoined(state, pieces, into, whole)) return error;
    if (whole) {
      got = covered;
      return 0;
    }
  }
  return ReadRunByRun(state, offset, into, wanted, got);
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

bool FitsVolume(const FatVolume& volume, const FatEntry& file) {
  return file.folder || file.size <= std::uint64_t{volume.cluster_count} * volume.bytes_per_cluster;
}

Source FatFileSource(FatFileState& state) {
  state.run_count = 0;
  state.mapped = 0;
  state.chain_ended = false;
  for (FatBlock& block : state.fat.blocks) block.offset = NoFatBlock;
  return {ReadFatFile, &state, state.entry.size};
}

}  // namespace platform::containers
