// The files of a chain of images: a child and its parents, an image and its backing files. The
// image comes first; each file's disk reads what it does not hold from the next one's. A chain
// holds at most MaxChainFiles files, and each level is had only when a file is there for it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include "platform/containers/disks/blocks.h"
#include "platform/dos_codes.h"

namespace platform::containers {

template <typename Level>
struct Chain {
  std::array<std::unique_ptr<Level>, MaxChainFiles> levels;
  int count = 0;  // the levels open, from the image's on
};

template <typename Level>
Level& LevelOf(const Chain<Level>& chain, int k) {
  return *chain.levels[static_cast<std::size_t>(k)];
}

// Whether the chain holds as many files as are read: one more makes it ChainTooLong.
template <typename Level>
bool ChainFull(const Chain<Level>& chain) {
  return chain.count >= MaxChainFiles;
}

// Room for the level after the last one open, which counts once `KeepLevel` says it opened;
// NotEnoughMemory when the room cannot be had.
template <typename Level>
int MakeNextLevel(Chain<Level>& chain, Level*& level) {
  auto& slot = chain.levels[static_cast<std::size_t>(chain.count)];
  slot.reset(new (std::nothrow) Level);
  if (slot == nullptr) return NotEnoughMemory;
  level = slot.get();
  return 0;
}

template <typename Level>
void KeepLevel(Chain<Level>& chain) {
  ++chain.count;
}

// Stacks the disks of a chain whose levels present a BlockDisk `disk`: each reads through to the
// next one's, the last one's to `bottom`. Answers the image's disk.
template <typename Level>
Source StackDisks(Chain<Level>& chain, const Source& bottom) {
  LevelOf(chain, chain.count - 1).disk.below = bottom;
  for (int k = chain.count - 1; k > 0; --k) {
    LevelOf(chain, k - 1).disk.below = BlockDiskSource(LevelOf(chain, k).disk);
  }
  return BlockDiskSource(LevelOf(chain, 0).disk);
}

}  // namespace platform::containers
