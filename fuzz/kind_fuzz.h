// One kind on any bytes, driven directly: mounted, its folders listed to a small depth, every
// name listed found again as the listing said, and every file opened and decoded to its end
// twice. Everything stays in bounds and ends; a file never gives more than its size, the same
// bytes both times, and a corrupt stream stays corrupt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/platform.h"

namespace kind_fuzz {

namespace containers = platform::containers;

inline void Require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::size_t MaxEntries = 24;
constexpr std::size_t MaxFileBytes = 1 << 18;
constexpr std::size_t Block = 4093;  // odd, so reads end inside matches
constexpr int MaxDepth = 3;

inline bool Collect(void* context, const containers::Entry& entry) {
  auto& listed = *static_cast<std::vector<containers::Entry>*>(context);
  listed.push_back(entry);
  return listed.size() < MaxEntries;
}

// The file front to back, up to its end, a failure or MaxFileBytes; the answer that ended it.
inline int ReadFile(const containers::Kind& kind, void* state, const containers::Entry& file,
                    std::string& content) {
  content.clear();
  containers::Content opened;
  if (const int error = kind.open(state, file, opened)) return error;
  Require(opened.size == file.size);
  containers::Decoder decoder;
  if (opened.decode != nullptr) {
    if (const int error = opened.decode(opened.stored, opened.size, opened.variant, decoder)) {
      return error;
    }
  }
  std::vector<char> buffer(Block);
  while (content.size() < MaxFileBytes && content.size() < opened.size) {
    std::size_t got = 0;
    // A decoder is asked for a whole block, which it must cut at the size itself.
    const int error =
        opened.decode != nullptr
            ? containers::ReadDecoded(decoder, buffer.data(), Block, got)
            : containers::ReadAt(opened.stored, content.size(), buffer.data(),
                                 std::min<std::size_t>(Block, opened.size - content.size()), got);
    Require(got <= Block);
    if (error != 0) {
      Require(got == 0);
      if (error == platform::DataError && opened.decode != nullptr) {
        Require(containers::ReadDecoded(decoder, buffer.data(), Block, got) == error);
      }
      return error;
    }
    content.append(buffer.data(), got);
    if (got == 0) return platform::ReadPastEnd;
  }
  Require(content.size() <= opened.size);
  return 0;
}

inline void Walk(const containers::Kind& kind, void* state, const containers::Entry& folder,
                 int depth) {
  if (depth > MaxDepth) return;
  std::vector<containers::Entry> listed;
  if (kind.list(state, folder, Collect, &listed) != 0) return;
  for (const containers::Entry& entry : listed) {
    containers::Entry found;
    Require(kind.find(state, folder, entry.name, found) == 0);
    Require(found.folder == entry.folder && found.place == entry.place);
    if (entry.folder) {
      Walk(kind, state, entry, depth + 1);
      continue;
    }
    std::string first;
    const int first_answer = ReadFile(kind, state, entry, first);
    std::string second;
    const int second_answer = ReadFile(kind, state, entry, second);
    Require(first_answer == second_answer && first == second);
  }
}

inline void Run(const containers::Kind& kind, const std::uint8_t* data, std::size_t size) {
  containers::MemoryState memory{data, size};
  const containers::Source bytes = containers::MemorySource(memory);
  containers::Owned state = containers::NoState();
  bool found = false;
  if (kind.mount(bytes, state, found) != 0 || !found) return;
  // Where the archive ends lies within its bytes: a chain that went past them, or round, would
  // not end here.
  if (kind.extent != nullptr) {
    std::uint64_t end = 0;
    Require(kind.extent(state.get(), end) == 0 && end <= size);
  }
  Walk(kind, state.get(), kind.root(state.get()), 0);
}

}  // namespace kind_fuzz
