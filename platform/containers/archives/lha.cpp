// LHA archives: a chain of headers of levels 0 to 3, each followed by its member's stored data.
// Levels 0 and 1 check their base header with an 8-bit sum, levels 2 and 3 the whole header
// with the CRC-16 of an extended header where the writer gave one. A self-extracting archive is
// found by searching the program for a sound header: an MZ program after its image, up to
// 1 MiB; a .COM program in its first 64 KiB.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/containers/archives/header_chain.h"
#include "platform/containers/archives/lha_records.h"
#include "platform/containers/archives/member_paths.h"
#include "platform/containers/archives/program_search.h"
#include "platform/containers/codecs/lzh/lzh_decode.h"
#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t MaxHeader = 65536;
constexpr std::size_t ComSearchSpan = 65536;  // a .COM program's whole size
constexpr std::size_t SearchStep = 65536;

struct Header {
  std::array<unsigned char, MaxHeader> bytes{};
  unsigned level = 0;
  std::array<char, LhaMethodIdSize> method{};
  std::string name;
  std::string folder;  // from the folder extension, pieces joined by '/'
  std::uint32_t original = 0;
  std::uint32_t stamp = 0;
  std::uint64_t stored = 0;
  std::uint64_t data = 0;
  std::uint64_t next = 0;
};

// CRC-16 as ARC and LHA keep it (reflected, polynomial 0xA001, from 0), a byte at a time: the
// search of a self-extractor may check many candidate headers.
constexpr std::array<std::uint16_t, 256> Crc16Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

std::uint16_t Crc16(const unsigned char* bytes, std::size_t count) {
  std::uint32_t crc = 0;
  for (std::size_t k = 0; k < count; ++k) crc = (crc >> 8) ^ Crc16Table[(crc ^ bytes[k]) & 0xFFU];
  return static_cast<std::uint16_t>(crc);
}

// A piece of a path as stored: 0xFF stands for a separator. It ends at a NUL, as extractors
// take it: MorphOS LHA writes the member's comment after one.
std::string PathPiece(const unsigned char* bytes, std::size_t count) {
  std::string raw(reinterpret_cast<const char*>(bytes), count);
  raw.resize(std::min(raw.find('\0'), raw.size()));
  for (char& c : raw) {
    if (static_cast<unsigned char>(c) == LhaPathSeparator) c = '\\';
  }
  return Cp437ToUtf8(raw);
}

// One extended header's type and data; a CRC extension's place, for the level 2 and 3 check.
void TakeExtension(Header& header, const unsigned char* extension, std::size_t data_size,
                   std::size_t& crc_at, std::size_t offset) {
  const unsigned char* data = extension + 1;
  if (extension[0] == LhaExtensionCrc && data_size >= 2) crc_at = offset + 1;
  if (extension[0] == LhaExtensionName) header.name = PathPiece(data, data_size);
  if (extension[0] == LhaExtensionFolder) header.folder = PathPiece(data, data_size);
}

int ReadFailure(int error) { return error == ReadPastEnd ? 0 : error; }

// Levels 0 and 1: the base header and its sum; level 1's extended headers follow it, and its
// stored size counts them.
int ReadLowLevel(const Source& archive, std::uint64_t offset, Header& header, bool& valid) {
  unsigned char* bytes = header.bytes.data();
  const std::size_t base = bytes[LhaBaseSize] + LhaSizeAndChecksum;
  const std::size_t name_length = bytes[LhaNameLength];
  const std::size_t least = LhaName + name_length + 2 + (header.level == 1 ? 3 : 0);
  if (base < least || archive.size - offset < base) return 0;
  if (const int error = ReadExact(archive, offset, bytes, base)) return ReadFailure(error);
  unsigned sum = 0;
  for (std::size_t k = LhaSizeAndChecksum; k < base; ++k) sum += bytes[k];
  if ((sum & 0xFFU) != bytes[LhaBaseChecksum]) return 0;
  header.name = PathPiece(bytes + LhaName, name_length);
  std::uint64_t stored = Le32(bytes + LhaCompressedSize);
  std::uint64_t at = offset + base;
  if (header.level == 1) {
    std::size_t next = Le16(bytes + base - 2);
    std::size_t crc_at = 0;
    while (next != 0) {
      if (next < 3 || next > stored || archive.size - at < next) return 0;
      if (const int error = ReadExact(archive, at, bytes, next)) return ReadFailure(error);
      TakeExtension(header, bytes, next - 3, crc_at, 0);
      stored -= next;
      at += next;
      next = Le16(bytes + next - 2);
    }
  }
  header.stored = stored;
  header.data = at;
  valid = true;
  return 0;
}

// Levels 2 and 3: the whole header at once, its extended headers inside it, one of them the
// CRC-16 of all its bytes (taken with that field as zero), which must hold. Some writers give
// none (OS-9/68k LHA 2.01, Atari LHarc 3.13a), and extractors read their headers all the same.
int ReadHighLevel(const Source& archive, std::uint64_t offset, Header& header, bool& valid) {
  unsigned char* bytes = header.bytes.data();
  const bool two = header.level == 2;
  const std::size_t width = two ? 2 : 4;
  if (!two) {
    // Level 3 keeps its header's size past the bytes that tell the level.
    if (Le16(bytes + Lha3WordSize) != 4 || archive.size - offset < Lha3Fixed) return 0;
    if (const int error = ReadExact(archive, offset, bytes, Lha3Fixed)) return ReadFailure(error);
  }
  std::uint64_t total = two ? Le16(bytes + Lha2TotalSize) : Le32(bytes + Lha3TotalSize);
  // OS-9/68k LHA counts a level 2 header's bytes after the size field only.
  if (two && bytes[LhaOsId] == LhaOs9) total += sizeof(std::uint16_t);
  const std::size_t fixed = two ? Lha2Fixed : Lha3Fixed;
  if (total < fixed || total > MaxHeader || archive.size - offset < total) return 0;
  const auto size = static_cast<std::size_t>(total);
  if (const int error = ReadExact(archive, offset, bytes, size)) return ReadFailure(error);
  const std::size_t first = two ? Lha2FirstExtension : Lha3FirstExtension;
  std::uint64_t next = two ? Le16(bytes + first) : Le32(bytes + first);
  std::size_t at = fixed;
  std::size_t crc_at = 0;
  while (next != 0) {
    if (next < 1 + width || next > size - at) return 0;
    const auto length = static_cast<std::size_t>(next);
    TakeExtension(header, bytes + at, length - 1 - width, crc_at, at);
    const unsigned char* after = bytes + at + length - width;
    next = two ? Le16(after) : Le32(after);
    at += length;
  }
  if (crc_at != 0) {
    const std::uint16_t kept = Le16(bytes + crc_at);
    bytes[crc_at] = 0;
    bytes[crc_at + 1] = 0;
    if (Crc16(bytes, size) != kept) return 0;
  }
  header.stored = Le32(bytes + LhaCompressedSize);
  header.data = offset + size;
  valid = true;
  return 0;
}

// The header at `offset`; `valid` false at the chain's end (a zero byte), or where no whole and
// sound header (with its member's data) lies inside the archive.
int ReadHeader(const Source& archive, std::uint64_t offset, Header& header, bool& valid) {
  valid = false;
  if (offset > archive.size || archive.size - offset < LhaPrefix) return 0;
  unsigned char* bytes = header.bytes.data();
  if (const int error = ReadExact(archive, offset, bytes, LhaPrefix)) return ReadFailure(error);
  if (bytes[LhaMethodId] != '-' || bytes[LhaMethodId + 1] != 'l' || bytes[LhaMethodId + 4] != '-' ||
      bytes[LhaLevel] > 3) {
    return 0;
  }
  header.level = bytes[LhaLevel];
  std::copy(bytes + LhaMethodId, bytes + LhaMethodId + LhaMethodIdSize, header.method.begin());
  header.name.clear();
  header.folder.clear();
  // Kept apart: level 1's extended headers are read into the same buffer.
  header.original = Le32(bytes + LhaOriginalSize);
  header.stamp = Le32(bytes + LhaStamp);
  const int error = header.level <= 1 ? ReadLowLevel(archive, offset, header, valid)
                                      : ReadHighLevel(archive, offset, header, valid);
  if (error != 0 || !valid) {
    valid = false;
    return error;
  }
  if (header.stored > archive.size - header.data) valid = false;
  header.next = header.data + header.stored;
  return 0;
}

struct SearchBuffer {
  std::array<unsigned char, SearchStep + MaxHeader> bytes{};
};

// A .COM program: LHarc's small self-extractors are ones, and start with a jump.
bool StartsAsComProgram(const unsigned char* bytes, std::size_t got) {
  constexpr unsigned char NearJump = 0xE9;
  constexpr unsigned char ShortJump = 0xEB;
  return got >= 1 && (bytes[0] == NearJump || bytes[0] == ShortJump);
}

// Whether the LhaPrefix bytes at `bytes` may start a header: a method id of the "-l??-" form
// and a level this reader knows.
bool MayStartHeader(const unsigned char* bytes) {
  return bytes[LhaMethodId] == '-' && bytes[LhaMethodId + 4] == '-' &&
         bytes[LhaMethodId + 1] == 'l' && bytes[LhaLevel] <= 3;
}

// Where the first header may start: [from, to). Only a program is searched, so that an archive
// stored whole inside another container is never taken for that container; an MZ program
// from the end of its image (LHA's self-extractors for DOS, Windows and OS/2 are ones), a .COM
// program anywhere in it.
struct Places {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

Places PlacesOfFirstHeader(const unsigned char* start, std::size_t got, std::uint64_t size) {
  if (IsMzProgram(start, got)) return {MzImageEnd(start, got, size), ProgramSearchLimit};
  if (StartsAsComProgram(start, got)) return {0, ComSearchSpan};
  // Most files are neither an archive nor a program: their first bytes say so before a header
  // and a search buffer are had.
  if (got == LhaPrefix && MayStartHeader(start)) return {0, 1};
  return {};
}

struct Search {
  Source archive;
  Header* header = nullptr;
  MemoryState memory;
};

// Every place of a window is tried on the bytes read once, and only one that holds there is
// read again, its data reaching past them.
int TryPlaces(void* context, std::uint64_t at, const unsigned char* bytes, std::size_t places,
              std::size_t available, std::uint64_t& place, bool& found) {
  auto& search = *static_cast<Search*>(context);
  search.memory = {bytes, available};
  Source held = MemorySource(search.memory);
  held.size = search.archive.size - at;
  const std::size_t end = std::min(places, available < LhaPrefix ? 0 : available - LhaPrefix + 1);
  for (std::size_t k = 0; k < end; ++k) {
    k = NextPlaceOf(bytes + LhaMethodId, k, end, '-');  // the method id's first byte
    if (k == end || !MayStartHeader(bytes + k)) continue;
    bool valid = false;
    if (ReadHeader(held, k, *search.header, valid) != 0 || !valid) continue;
    if (const int error = ReadHeader(search.archive, at + k, *search.header, valid)) return error;
    if (!valid) continue;
    place = at + k;
    found = true;
    return 0;
  }
  return 0;
}

// Where the first header starts: the first of `places` where a sound header lies whose data
// the archive holds.
int FindFirstHeader(const Source& archive, Places places, Header& header, std::uint64_t& first,
                    bool& found) {
  found = false;
  if (places.from == 0 && places.to == 1) {
    if (const int error = ReadHeader(archive, 0, header, found)) return error;
    first = 0;
    return 0;
  }
  Owned owned = NoState();
  SearchBuffer* buffer = Make<SearchBuffer>(owned);
  if (buffer == nullptr) return NotEnoughMemory;
  Search search{archive, &header, {}};
  return SearchPlaces(archive, places.from, places.to, buffer->bytes.data(), buffer->bytes.size(),
                      MaxHeader, TryPlaces, &search, first, found);
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  found = false;
  std::array<unsigned char, LhaPrefix> start{};
  std::size_t got = 0;
  if (const int error =
          ReadAt(bytes, 0, reinterpret_cast<char*>(start.data()), start.size(), got)) {
    return error;
  }
  const Places places = PlacesOfFirstHeader(start.data(), got, bytes.size);
  if (places.from >= places.to) return 0;
  Owned header_owned = NoState();
  Header* header = Make<Header>(header_owned);
  if (header == nullptr) return NotEnoughMemory;
  std::uint64_t first = 0;
  bool located = false;
  if (const int error = FindFirstHeader(bytes, places, *header, first, located)) return error;
  if (!located) return 0;
  Owned owned = NoState();
  ChainArchive* lha = Make<ChainArchive>(owned);
  if (lha == nullptr) return NotEnoughMemory;
  lha->archive = bytes;
  lha->first_member = first;
  state = std::move(owned);
  found = true;
  return 0;
}

bool IsMethod(const Header& header, std::string_view id) {
  return std::string_view(header.method.data(), header.method.size()) == id;
}

Entry MemberEntry(const Header& header, std::uint64_t offset) {
  Entry entry;
  entry.size = header.original;
  entry.stamp = header.stamp;
  // Levels 0 and 1 keep the DOS date and time; 2 and 3 the seconds since 1970.
  entry.form = header.level <= 1 ? StampForm::Dos : StampForm::UnixTime;
  entry.place[0] = offset;
  return entry;
}

int Walk(const void* state, MemberVisitor visit, void* context) {
  const ChainArchive& lha = StateOf<ChainArchive>(state);
  ChainMember member;
  std::uint64_t end = 0;
  return WalkHeaderChain<Header>(
      lha.archive, lha.first_member, ReadHeader,
      [&](std::uint64_t offset, const Header& header) {
        const std::string text =
            header.folder.empty() ? header.name : header.folder + '\\' + header.name;
        if (!NormalizeMemberPath(text, member.path)) return true;
        member.folder = IsMethod(header, "-lhd-");
        member.entry = MemberEntry(header, offset);
        return visit(context, member);
      },
      end);
}

struct LhaMethod {
  std::string_view id;
  StartDecoder start = nullptr;  // none: stored
  std::uint32_t variant = 0;
};

constexpr std::array<LhaMethod, 9> Methods = {{
    {"-lh0-", nullptr, 0},
    {"-lz4-", nullptr, 0},
    {"-lh1-", StartLh1, 0},
    {"-lh4-", StartLhaStatic, 12},
    {"-lh5-", StartLhaStatic, 13},
    {"-lh6-", StartLhaStatic, 15},
    {"-lh7-", StartLhaStatic, 16},
    {"-lzs-", StartLarc, 0},
    {"-lz5-", StartLarc, 1},
}};

int Open(void* state, const Entry& file, Content& content) {
  const ChainArchive& lha = StateOf<ChainArchive>(state);
  if (file.folder) return AccessDenied;
  Owned owned = NoState();
  Header* header = Make<Header>(owned);
  if (header == nullptr) return NotEnoughMemory;
  bool valid = false;
  if (const int error = ReadHeader(lha.archive, file.place[0], *header, valid)) return error;
  if (!valid) return FileNotFound;
  const LhaMethod* method = nullptr;
  for (const LhaMethod& known : Methods) {
    if (IsMethod(*header, known.id)) method = &known;
  }
  if (method == nullptr) return AccessDenied;  // a folder, or a method this build lacks
  if (const int error = StoreWindow(lha.archive, header->data, header->stored, content)) {
    return error;
  }
  const Entry entry = MemberEntry(*header, file.place[0]);
  content.decode = method->start;
  content.variant = method->variant;
  content.size = entry.size;
  content.stamp = entry.stamp;
  content.form = entry.form;
  return 0;
}

// The end of the chain of headers, and of the 0 byte that ends it.
int Extent(const void* state, std::uint64_t& end) {
  const ChainArchive& lha = StateOf<ChainArchive>(state);
  if (const int error = ChainEnd<Header>(lha.archive, lha.first_member, ReadHeader, end)) {
    return error;
  }
  const std::uint64_t offset = end;
  unsigned char marker = 0xFF;
  if (offset >= lha.archive.size) return 0;
  if (const int error = ReadExact(lha.archive, offset, &marker, 1)) return error;
  if (marker == 0) ++end;
  return 0;
}

}  // namespace

const Kind LhaKind = {Mount, ChainRoot, FindInChain<Walk>, ListInChain<Walk>, Open, Extent};

}  // namespace platform::containers
