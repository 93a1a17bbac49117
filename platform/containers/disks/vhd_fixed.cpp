// A fixed-size VHD as a layer: the disk, then a 512-byte footer. The footer counts only with
// its checksum right and a disk size that fits before it, so that a raw image whose last sector
// happens to begin with "conectix" is still read as the raw image it is.
#include <array>
#include <cstring>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t FooterSize = 512;
// The footer's fields, big-endian.
constexpr std::size_t FooterCookie = 0;
constexpr std::size_t FooterCurrentSize = 48;
constexpr std::size_t FooterDiskType = 60;
constexpr std::size_t FooterChecksum = 64;
constexpr std::uint32_t FixedDisk = 2;

// The one's complement of the sum of the footer's bytes, its checksum field left out.
bool ChecksumRight(const std::array<unsigned char, FooterSize>& footer) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < footer.size(); ++k) {
    if (k < FooterChecksum || k >= FooterChecksum + 4) sum += footer[k];
  }
  return ~sum == Be32(footer.data() + FooterChecksum);
}

struct FixedVhd {
  WindowState disk;
};

int Open(const Source& image, LayerContext&, Owned& state, Source& inner, bool& found) {
  found = false;
  std::array<unsigned char, FooterSize> footer{};
  if (image.size < 2 * FooterSize) return 0;
  if (const int error = ReadExact(image, image.size - FooterSize, footer.data(), footer.size())) {
    return error == ReadPastEnd ? 0 : error;
  }
  const std::uint64_t disk_size = image.size - FooterSize;
  if (std::memcmp(footer.data() + FooterCookie, "conectix", 8) != 0 || !ChecksumRight(footer) ||
      Be32(footer.data() + FooterDiskType) != FixedDisk ||
      Be64(footer.data() + FooterCurrentSize) > disk_size) {
    return 0;
  }
  auto* held = Make<FixedVhd>(state);
  if (held == nullptr) return NotEnoughMemory;
  held->disk = {image, 0, disk_size};
  inner = WindowSource(held->disk);
  found = true;
  return 0;
}

}  // namespace

const Layer FixedVhdLayer = {Open};

}  // namespace platform::containers
