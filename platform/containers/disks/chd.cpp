// MAME's compressed hunks of data (CHD), versions 5, 4 and 3, as chdman writes them. A hard
// disk's CHD presents its disk, as a VHD does, with the MBR and FAT beneath it; a CD's presents
// the sectors of its first data track as chdman extractcd writes them (2048 bytes a sector for
// a MODE1 track, 2352 for a raw one), so that the disc's own volume is read beneath it. Audio
// tracks are not files, and laserdisc CHDs hold no disk. A child CHD takes its unchanged hunks
// from its parent, found beside it by the SHA-1 the child names, never by a path.
//
// Hunks are decoded one at a time into a cache of a few, so that memory stays the map (12
// bytes a hunk) and a few hunks whatever the disk's size.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/containers/disks/chd.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t Slots = 4;
// A copy of a copy is not what chdman writes, but a few are read; a longer chain (a loop) is not.
constexpr int MaxCopyHops = 8;
constexpr std::size_t FrameBytes = 2448;
// Metadata is a chain of entries; a disc has a few dozen, a loop has no end.
constexpr int MaxMetadata = 1024;
constexpr std::size_t MetaHeaderSize = 16;
constexpr std::size_t MaxTrackText = 256;
constexpr int MaxTracks = 99;

struct Slot {
  std::uint64_t hunk = UINT64_MAX;
  std::unique_ptr<unsigned char[]> bytes;
};

struct Chd {
  Source file;
  Owned file_state = NoState();  // a parent's host file
  ChdHeader header;
  bool crc_checked = false;  // v5's compressed map: every stored hunk's CRC-16 is known
  std::unique_ptr<unsigned char[]> map;
  ChdCodecsOwned codecs;
  // The file's bytes from `window_at` on. chdman writes compressed hunks one after another:
  // once a hunk is asked for where the last one ended, the disk is being read in order, and
  // one read ahead serves the next several.
  std::unique_ptr<unsigned char[]> window;
  std::size_t window_capacity = 0;
  std::uint64_t window_at = 0;
  std::size_t window_size = 0;
  std::uint64_t packed_end = UINT64_MAX;  // where the last hunk read from the file ended
  std::array<Slot, Slots> slots;
  std::size_t next_slot = 0;
  std::unique_ptr<Chd> parent;
  // What the layer presents: the logical bytes, or a CD track's sectors.
  bool disc = false;
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  std::uint32_t sector_bytes = 0;
};

int ReadLogical(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got);

Source LogicalSource(Chd& chd) { return {ReadLogical, &chd, chd.header.logical_bytes}; }

constexpr std::size_t ReadAhead = 64 << 10;

// The `length` bytes of the file at `offset` (the map placed them within it).
int ReadPacked(Chd& chd, std::uint64_t offset, std::uint32_t length, const unsigned char*& packed) {
  if (offset >= chd.window_at && offset - chd.window_at <= chd.window_size &&
      length <= chd.window_size - (offset - chd.window_at)) {
    packed = chd.window.get() + (offset - chd.window_at);
    chd.packed_end = offset + length;
    return 0;
  }
  const bool in_order = offset == chd.packed_end;
  chd.packed_end = offset + length;
  const std::size_t wanted = std::max<std::size_t>(length, ReadAhead);
  if (chd.window_capacity < wanted) {
    chd.window_size = 0;
    chd.window = MakeArray<unsigned char>(wanted);
    chd.window_capacity = chd.window != nullptr ? wanted : 0;
    if (chd.window == nullptr) return NotEnoughMemory;
  }
  chd.window_at = offset;
  chd.window_size = 0;
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(in_order ? chd.window_capacity : length, chd.file.size - offset));
  std::size_t got = 0;
  if (const int error =
          ReadFull(chd.file, offset, reinterpret_cast<char*>(chd.window.get()), size, got)) {
    return error;
  }
  if (got < length) return ReadPastEnd;
  chd.window_size = got;
  packed = chd.window.get();
  return 0;
}

// The hunk's bytes decoded into `into`.
int DecodeHunk(Chd& chd, std::uint64_t hunk, unsigned char* into) {
  const ChdHeader& header = chd.header;
  const MapEntry entry = MapAt(chd.map.get(), hunk);
  const std::size_t size = header.hunk_bytes;
  switch (entry.kind) {
    case HunkKind::Zeros:
      std::memset(into, 0, size);
      return 0;
    case HunkKind::Parent: {
      if (chd.parent == nullptr) return DataError;
      std::uint64_t at = 0;
      if (!ProductFits(entry.offset, chd.parent->header.unit_bytes, at)) return DataError;
      std::size_t got = 0;
      const Source parent = LogicalSource(*chd.parent);
      if (at < parent.size) {
        if (const int error = ReadFull(parent, at, reinterpret_cast<char*>(into), size, got)) {
          return error;
        }
      }
      std::memset(into + got, 0, size - got);
      return 0;
    }
    case HunkKind::Stored:
      if (const int error = ReadExact(chd.file, entry.offset, into, size)) return error;
      break;
    default: {
      const unsigned char* packed = nullptr;
      if (const int error = ReadPacked(chd, entry.offset, entry.length, packed)) return error;
      const std::uint32_t code = header.codecs[static_cast<std::size_t>(entry.kind)];
      if (const int error = DecodeChdHunk(*chd.codecs, code, packed, entry.length, into, size)) {
        return error;
      }
      break;
    }
  }
  return chd.crc_checked && Crc16(into, size) != entry.crc ? DataError : 0;
}

// The hunk's bytes, from the cache or decoded into it.
int Hunk(Chd& chd, std::uint64_t hunk, const unsigned char*& bytes) {
  for (int hop = 0; MapAt(chd.map.get(), hunk).kind == HunkKind::Self; ++hop) {
    if (hop == MaxCopyHops) return DataError;
    hunk = MapAt(chd.map.get(), hunk).offset;
  }
  for (const Slot& slot : chd.slots) {
    if (slot.hunk == hunk) {
      bytes = slot.bytes.get();
      return 0;
    }
  }
  Slot& slot = chd.slots[chd.next_slot];
  chd.next_slot = (chd.next_slot + 1) % Slots;
  slot.hunk = UINT64_MAX;
  if (slot.bytes == nullptr) slot.bytes = MakeArray<unsigned char>(chd.header.hunk_bytes);
  if (slot.bytes == nullptr) return NotEnoughMemory;
  if (const int error = DecodeHunk(chd, hunk, slot.bytes.get())) return error;
  slot.hunk = hunk;
  bytes = slot.bytes.get();
  return 0;
}

int ReadLogical(void* state, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  auto& chd = *static_cast<Chd*>(state);
  const std::uint64_t size = chd.header.logical_bytes;
  const std::uint32_t hunk_bytes = chd.header.hunk_bytes;
  got = 0;
  while (got < count && offset < size) {
    const unsigned char* bytes = nullptr;
    if (const int error = Hunk(chd, offset / hunk_bytes, bytes)) return error;
    const std::uint64_t within = offset % hunk_bytes;
    const auto piece = static_cast<std::size_t>(
        std::min<std::uint64_t>({count - got, hunk_bytes - within, size - offset}));
    std::memcpy(into + got, bytes + within, piece);
    got += piece;
    offset += piece;
  }
  return 0;
}

// A disc's track: each frame's first `sector_bytes` bytes.
int ReadTrack(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  auto& chd = *static_cast<Chd*>(state);
  const std::uint64_t size = chd.frames * chd.sector_bytes;
  got = 0;
  while (got < count && offset < size) {
    const std::uint64_t frame = offset / chd.sector_bytes;
    const std::uint64_t within = offset % chd.sector_bytes;
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - got, chd.sector_bytes - within));
    std::size_t read = 0;
    if (const int error = ReadLogical(&chd, (chd.first_frame + frame) * FrameBytes + within,
                                      into + got, piece, read)) {
      return error;
    }
    got += read;
    offset += read;
    if (read < piece) break;
  }
  return 0;
}

// The number after `key` in a track's text, or false.
bool TrackNumber(std::string_view text, std::string_view key, std::uint64_t& number) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  number = 0;
  std::size_t k = at + key.size();
  if (k >= text.size() || text[k] < '0' || text[k] > '9') return false;
  for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
    number = number * 10 + static_cast<std::uint64_t>(text[k] - '0');
    if (number > UINT32_MAX) return false;
  }
  return true;
}

std::string_view TrackWord(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + key.size());
  return rest.substr(0, rest.find(' '));
}

// The user bytes a sector of the track type holds, as extractcd writes them; 0 for audio and
// for types not known.
std::uint32_t SectorBytes(std::string_view type) {
  constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> Types = {{
      {"MODE1", 2048},
      {"MODE1_RAW", 2352},
      {"MODE2", 2336},
      {"MODE2_FORM1", 2048},
      {"MODE2_FORM2", 2324},
      {"MODE2_FORM_MIX", 2336},
      {"MODE2_RAW", 2352},
  }};
  for (const auto& [name, bytes] : Types) {
    if (name == type) return bytes;
  }
  return 0;
}

enum class Holds : std::uint8_t { Disk, Disc, Neither };

// One track of the disc's metadata: the first data track sets the view, a track before it
// moves where it starts.
bool TakeTrack(Chd& chd, std::string_view text, int& tracks) {
  std::uint64_t frames = 0;
  if (++tracks > MaxTracks || !TrackNumber(text, "FRAMES:", frames)) return false;
  const std::uint32_t sector = SectorBytes(TrackWord(text, "TYPE:"));
  if (sector != 0) {
    std::uint64_t pregap = 0;
    // A pregap chdman kept ('V' types) is frames before the track's first sector.
    if (TrackWord(text, "PGTYPE:").substr(0, 1) == "V" && TrackNumber(text, "PREGAP:", pregap) &&
        pregap <= frames) {
      frames -= pregap;
      chd.first_frame += pregap;
    }
    chd.disc = true;
    chd.frames = frames;
    chd.sector_bytes = sector;
    return true;
  }
  // Tracks are padded to 4 frames in the CHD.
  chd.first_frame += (frames + 3) / 4 * 4;
  return true;
}

// What the metadata says the CHD holds: a disc's tracks, a laserdisc's video, or a disk.
int ReadMetadata(Chd& chd, Holds& holds) {
  holds = Holds::Disk;
  std::uint64_t at = chd.header.meta_offset;
  int tracks = 0;
  bool disc = false;
  for (int entries = 0; at != 0 && entries < MaxMetadata; ++entries) {
    std::array<unsigned char, MetaHeaderSize> head{};
    if (at > chd.file.size || chd.file.size - at < MetaHeaderSize) break;
    if (const int error = ReadExact(chd.file, at, head.data(), head.size())) return error;
    const std::uint32_t tag = Be32(head.data());
    const std::uint32_t length = Be32(head.data() + 4) & 0xFFFFFF;
    const std::uint64_t next = Be64(head.data() + 8);
    if (tag == FourCc("AVAV") || tag == FourCc("AVLD") || tag == FourCc("CHGD") ||
        tag == FourCc("CHCD")) {
      holds = Holds::Neither;
      return 0;
    }
    if ((tag == FourCc("CHT2") || tag == FourCc("CHTR")) && !chd.disc) {
      disc = true;
      std::array<char, MaxTrackText> text{};
      const std::size_t size = std::min<std::size_t>(length, text.size());
      if (chd.file.size - at - MetaHeaderSize < size) break;
      if (const int error = ReadExact(chd.file, at + MetaHeaderSize, text.data(), size)) {
        return error;
      }
      std::string_view line(text.data(), size);
      line = line.substr(0, line.find('\0'));
      if (!TakeTrack(chd, line, tracks)) {
        holds = Holds::Neither;
        return 0;
      }
    }
    at = next;
  }
  // A disc with no data track holds nothing to read.
  if (disc) holds = chd.disc ? Holds::Disc : Holds::Neither;
  return 0;
}

struct ParentSearch {
  const std::array<unsigned char, 20>* sha1 = nullptr;
  std::string name;
};

bool MatchParent(void* context, std::string_view name, const unsigned char* head,
                 std::size_t size) {
  auto& search = *static_cast<ParentSearch*>(context);
  MemoryState memory{head, size};
  ChdHeader header;
  bool found = false;
  // A head too short for a header is not a parent; it is in memory, so no read fails.
  if (ReadChdHeader(MemorySource(memory), header, found) != 0 || !found ||
      header.sha1 != *search.sha1) {
    return true;
  }
  search.name = name;
  return false;
}

int OpenChd(const Source& file, const Related& related, int depth, std::unique_ptr<Chd>& opened,
            bool& found);

// The parent `chd` names, beside it; none found leaves `chd.parent` empty.
int OpenParent(Chd& chd, const Related& related, int depth) {
  if (related.open == nullptr || related.beside == nullptr || depth + 1 >= MaxChainFiles) return 0;
  ParentSearch search;
  search.sha1 = &chd.header.parent_sha1;
  if (related.beside(related.context, 124, MatchParent, &search) != 0 || search.name.empty()) {
    return 0;
  }
  Owned file_state = NoState();
  Source file;
  if (related.open(related.context, search.name, file_state, file) != 0) return 0;
  bool found = false;
  if (const int error = OpenChd(file, related, depth + 1, chd.parent, found)) return error;
  if (!found || chd.parent->header.sha1 != chd.header.parent_sha1) {
    chd.parent.reset();
    return 0;
  }
  chd.parent->file_state = std::move(file_state);
  return 0;
}

int OpenChd(const Source& file, const Related& related, int depth, std::unique_ptr<Chd>& opened,
            bool& found) {
  found = false;
  ChdHeader header;
  bool chd_found = false;
  if (const int error = ReadChdHeader(file, header, chd_found)) return error;
  if (!chd_found) return 0;
  opened.reset(new (std::nothrow) Chd);
  if (opened == nullptr) return NotEnoughMemory;
  Chd& chd = *opened;
  chd.file = file;
  chd.header = header;
  chd.crc_checked = header.version == 5 && header.codecs[0] != 0;
  chd.codecs = MakeChdCodecs();
  if (chd.codecs == nullptr) return NotEnoughMemory;
  bool mapped = false;
  if (const int error = ReadChdMap(file, header, chd.map, mapped)) return error;
  if (!mapped) return 0;
  if (header.has_parent) {
    if (const int error = OpenParent(chd, related, depth)) return error;
    // A child without its parent is not read: its own hunks are only the changed ones.
    if (chd.parent == nullptr) return 0;
  }
  found = true;
  return 0;
}

int OpenChdLayer(const Source& image, LayerContext& context, Owned& state, Source& inner,
                 bool& found) {
  found = false;
  std::unique_ptr<Chd> chd;
  if (const int error = OpenChd(image, context.related, 0, chd, found)) return error;
  if (!found) return 0;
  found = false;
  Holds holds = Holds::Disk;
  if (const int error = ReadMetadata(*chd, holds)) return error;
  if (holds == Holds::Neither) return 0;
  if (holds == Holds::Disc) {
    std::uint64_t end = 0;
    // The track lies within the CHD's frames.
    if (!ProductFits(chd->first_frame + chd->frames, FrameBytes, end) ||
        end > chd->header.logical_bytes) {
      return 0;
    }
  }
  Chd* raw = chd.release();
  state = Owned(raw, [](void* kept) { delete static_cast<Chd*>(kept); });
  inner = holds == Holds::Disc ? Source{ReadTrack, raw, raw->frames * raw->sector_bytes}
                               : LogicalSource(*raw);
  found = true;
  return 0;
}

}  // namespace

const Layer ChdLayer = {OpenChdLayer};

}  // namespace platform::containers
