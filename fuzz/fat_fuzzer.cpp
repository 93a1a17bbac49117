// The FAT and partition reader on any bytes taken for an image: mounting it, walking the root
// and its first subfolder and reading every file found stay within their buffers and end. Each
// file read at scattered offsets gives what reading it front to back gave, and every name
// listed is found again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/fat.h"

namespace {

namespace fat = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

// Enough to reach every structure of a small image, few enough to keep each run short.
constexpr std::size_t MaxEntries = 32;
constexpr std::size_t MaxFileBytes = 1 << 18;
constexpr std::size_t Block = 4096;

struct Listed {
  std::string name;
  fat::FatEntry entry;
};

bool Collect(void* context, std::string_view short_name, std::string_view long_name,
             const fat::FatEntry& entry) {
  auto& listed = *static_cast<std::vector<Listed>*>(context);
  listed.push_back({std::string(long_name.empty() ? short_name : long_name), entry});
  return listed.size() < MaxEntries;
}

// Front to back, in blocks, up to the first short read or MaxFileBytes.
std::string ReadForward(const fat::FatVolume& volume, const fat::FatEntry& entry) {
  fat::FatFileState state;
  state.volume = &volume;
  state.entry = entry;
  const fat::Source source = fat::FatFileSource(state);
  std::string content;
  std::vector<char> buffer(Block);
  while (content.size() < MaxFileBytes) {
    std::size_t got = 0;
    if (fat::ReadAt(source, content.size(), buffer.data(), Block, got) != 0) break;
    Require(got <= Block);
    content.append(buffer.data(), got);
    if (got < Block) break;
  }
  return content;
}

// Back to front, in odd-sized pieces that fall across cluster ends: each must give the bytes
// the forward read gave, and as many.
void CheckBackward(const fat::FatVolume& volume, const fat::FatEntry& entry,
                   const std::string& forward) {
  fat::FatFileState state;
  state.volume = &volume;
  state.entry = entry;
  const fat::Source source = fat::FatFileSource(state);
  constexpr std::size_t Piece = 1000;
  std::vector<char> buffer(Piece);
  for (std::size_t end = forward.size(); end > 0;) {
    const std::size_t start = end > Piece ? end - Piece : 0;
    std::size_t got = 0;
    if (fat::ReadAt(source, start, buffer.data(), Piece, got) != 0) return;
    Require(got == std::min(Piece, forward.size() - start));
    Require(std::string_view(buffer.data(), got) == std::string_view(forward).substr(start, got));
    end = start;
  }
}

void Walk(const fat::FatVolume& volume, const fat::FatEntry& folder, int depth) {
  std::vector<Listed> listed;
  if (fat::ListFatFolder(volume, folder, Collect, &listed) != 0) return;
  bool entered = false;
  for (const Listed& item : listed) {
    fat::FatEntry found;
    Require(fat::FindInFatFolder(volume, folder, item.name, found) == 0);
    if (item.entry.folder) {
      if (depth == 0 && !entered) Walk(volume, item.entry, depth + 1);
      entered = true;
      continue;
    }
    const std::string forward = ReadForward(volume, item.entry);
    Require(forward.size() <= item.entry.size);
    CheckBackward(volume, item.entry, forward);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fat::MemoryState memory{data, size};
  const fat::Source image = fat::MemorySource(memory);
  for (const std::string_view start : {std::string_view(""), std::string_view("D:/A/B")}) {
    std::string_view path = start;
    fat::FatVolume volume;
    if (!fat::MountFat(image, path, volume)) continue;
    Require(path == start || path == "A/B");
    Require(volume.base + volume.length <= size);
    Walk(volume, fat::FatRoot(volume), 0);
  }
  return 0;
}
