/*
 * Turns tracks and sectors gathered in file order into one linear disk and answers reads from it.
 * A format's reader calls NewFloppy, checks RoomForSectors as it adds tracks, then calls
 * ArrangeFloppy, which fixes the layout and installs Locate and Unpack. Both of these find the
 * track by its start and the sector by division, so neither works before the arranging is done.
 */
#include "platform/containers/disks/floppy.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

const FloppyTrack& TrackAt(const Floppy& floppy, std::uint64_t offset) {
  // Finds the first track starting after `offset` and steps back one. With starts 0 and 4608,
  // offset 4608 gives the second track. The step back is valid because the first track starts at
  // 0; `offset` must lie below the disk's size.
  const FloppyTrack* first = floppy.tracks.data();
  return *(std::upper_bound(first, first + floppy.track_count, offset,
                            [](std::uint64_t at, const FloppyTrack& t) { return at < t.start; }) -
           1);
}

const FloppySector& SectorAt(const Floppy& floppy, const FloppyTrack& track, std::uint64_t offset) {
  return floppy.sectors[track.first + (offset - track.start) / track.size];
}

int Locate(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& floppy = *static_cast<const Floppy*>(format);
  const FloppyTrack& track = TrackAt(floppy, offset);
  const FloppySector& sector = SectorAt(floppy, track, offset);
  const std::uint64_t within = (offset - track.start) % track.size;
  // A stretch stops at its sector's end, because the next sector may be of another kind. With
  // 512-byte sectors, 80 bytes into one leaves at most 432.
  const std::uint64_t length = std::min<std::uint64_t>(left, track.size - within);
  switch (sector.kind) {
    case SectorKind::Data:
      stretch = {Lies::InFile, sector.at + within, length};
      return 0;
    case SectorKind::Fill:
      stretch = {Lies::Filled, 0, length, sector.fill};
      return 0;
    case SectorKind::Packed:
      stretch = {Lies::Packed, 0, length};
      return 0;
    case SectorKind::Zeros:
      stretch = {Lies::Zeros, 0, length};
      return 0;
    case SectorKind::Unreadable:
      break;
  }
  return DataError;
}

int Unpack(const void* format, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  const auto& floppy = *static_cast<const Floppy*>(format);
  got = 0;
  const FloppyTrack& track = TrackAt(floppy, offset);
  const FloppySector& sector = SectorAt(floppy, track, offset);
  FloppyCache& cache = *floppy.cache;
  if (cache.sector != &sector) {
    // The buffers are about to be overwritten, so the cache disowns them until decoding succeeds;
    // an early return then cannot pass off partial bytes as a sector.
    cache.sector = nullptr;
    std::size_t read = 0;
    const std::size_t stored = std::min<std::size_t>(sector.stored, cache.packed.size());
    if (const int error = ReadFull(floppy.disk.file, sector.at,
                                   reinterpret_cast<char*>(cache.packed.data()), stored, read)) {
      return error;
    }
    if (read < stored) return 0;  // cut off by the file's end: reads short
    if (const int error =
            floppy.decode(sector, cache.packed.data(), read, cache.bytes.data(), track.size)) {
      return error;
    }
    cache.sector = &sector;
  }
  const std::uint64_t within = (offset - track.start) % track.size;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, track.size - within));
  std::memcpy(into, cache.bytes.data() + within, got);
  return 0;
}

}  // namespace

bool RoomForSectors(const Floppy& floppy, std::size_t sectors) {
  // A free track entry is needed as well as the sectors. The subtraction cannot wrap while
  // sector_count stays within the capacity.
  return floppy.track_count < MaxFloppyTracks &&
         floppy.sector_capacity - floppy.sector_count >= sectors;
}

int NewFloppy(Owned& owned, std::uint64_t left, std::uint64_t least, Floppy*& floppy) {
  floppy = Make<Floppy>(owned);
  if (floppy == nullptr) return NotEnoughMemory;
  // The file's length bounds the allocation: 1000 bytes left at 1 byte each give 1001 entries, not
  // the full maximum. `least` must not be 0.
  floppy->sector_capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(MaxFloppySectors, left / least + 1));
  floppy->sectors = MakeArray<FloppySector>(floppy->sector_capacity);
  floppy->cache.reset(new (std::nothrow) FloppyCache);
  if (floppy->sectors == nullptr || floppy->cache == nullptr) return NotEnoughMemory;
  return 0;
}

bool ArrangeFloppy(const Source& file, Floppy& floppy) {
  FloppyTrack* first = floppy.tracks.data();
  FloppyTrack* past = first + floppy.track_count;
  std::sort(first, past, [](const FloppyTrack& a, const FloppyTrack& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
  });
  std::uint64_t start = 0;
  for (FloppyTrack* track = first; track != past; ++track) {
    // Sorting has put equal cylinder and head pairs side by side, so comparing neighbours finds
    // every duplicate.
    if (track != first && track->cylinder == track[-1].cylinder && track->head == track[-1].head) {
      return false;
    }
    FloppySector* sectors = floppy.sectors.get() + track->first;
    // Only the track's own run is reordered, so `first` stays valid; sectors with equal numbers
    // keep the order they were read in.
    std::stable_sort(
        sectors, sectors + track->count,
        [](const FloppySector& a, const FloppySector& b) { return a.number < b.number; });
    track->start = start;
    start += std::uint64_t{track->count} * track->size;
  }
  floppy.disk.size = start;
  floppy.disk.file = file;
  // The disk points back at the Floppy that holds it, so the Floppy must stay at this address
  // while the disk is in use.
  floppy.disk.format = &floppy;
  floppy.disk.locate = Locate;
  floppy.disk.unpack = Unpack;
  return floppy.track_count > 0;
}

}  // namespace platform::containers
