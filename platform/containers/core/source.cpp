/*
 * Routes reads, scattered reads and views of a Source to the functions behind it, and supplies
 * those functions for bytes in memory and for a window onto another source. A window adds its base
 * to the offset and passes the request to its parent, so nested windows add up their bases until a
 * source that is not a window answers. The free functions handle what a source may lack: spans
 * fall back to single reads, and a view to nullptr.
 */
#include "platform/containers/core/source.h"

#include <algorithm>

#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

int ReadMemory(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& memory = *static_cast<const MemoryState*>(state);
  got = 0;
  // Reading at or past the end is a success with no bytes; returning here also keeps the
  // subtraction below from wrapping.
  if (offset >= memory.size) return 0;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, memory.size - offset));
  std::memcpy(into, memory.bytes + offset, got);
  return 0;
}

int ReadWindow(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& window = *static_cast<const WindowState*>(state);
  got = 0;
  if (offset >= window.size) return 0;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, window.size - offset));
  // The parent may end before the window does, so `got` can still be less than `wanted`.
  return ReadAt(window.parent, window.base + offset, into, wanted, got);
}

const unsigned char* ViewMemory(void* state, std::uint64_t offset, std::size_t count) {
  const auto& memory = *static_cast<const MemoryState*>(state);
  // Compared by subtraction because offset + count could overflow. Unlike a read, a view is never
  // cut short: it is the whole range or nullptr.
  if (offset > memory.size || count > memory.size - offset) return nullptr;
  return memory.bytes + offset;
}

const unsigned char* ViewWindow(void* state, std::uint64_t offset, std::size_t count) {
  const auto& window = *static_cast<const WindowState*>(state);
  if (offset > window.size || count > window.size - offset) return nullptr;
  return ViewAt(window.parent, window.base + offset, count);
}

// The spans in turn, a ReadAt for each, as far as the source holds them.
int ReadEachSpan(const Source& source, std::uint64_t offset, const SourceSpan* spans,
                 std::size_t count, std::size_t& got) {
  got = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t read = 0;
    // `got` is also the distance covered: with spans of 4 and 8 bytes from offset 100, the second
    // is read at 104. On an error it counts only the spans before the failing one.
    if (const int error = ReadAt(source, offset + got, spans[k].into, spans[k].length, read)) {
      return error;
    }
    got += read;
    // Going on after a short span would leave a gap that `got` could not show.
    if (read < spans[k].length) break;
  }
  return 0;
}

int ReadMemorySpans(void* state, std::uint64_t offset, const SourceSpan* spans, std::size_t count,
                    std::size_t& got) {
  // Built without read_spans, so each span goes through ReadMemory and cannot come back here.
  const Source bytes{ReadMemory, state, static_cast<const MemoryState*>(state)->size};
  return ReadEachSpan(bytes, offset, spans, count, got);
}

int ReadWindowSpans(void* state, std::uint64_t offset, const SourceSpan* spans, std::size_t count,
                    std::size_t& got) {
  const auto& window = *static_cast<const WindowState*>(state);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += spans[k].length;
  // The parent knows nothing of the window's end and would read on past it. In a window of 100
  // bytes, spans of 8 and 8 from offset 90 take this branch and get 8 and 2.
  if (offset > window.size || total > window.size - offset) {
    // Cut at the window's end, as ReadAt cuts it.
    const Source cut{ReadWindow, state, window.size};
    return ReadEachSpan(cut, offset, spans, count, got);
  }
  return ReadSpans(window.parent, window.base + offset, spans, count, got);
}

}  // namespace

int ReadSpans(const Source& source, std::uint64_t offset, const SourceSpan* spans,
              std::size_t count, std::size_t& got) {
  got = 0;
  if (source.read_spans == nullptr) return ReadEachSpan(source, offset, spans, count, got);
  return source.read_spans(source.state, offset, spans, count, got);
}

int ReadAt(const Source& source, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  got = 0;
  if (count == 0) return 0;
  return source.read_at(source.state, offset, into, count, got);
}

int ReadExact(const Source& source, std::uint64_t offset, void* into, std::size_t count) {
  auto* bytes = static_cast<char*>(into);
  // A read may give fewer bytes than asked, so it is repeated for the rest. On failure `into` may
  // already be partly filled.
  while (count > 0) {
    std::size_t got = 0;
    if (const int error = ReadAt(source, offset, bytes, count, got)) return error;
    // Without this a source that has ended would keep the loop running forever.
    if (got == 0) return ReadPastEnd;
    bytes += got;
    offset += got;
    count -= got;
  }
  return 0;
}

const unsigned char* ViewAt(const Source& source, std::uint64_t offset, std::size_t count) {
  // Checked against the source's own size, which for a window is already cut to its parent.
  if (source.view == nullptr || offset > source.size || count > source.size - offset) {
    return nullptr;
  }
  return source.view(source.state, offset, count);
}

Source MemorySource(MemoryState& state) {
  // The size is copied here, so a later change to state.size does not reach the source's `size`.
  return {ReadMemory, &state, state.size, ReadMemorySpans, ViewMemory};
}

Source WindowSource(WindowState& state) {
  // A base past the parent's end gives an empty window instead of a wrapped size. With a parent of
  // 1000 bytes, base 900 and size 200 give 100.
  const std::uint64_t held =
      state.base >= state.parent.size ? 0 : std::min(state.size, state.parent.size - state.base);
  // Spans and views are offered only if the parent has them, so set state.parent before this call.
  return {ReadWindow, &state, held, state.parent.read_spans != nullptr ? ReadWindowSpans : nullptr,
          state.parent.view != nullptr ? ViewWindow : nullptr};
}

}  // namespace platform::containers
