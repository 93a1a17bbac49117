// ARJ archives: a main header, then a chain of local headers, each followed by its member's
// stored data. Every basic header carries its own CRC-32, which must hold; extended headers
// are stepped over. A self-extracting archive is found by searching the program after its
// image, up to 1 MiB.
#include <zlib.h>

#include <array>
#include <string>

#include "platform/containers/archives/arj_records.h"
#include "platform/containers/archives/header_chain.h"
#include "platform/containers/archives/member_paths.h"
#include "platform/containers/archives/program_search.h"
#include "platform/containers/codecs/lzh/lzh_decode.h"
#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned char FirstUnixTimeVersion = 11;  // ARJ's own ports keep the host's time then
constexpr unsigned char LastUnixTimeVersion = 49;

constexpr std::size_t SearchStep = 65536;
constexpr std::size_t HeaderReach = ArjHeaderStart + ArjMaxBasicHeader + ArjCrcSize;

struct Header {
  std::array<unsigned char, ArjMaxBasicHeader + ArjCrcSize> basic{};
  std::size_t basic_size = 0;
  std::string name;        // as stored, up to its NUL
  std::uint64_t data = 0;  // the first byte after the extended headers
  std::uint64_t next = 0;  // the next header: after the stored data
};

bool BasicHeaderHolds(const unsigned char* basic, std::size_t size) {
  if (size < ArjFixedPart || size > ArjMaxBasicHeader) return false;
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, basic, static_cast<uInt>(size)));
  return crc == Le32(basic + size) && basic[ArjFirstHeaderSize] >= ArjFixedPart &&
         basic[ArjFirstHeaderSize] <= size;
}

// The header at `offset`; `valid` false at the chain's end marker, or where no whole and sound
// header (with its member's data) lies inside the archive.
int ReadHeader(const Source& archive, std::uint64_t offset, Header& header, bool& valid) {
  valid = false;
  const std::uint64_t size = archive.size;
  if (offset > size || size - offset < ArjHeaderStart) return 0;
  std::array<unsigned char, ArjHeaderStart> start{};
  if (const int error = ReadExact(archive, offset, start.data(), start.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  header.basic_size = Le16(start.data() + ArjBasicSizeAt);
  if (start[0] != ArjId0 || start[1] != ArjId1 || header.basic_size > ArjMaxBasicHeader) {
    return 0;
  }
  std::uint64_t at = offset + ArjHeaderStart;
  if (size - at < header.basic_size + ArjCrcSize) return 0;
  if (const int error =
          ReadExact(archive, at, header.basic.data(), header.basic_size + ArjCrcSize)) {
    return error == ReadPastEnd ? 0 : error;
  }
  if (!BasicHeaderHolds(header.basic.data(), header.basic_size)) return 0;
  at += header.basic_size + ArjCrcSize;
  const unsigned char* basic = header.basic.data();
  std::size_t end = basic[ArjFirstHeaderSize];
  while (end < header.basic_size && basic[end] != 0) ++end;
  header.name.assign(reinterpret_cast<const char*>(basic + basic[ArjFirstHeaderSize]),
                     end - basic[ArjFirstHeaderSize]);
  // Extended headers, each a size, its bytes and their CRC, until a size of 0.
  for (;;) {
    std::array<unsigned char, 2> extended{};
    if (size - at < extended.size()) return 0;
    if (const int error = ReadExact(archive, at, extended.data(), extended.size())) {
      return error == ReadPastEnd ? 0 : error;
    }
    at += extended.size();
    const std::size_t length = Le16(extended.data());
    if (length == 0) break;
    if (size - at < length + ArjCrcSize) return 0;
    at += length + ArjCrcSize;
  }
  header.data = at;
  const std::uint64_t stored =
      basic[ArjFileType] == ArjTypeMain ? 0 : Le32(basic + ArjCompressedSize);
  if (stored > size - at) return 0;
  header.next = at + stored;
  valid = true;
  return 0;
}

struct SearchBuffer {
  std::array<unsigned char, SearchStep + HeaderReach> bytes{};
};

// Whether a sound main header starts at `bytes`, all of whose `available` bytes are the file's.
bool MainHeaderAt(const unsigned char* bytes, std::size_t available) {
  if (available < ArjHeaderStart + ArjFixedPart + ArjCrcSize) return false;
  if (bytes[0] != ArjId0 || bytes[1] != ArjId1) return false;
  const std::size_t size = Le16(bytes + ArjBasicSizeAt);
  if (size > available - ArjHeaderStart - ArjCrcSize) return false;
  const unsigned char* basic = bytes + ArjHeaderStart;
  return BasicHeaderHolds(basic, size) && basic[ArjFileType] == ArjTypeMain;
}

int TryPlaces(void* /*context*/, std::uint64_t at, const unsigned char* bytes, std::size_t places,
              std::size_t available, std::uint64_t& place, bool& found) {
  for (std::size_t k = 0; k < places; ++k) {
    k = NextPlaceOf(bytes, k, places, ArjId0);
    if (k == places || !MainHeaderAt(bytes + k, available - k)) continue;
    place = at + k;
    found = true;
    return 0;
  }
  return 0;
}

// Where the main header starts: at 0, or in an MZ program (a self-extractor) the first place
// after its image, up to 1 MiB, that holds a sound one. Only a program is searched, so that an
// archive stored whole inside another container is never taken for that container.
int FindMainHeader(const Source& archive, std::uint64_t& base, bool& found) {
  found = false;
  // Most files are neither: their first bytes say so before a search buffer is had.
  std::array<unsigned char, MzHeaderBytes> start{};
  std::size_t started = 0;
  if (const int error =
          ReadAt(archive, 0, reinterpret_cast<char*>(start.data()), start.size(), started)) {
    return error;
  }
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  if (IsMzProgram(start.data(), started)) {
    from = MzImageEnd(start.data(), started, archive.size);
    to = ProgramSearchLimit;
  } else if (started >= 2 && start[0] == ArjId0 && start[1] == ArjId1) {
    to = 1;
  } else {
    return 0;
  }
  Owned owned = NoState();
  SearchBuffer* buffer = Make<SearchBuffer>(owned);
  if (buffer == nullptr) return NotEnoughMemory;
  return SearchPlaces(archive, from, to, buffer->bytes.data(), buffer->bytes.size(), HeaderReach,
                      TryPlaces, nullptr, base, found);
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  found = false;
  std::uint64_t base = 0;
  bool located = false;
  if (const int error = FindMainHeader(bytes, base, located)) return error;
  if (!located) return 0;
  Owned owned = NoState();
  ChainArchive* arj = Make<ChainArchive>(owned);
  if (arj == nullptr) return NotEnoughMemory;
  Owned header_owned = NoState();
  Header* header = Make<Header>(header_owned);
  if (header == nullptr) return NotEnoughMemory;
  bool valid = false;
  if (const int error = ReadHeader(bytes, base, *header, valid)) return error;
  if (!valid) return 0;
  arj->archive = bytes;
  arj->first_member = header->next;
  state = std::move(owned);
  found = true;
  return 0;
}

std::string PathText(const Header& header) {
  // Other hosts store the names in the DOS code page; a Unix host keeps its own bytes.
  if (header.basic[ArjHostOs] == ArjHostUnix) return header.name;
  return Cp437ToUtf8(header.name);
}

Entry MemberEntry(const Header& header, std::uint64_t offset) {
  const unsigned char* basic = header.basic.data();
  Entry entry;
  entry.size = Le32(basic + ArjOriginalSize);
  entry.stamp = Le32(basic + ArjStamp);
  const unsigned char version = basic[ArjArchiverVersion];
  if (basic[ArjHostOs] == ArjHostUnix && version >= FirstUnixTimeVersion &&
      version <= LastUnixTimeVersion) {
    entry.form = StampForm::UnixTime;
  }
  entry.place[0] = offset;
  return entry;
}

int Walk(const void* state, MemberVisitor visit, void* context) {
  const ChainArchive& arj = StateOf<ChainArchive>(state);
  ChainMember member;
  std::uint64_t end = 0;
  return WalkHeaderChain<Header>(
      arj.archive, arj.first_member, ReadHeader,
      [&](std::uint64_t offset, const Header& header) {
        const unsigned char type = header.basic[ArjFileType];
        if ((type != ArjTypeBinary && type != ArjTypeText && type != ArjTypeFolder) ||
            !NormalizeMemberPath(PathText(header), member.path)) {
          return true;
        }
        member.folder = type == ArjTypeFolder;
        member.entry = MemberEntry(header, offset);
        return visit(context, member);
      },
      end);
}

StartDecoder MethodDecoder(unsigned char method) {
  if (method >= 1 && method <= 3) return StartArjStatic;
  if (method == 4) return StartArjFastest;
  return nullptr;
}

int Open(void* state, const Entry& file, Content& content) {
  const ChainArchive& arj = StateOf<ChainArchive>(state);
  if (file.folder) return AccessDenied;
  Owned owned = NoState();
  Header* header = Make<Header>(owned);
  if (header == nullptr) return NotEnoughMemory;
  bool valid = false;
  if (const int error = ReadHeader(arj.archive, file.place[0], *header, valid)) return error;
  if (!valid) return FileNotFound;
  const unsigned char* basic = header->basic.data();
  if (basic[ArjFileType] == ArjTypeFolder) return AccessDenied;
  // Scrambled with a password, or split across volumes: not a whole member this file holds.
  if ((basic[ArjFlags] & (ArjFlagGarbled | ArjFlagVolume | ArjFlagExtFile)) != 0)
    return AccessDenied;
  const unsigned char method = basic[ArjMethod];
  if (method != 0 && MethodDecoder(method) == nullptr) return AccessDenied;
  const std::uint64_t stored = header->next - header->data;
  if (const int error = StoreWindow(arj.archive, header->data, stored, content)) return error;
  const Entry entry = MemberEntry(*header, file.place[0]);
  content.decode = method == 0 ? nullptr : MethodDecoder(method);
  content.variant = method;
  content.size = entry.size;
  content.stamp = entry.stamp;
  content.form = entry.form;
  return 0;
}

// The end of the chain of headers, and of the end marker (an empty basic header) there.
int Extent(const void* state, std::uint64_t& end) {
  const ChainArchive& arj = StateOf<ChainArchive>(state);
  if (const int error = ChainEnd<Header>(arj.archive, arj.first_member, ReadHeader, end)) {
    return error;
  }
  const std::uint64_t offset = end;
  std::array<unsigned char, ArjHeaderStart> marker{};
  if (arj.archive.size - offset < marker.size()) return 0;
  if (const int error = ReadExact(arj.archive, offset, marker.data(), marker.size())) return error;
  if (marker[0] == ArjId0 && marker[1] == ArjId1 && Le16(marker.data() + ArjBasicSizeAt) == 0) {
    end += marker.size();
  }
  return 0;
}

}  // namespace

const Kind ArjKind = {Mount, ChainRoot, FindInChain<Walk>, ListInChain<Walk>, Open, Extent};

}  // namespace platform::containers
