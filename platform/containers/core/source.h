// Bytes that can be read at any offset: the host file a container lives in, a stretch of it (a
// partition, the disk of a VHD, a stored ZIP member), a file inside a FAT volume, a member
// inflated in memory. Every container reads its own structures, and every member its content,
// through this one shape, so a container inside a container is read as one on the host is.
//
// Containers are hostile input: every field read from one is little-endian and is taken from a
// buffer whose length was checked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::containers {

// Room for part of a scattered read.
struct SourceSpan {
  char* into = nullptr;
  std::size_t length = 0;
};

struct Source {
  // Reads up to `count` bytes at `offset` into `into`. `got` falls short of `count` only where
  // the bytes end (the source's end, or a FAT chain that breaks). Answers 0 or the DOS code of
  // the failure.
  // A source may keep state that its reads change (a cursor, a cache, a decoder), so `state`
  // is not const; a source is read by one caller at a time.
  using ReadAtFunction = int (*)(void* state, std::uint64_t offset, char* into, std::size_t count,
                                 std::size_t& got);
  ReadAtFunction read_at = nullptr;
  void* state = nullptr;
  std::uint64_t size = 0;
  // Where the source can: reads the bytes from `offset` on into the spans in turn, in one
  // request, as ReadAt reads their total length. Lets a reader place bytes that lie side by
  // side in the source straight where they belong, apart, with no copy between.
  using ReadSpansFunction = int (*)(void* state, std::uint64_t offset, const SourceSpan* spans,
                                    std::size_t count, std::size_t& got);
  ReadSpansFunction read_spans = nullptr;
  // Where the source holds its bytes in memory: the `count` bytes at `offset` as they lie there,
  // or nullptr where they are not held so. Lets a reader look at bytes already in memory (a
  // member inflated whole, a host file its caller has just read) with no copy. The bytes shown
  // are the ones a read would give, and stay only while the caller's look lasts: not after the
  // source's next read, nor once its owner lets them go.
  using ViewFunction = const unsigned char* (*)(void* state, std::uint64_t offset,
                                                std::size_t count);
  ViewFunction view = nullptr;
};

int ReadAt(const Source& source, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got);
// The bytes from `offset` on into the spans in turn; `got` their number, short only where the
// source ends. One request where the source reads spans, otherwise a ReadAt for each span.
int ReadSpans(const Source& source, std::uint64_t offset, const SourceSpan* spans,
              std::size_t count, std::size_t& got);
// Exactly `count` bytes at `offset`: 0, ReadPastEnd when the source holds fewer, or the code of
// the failure.
int ReadExact(const Source& source, std::uint64_t offset, void* into, std::size_t count);
// The `count` bytes at `offset` where the source holds them in memory, or nullptr: then read
// them.
const unsigned char* ViewAt(const Source& source, std::uint64_t offset, std::size_t count);

// Bytes in memory; the state, and the bytes, must outlive the source.
struct MemoryState {
  const unsigned char* bytes = nullptr;
  std::uint64_t size = 0;
};
Source MemorySource(MemoryState& state);

// `size` bytes of `parent` from `base`, cut to what the parent holds; the state must outlive
// the source.
struct WindowState {
  Source parent;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};
Source WindowSource(WindowState& state);

inline std::uint16_t Le16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t Le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(Le16(at)) | static_cast<std::uint32_t>(Le16(at + 2)) << 16;
}
inline std::uint64_t Le64(const unsigned char* at) {
  return static_cast<std::uint64_t>(Le32(at)) | static_cast<std::uint64_t>(Le32(at + 4)) << 32;
}

}  // namespace platform::containers
