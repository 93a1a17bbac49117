// The image of an MZ program, and the pass over a self-extractor's places.
#include "platform/containers/archives/program_search.h"

#include <algorithm>
#include <cstring>

namespace platform::containers {

namespace {

constexpr std::size_t MzLastPageBytes = 2;  // 2: bytes used of the last page, 0 for all
constexpr std::size_t MzPages = 4;          // 2: pages of the image, the last one counted
constexpr std::uint32_t MzPage = 512;

}  // namespace

bool IsMzProgram(const unsigned char* bytes, std::size_t got) {
  return got >= 2 && ((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'Z' && bytes[1] == 'M'));
}

std::uint64_t MzImageEnd(const unsigned char* bytes, std::size_t got, std::uint64_t size) {
  if (got < MzHeaderBytes || !IsMzProgram(bytes, got)) return 0;
  const std::uint32_t last = Le16(bytes + MzLastPageBytes);
  const std::uint32_t pages = Le16(bytes + MzPages);
  if (pages == 0 || last >= MzPage) return 0;
  const std::uint64_t end = std::uint64_t{pages} * MzPage - (last == 0 ? 0 : MzPage - last);
  return end <= size ? end : 0;
}

std::size_t NextPlaceOf(const unsigned char* bytes, std::size_t from, std::size_t end,
                        unsigned char value) {
  if (from >= end) return end;
  const void* next = std::memchr(bytes + from, value, end - from);
  return next == nullptr
             ? end
             : static_cast<std::size_t>(static_cast<const unsigned char*>(next) - bytes);
}

int SearchPlaces(const Source& file, std::uint64_t from, std::uint64_t to, unsigned char* buffer,
                 std::size_t size, std::size_t reach, PlacesTry try_places, void* context,
                 std::uint64_t& place, bool& found) {
  found = false;
  to = std::min(to, file.size);
  const std::size_t step = size - reach;
  std::size_t held = 0;  // bytes of the file from `at` already in the buffer
  for (std::uint64_t at = from; at < to;) {
    // What this window's places reach, of what the file holds.
    const std::uint64_t next = at + held;
    const std::uint64_t reached = std::min<std::uint64_t>(step, to - at) + reach;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
        {reached > held ? reached - held : 0, next < file.size ? file.size - next : 0}));
    std::size_t got = 0;
    if (const int error = ReadAt(file, next, reinterpret_cast<char*>(buffer + held), wanted, got)) {
      return error;
    }
    const std::size_t available = held + got;
    // Each window tries at least one place, and the file's end (or a read that falls short
    // there) ends the pass.
    if (available == 0) return 0;
    const auto places = static_cast<std::size_t>(
        std::min<std::uint64_t>({step, to - at, std::uint64_t{available}}));
    if (const int error = try_places(context, at, buffer, places, available, place, found);
        error != 0 || found) {
      return error;
    }
    held = available - places;
    std::memmove(buffer, buffer + places, held);
    at += places;
  }
  return 0;
}

}  // namespace platform::containers
