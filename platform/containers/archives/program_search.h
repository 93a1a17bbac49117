// Self-extracting archives: a program with an archive appended to it. Where such an archive may
// start, and one pass over those places that reads each byte of the file once. ARJ and LHA
// share them, so that both search a program alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/containers/core/source.h"

namespace platform::containers {

// The first bytes of a file that tell a DOS program and where its image ends.
inline constexpr std::size_t MzHeaderBytes = 6;

// Past this offset no archive of a self-extractor is looked for.
inline constexpr std::uint64_t ProgramSearchLimit = std::uint64_t{1} << 20;

// An MZ (or ZM) executable: DOS programs, and the Windows and OS/2 ones behind a DOS stub.
bool IsMzProgram(const unsigned char* bytes, std::size_t got);

// Where the image of an MZ program ends as its header counts it (pages of 512 bytes, the last
// one partly used): its appended archive starts there or later. 0 where the header counts no
// image that fits in a file of `size` bytes, as a stub with no real header does.
std::uint64_t MzImageEnd(const unsigned char* bytes, std::size_t got, std::uint64_t size);

// The first k in [from, end) where bytes[k] is `value`, else `end`: most of a program's bytes
// are passed over at memchr's pace.
std::size_t NextPlaceOf(const unsigned char* bytes, std::size_t from, std::size_t end,
                        unsigned char value);

// One window of the pass: the places [at, at + places) in order, with `available` bytes of
// the file from `at` in `bytes` (at least `places` + the reach asked for, where the file holds
// that many). Sets `found` and `place` to stop the pass there; answers 0 or a read's code.
using PlacesTry = int (*)(void* context, std::uint64_t at, const unsigned char* bytes,
                          std::size_t places, std::size_t available, std::uint64_t& place,
                          bool& found);

// Tries the places [from, to) of `file` through `try_places`, window by window in `buffer`
// (`size` bytes), each window's places having `reach` bytes after them in it. `size` must
// exceed `reach`. Stops at the first place found.
int SearchPlaces(const Source& file, std::uint64_t from, std::uint64_t to, unsigned char* buffer,
                 std::size_t size, std::size_t reach, PlacesTry try_places, void* context,
                 std::uint64_t& place, bool& found);

}  // namespace platform::containers
