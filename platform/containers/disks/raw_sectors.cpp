// A CD's raw sectors as a layer, presenting the 2048 bytes of user data of each sector in turn:
// a .bin of 2352-byte sectors (the sync pattern, the header, the data, EDC and ECC), MODE1 with
// its data after the 16-byte header and MODE2 form 1 after the XA subheader as well; a .bin of
// 2336-byte MODE2 sectors (the subheader, then the data), known by the volume descriptor in its
// sector 16; and a cue sheet (GOG's .ins is one) naming the .bin beside it, whose first data
// track is taken. Audio tracks are not files and are passed over; a CD-i track is not read.
//
// The data's place in a sector is taken from the first one and kept for all: a disc's file
// system lives in form 1 sectors, and a read that maps each 2048 bytes to one place is a copy
// per sector from a batch of raw sectors read at once. Memory is that one batch.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::uint64_t UserBytes = 2048;
constexpr std::uint32_t RawSector = 2352;
constexpr std::uint32_t Mode2Sector = 2336;
constexpr std::uint32_t Mode1Data = 16;     // after sync (12) and header (4)
constexpr std::uint32_t Mode2Data = 24;     // and the subheader, twice 4 bytes
constexpr std::uint32_t Mode2OnlyData = 8;  // a 2336-byte sector starts at the subheader
constexpr std::size_t HeaderMode = 15;
constexpr std::size_t Mode2SubmodeAt = 18;  // in a 2352-byte sector
constexpr unsigned char Form2Submode = 0x20;
constexpr std::array<unsigned char, 12> Sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::uint64_t DescriptorSector = 16;
constexpr std::uint32_t BatchSectors = 32;

// A cue sheet is a page of text: a disc has at most 99 tracks.
constexpr std::uint64_t MaxCueBytes = 64 << 10;
constexpr int MostTracks = 99;
constexpr std::uint64_t FramesPerSecond = 75;

struct Sectors {
  Owned file_state = NoState();  // the .bin a cue sheet names, when it does
  Source raw;
  std::uint64_t first = 0;  // where the track's first sector is in `raw`
  std::uint64_t count = 0;  // its whole sectors
  std::uint32_t stride = RawSector;
  std::uint32_t data = Mode1Data;
  std::unique_ptr<char[]> batch;
  std::uint64_t held_first = 0;  // the sectors the batch holds
  std::uint64_t held = 0;
};

// Reads the raw sectors from `sector` on that `count` bytes from `within` it need, at most a
// batch, into the batch; none held when the bytes end there.
int LoadBatch(Sectors& sectors, std::uint64_t sector, std::size_t within, std::size_t count) {
  const std::uint64_t wanted = std::min<std::uint64_t>(
      {(within + count + UserBytes - 1) / UserBytes, BatchSectors, sectors.count - sector});
  std::size_t raw_got = 0;
  sectors.held = 0;
  if (const int error = ReadAt(sectors.raw, sectors.first + sector * sectors.stride,
                               sectors.batch.get(), wanted * sectors.stride, raw_got)) {
    return error;
  }
  sectors.held_first = sector;
  sectors.held = raw_got / sectors.stride;
  return 0;
}

// Each sector's data is copied out of the batch; a read that ends inside a sector leaves it in
// the batch for the next read, which starts there, so that no raw sector is read twice.
int ReadSectors(void* state, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  auto& sectors = *static_cast<Sectors*>(state);
  got = 0;
  const std::uint64_t size = sectors.count * UserBytes;
  if (offset >= size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
  if (sectors.stride == UserBytes) {
    return ReadAt(sectors.raw, sectors.first + offset, into, count, got);
  }
  while (got < count) {
    const std::uint64_t at = offset + got;
    const std::uint64_t sector = at / UserBytes;
    const auto within = static_cast<std::size_t>(at % UserBytes);
    if (sector < sectors.held_first || sector - sectors.held_first >= sectors.held) {
      if (const int error = LoadBatch(sectors, sector, within, count - got)) return error;
      if (sectors.held == 0) return 0;
    }
    const std::size_t part = std::min<std::size_t>(UserBytes - within, count - got);
    const std::uint64_t k = sector - sectors.held_first;
    std::memcpy(into + got, sectors.batch.get() + k * sectors.stride + sectors.data + within, part);
    got += part;
  }
  return 0;
}

// The layer's state for `count` sectors of `raw` from `first`, and the source it presents.
int Present(Owned& state, Owned file_state, const Source& raw, std::uint64_t first,
            std::uint64_t end, std::uint32_t stride, std::uint32_t data, Source& inner) {
  auto* sectors = Make<Sectors>(state);
  if (sectors == nullptr) return NotEnoughMemory;
  sectors->file_state = std::move(file_state);
  sectors->raw = raw;
  sectors->first = first;
  end = std::min(end, raw.size);
  sectors->count = first < end ? (end - first) / stride : 0;
  sectors->stride = stride;
  sectors->data = data;
  if (stride != UserBytes) {
    sectors->batch.reset(new (std::nothrow) char[std::size_t{BatchSectors} * stride]);
    if (sectors->batch == nullptr) return NotEnoughMemory;
  }
  inner = {ReadSectors, sectors, sectors->count * UserBytes};
  return 0;
}

// The mode of the 2352-byte sector at `at`: 1, 2 (form 1), or 0 for none of those.
int RawMode(const Source& raw, std::uint64_t at, int& mode) {
  mode = 0;
  std::array<unsigned char, Mode2Data> head{};
  if (const int error = ReadExact(raw, at, head.data(), head.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  if (std::memcmp(head.data(), Sync.data(), Sync.size()) != 0) return 0;
  if (head[HeaderMode] == 1) mode = 1;
  if (head[HeaderMode] == 2 && (head[Mode2SubmodeAt] & Form2Submode) == 0) mode = 2;
  return 0;
}

// 2336-byte sectors carry no sync: their sector 16 must hold a volume descriptor behind a
// subheader written twice.
int IsMode2Image(const Source& raw, bool& found) {
  found = false;
  std::array<unsigned char, Mode2OnlyData + 16> head{};
  if (raw.size < (DescriptorSector + 1) * Mode2Sector) return 0;
  if (const int error = ReadExact(raw, DescriptorSector * Mode2Sector, head.data(), head.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  const unsigned char* data = head.data() + Mode2OnlyData;
  found = std::memcmp(head.data(), head.data() + 4, 4) == 0 && (head[2] & Form2Submode) == 0 &&
          (std::memcmp(data + 1, "CD001", 5) == 0 || std::memcmp(data + 9, "CDROM", 5) == 0);
  return 0;
}

// ---- Cue sheets ----

struct Track {
  std::string_view file;
  std::uint32_t stride = 0;  // 0: audio, or a mode not read
  std::uint32_t data = 0;
  bool audio = false;
  bool has_start = false;
  std::uint64_t start = 0;  // INDEX 01, in frames
};

struct Cue {
  std::array<Track, MostTracks> tracks{};
  int count = 0;
};

std::string_view Word(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.empty() && line.front() == '"') {
    const std::size_t end = line.find('"', 1);
    if (end == std::string_view::npos) return {};
    const std::string_view word = line.substr(1, end - 1);
    line.remove_prefix(end + 1);
    return word;
  }
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const char c = a[k] >= 'a' && a[k] <= 'z' ? static_cast<char>(a[k] - 'a' + 'A') : a[k];
    if (c != b[k]) return false;
  }
  return true;
}

// mm:ss:ff, in frames.
bool TakeTime(std::string_view text, std::uint64_t& frames) {
  std::uint64_t parts[3] = {};
  int part = 0;
  for (const char c : text) {
    if (c == ':') {
      if (++part > 2) return false;
    } else if (c >= '0' && c <= '9' && parts[part] < 100000) {
      parts[part] = parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      return false;
    }
  }
  if (part != 2 || parts[1] >= 60 || parts[2] >= FramesPerSecond) return false;
  frames = (parts[0] * 60 + parts[1]) * FramesPerSecond + parts[2];
  return true;
}

void SetMode(Track& track, std::string_view mode) {
  track.audio = Same(mode, "AUDIO");
  if (Same(mode, "MODE1/2048")) track = {track.file, 2048, 0};
  if (Same(mode, "MODE1/2352")) track = {track.file, RawSector, Mode1Data};
  if (Same(mode, "MODE2/2352")) track = {track.file, RawSector, Mode2Data};
  if (Same(mode, "MODE2/2336")) track = {track.file, Mode2Sector, Mode2OnlyData};
}

bool Keyword(std::string_view word) {
  static constexpr std::string_view Known[] = {
      "CATALOG", "CDTEXTFILE", "FILE", "FLAGS",      "INDEX", "ISRC", "PERFORMER",
      "POSTGAP", "PREGAP",     "REM",  "SONGWRITER", "TITLE", "TRACK"};
  return std::any_of(std::begin(Known), std::end(Known),
                     [word](std::string_view known) { return Same(word, known); });
}

// One line of the sheet; false for a line no cue sheet has.
bool ReadLine(std::string_view line, std::string_view& file, Cue& cue) {
  const std::string_view keyword = Word(line);
  if (keyword.empty()) return line.find_first_not_of(" \t") == std::string_view::npos;
  if (!Keyword(keyword)) return false;
  if (Same(keyword, "FILE")) {
    file = Word(line);
    return !file.empty();
  }
  if (Same(keyword, "TRACK")) {
    if (cue.count == MostTracks || file.empty()) return false;
    Track& track = cue.tracks[static_cast<std::size_t>(cue.count++)];
    track.file = file;
    Word(line);  // its number
    SetMode(track, Word(line));
    track.file = file;
    return true;
  }
  if (Same(keyword, "INDEX") && cue.count > 0) {
    Track& track = cue.tracks[static_cast<std::size_t>(cue.count - 1)];
    const std::string_view number = Word(line);
    std::uint64_t frames = 0;
    if (!TakeTime(Word(line), frames)) return false;
    if (number == "01" || number == "1") {
      track.has_start = true;
      track.start = frames;
    }
  }
  return true;
}

bool ReadCue(std::string_view text, Cue& cue) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  }
  std::string_view file;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!ReadLine(line, file, cue)) return false;
  }
  return cue.count > 0;
}

// The file a sheet names, as written, else in lower case, else in upper case: sheets written on
// DOS and Windows name files in any case. The platform opens only a file beside the sheet, as
// for every image, and refuses any other name.
int OpenNamed(const Related& related, std::string_view name, Owned& state, Source& file) {
  std::string lower(name);
  std::string upper(name);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  int error = related.open(related.context, name, state, file);
  if (error != 0 && lower != name) error = related.open(related.context, lower, state, file);
  if (error != 0 && upper != name) error = related.open(related.context, upper, state, file);
  return error;
}

// The first data track, where it starts in its file (each earlier track of the same file spans
// its frames at its own sector size), and that file opened.
int OpenCue(const Cue& cue, const Related& related, Owned& state, Source& inner, bool& found) {
  int chosen = 0;
  while (chosen < cue.count && cue.tracks[static_cast<std::size_t>(chosen)].audio) ++chosen;
  if (chosen == cue.count) return 0;
  const Track& track = cue.tracks[static_cast<std::size_t>(chosen)];
  if (track.stride == 0 || !track.has_start || track.file.empty() || related.open == nullptr) {
    return 0;
  }
  std::uint64_t first = 0;
  const Track* before = nullptr;
  for (int k = 0; k <= chosen; ++k) {
    const Track& each = cue.tracks[static_cast<std::size_t>(k)];
    if (each.file != track.file) continue;
    if (!each.has_start) return 0;
    const std::uint32_t size = each.audio || each.stride == 0 ? RawSector : each.stride;
    if (before == nullptr) {
      first = each.start * size;
    } else {
      const std::uint32_t last = before->audio || before->stride == 0 ? RawSector : before->stride;
      if (each.start < before->start) return 0;
      first += (each.start - before->start) * last;
    }
    before = &each;
  }
  // The track ends where the next one of its file starts.
  std::uint64_t end = ~std::uint64_t{0};
  for (int k = chosen + 1; k < cue.count; ++k) {
    const Track& next = cue.tracks[static_cast<std::size_t>(k)];
    if (next.file != track.file || !next.has_start || next.start < track.start) continue;
    end = first + (next.start - track.start) * track.stride;
    break;
  }
  Owned file_state = NoState();
  Source file;
  if (const int error = OpenNamed(related, track.file, file_state, file)) {
    return RelatedRefusal(error);
  }
  std::uint32_t data = track.data;
  if (track.stride == RawSector) {
    int mode = 0;
    if (const int error = RawMode(file, first, mode)) return error;
    if (mode == 0) return 0;
    data = mode == 1 ? Mode1Data : Mode2Data;
  }
  if (first >= file.size) return 0;
  if (const int error =
          Present(state, std::move(file_state), file, first, end, track.stride, data, inner)) {
    return error;
  }
  found = true;
  return 0;
}

int OpenSheet(const Source& image, LayerContext& context, Owned& state, Source& inner,
              bool& found) {
  // The first word is read alone, so that a large file that is no sheet costs one small read.
  if (image.size > MaxCueBytes || image.size < 4) return 0;
  std::array<char, 16> start{};
  const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(start.size(), image.size));
  if (const int error = ReadExact(image, 0, start.data(), head)) {
    return error == ReadPastEnd ? 0 : error;
  }
  std::string_view first(start.data(), head);
  if (first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
  while (!first.empty() && (first.front() == '\r' || first.front() == '\n')) first.remove_prefix(1);
  if (!Keyword(Word(first))) return 0;
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(image.size)]);
  if (text == nullptr) return NotEnoughMemory;
  const auto size = static_cast<std::size_t>(image.size);
  if (const int error = ReadExact(image, 0, text.get(), size)) {
    return error == ReadPastEnd ? 0 : error;
  }
  Cue cue;
  if (!ReadCue({text.get(), size}, cue)) return 0;
  return OpenCue(cue, context.related, state, inner, found);
}

int Open(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  found = false;
  int mode = 0;
  if (const int error = RawMode(image, 0, mode)) return error;
  if (mode != 0) {
    if (const int error = Present(state, NoState(), image, 0, image.size, RawSector,
                                  mode == 1 ? Mode1Data : Mode2Data, inner)) {
      return error;
    }
    found = true;
    return 0;
  }
  if (const int error = IsMode2Image(image, found); error != 0 || found) {
    if (error != 0) return error;
    return Present(state, NoState(), image, 0, image.size, Mode2Sector, Mode2OnlyData, inner);
  }
  return OpenSheet(image, context, state, inner, found);
}

}  // namespace

const Layer RawSectorsLayer = {Open};

}  // namespace platform::containers
