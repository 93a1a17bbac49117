// Telling a FAT volume from any other bytes by its first sectors.
#pragma once

#include <cstdint>

#include "platform/containers/fat/fat.h"

namespace platform::containers {

// A plausible boot sector at `base` of `image`, for a volume within the `available` bytes from
// there: `found`, with `volume` filled. Answers 0, or the code of a read that failed.
int ReadBootSector(const Source& image, std::uint64_t base, std::uint64_t available,
                   FatVolume& volume, bool& found);

// A DOS 1.x floppy, which has no BPB: an image of exactly 160, 180, 320 or 360 KiB whose first
// FAT (sector 1) starts with that size's media byte.
int ReadDos1Floppy(const Source& image, std::uint64_t size, FatVolume& volume, bool& found);

}  // namespace platform::containers
