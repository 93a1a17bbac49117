#include "platform/containers/core/source.h"

#include <algorithm>

#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

int ReadMemory(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& memory = *static_cast<const MemoryState*>(state);
  got = 0;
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
  return ReadAt(window.parent, window.base + offset, into, wanted, got);
}

}  // namespace

int ReadAt(const Source& source, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got) {
  got = 0;
  if (count == 0) return 0;
  return source.read_at(source.state, offset, into, count, got);
}

int ReadExact(const Source& source, std::uint64_t offset, void* into, std::size_t count) {
  auto* bytes = static_cast<char*>(into);
  while (count > 0) {
    std::size_t got = 0;
    if (const int error = ReadAt(source, offset, bytes, count, got)) return error;
    if (got == 0) return ReadPastEnd;
    bytes += got;
    offset += got;
    count -= got;
  }
  return 0;
}

Source MemorySource(MemoryState& state) { return {ReadMemory, &state, state.size}; }

Source WindowSource(WindowState& state) {
  const std::uint64_t held =
      state.base >= state.parent.size ? 0 : std::min(state.size, state.parent.size - state.base);
  return {ReadWindow, &state, held};
}

}  // namespace platform::containers
