// VirtualBox disk images (VDI, header version 1.1): a block map from the header's offset, one
// entry a block, each the block's place among the data blocks or a mark that it was never
// written or reads as zeros. Normal (dynamic) and fixed images are read; undo and differencing
// images name a parent by id alone, which no file name leads to.
#include <algorithm>
#include <array>

#include "platform/containers/core/format.h"
#include "platform/containers/disks/blocks.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t HeaderSize = 400;
constexpr std::size_t Vdi_Signature = 64;
constexpr std::size_t Vdi_Version = 68;
constexpr std::size_t Vdi_HeaderSize = 72;  // the header's size, counted from this field on
constexpr std::size_t Vdi_ImageType = 76;
constexpr std::size_t Vdi_BlocksOffset = 340;
constexpr std::size_t Vdi_DataOffset = 344;
constexpr std::size_t Vdi_SectorSize = 360;
constexpr std::size_t Vdi_DiskSize = 368;
constexpr std::size_t Vdi_BlockSize = 376;
constexpr std::size_t Vdi_BlockExtra = 380;
constexpr std::size_t Vdi_Blocks = 384;

constexpr std::uint32_t Signature = 0xBEDA107F;
constexpr std::uint32_t Version1_1 = 0x00010001;
constexpr std::uint32_t NormalImage = 1;
constexpr std::uint32_t FixedImage = 2;
constexpr std::uint32_t BlockFree = 0xFFFFFFFF;
constexpr std::uint32_t BlockZero = 0xFFFFFFFE;
// VirtualBox makes 1 MiB blocks; a larger one, up to this, is read too.
constexpr std::uint32_t MaxBlockSize = 256U << 20;
constexpr std::uint32_t MaxBlockExtra = 1U << 20;

struct Vdi {
  BlockDisk disk;
  std::unique_ptr<std::uint32_t[]> map;
  std::uint64_t blocks = 0;
  std::uint64_t block_size = 0;
  std::uint64_t block_span = 0;   // a block and the extra data before it
  std::uint64_t data_offset = 0;  // of the first block's extra data
  std::uint64_t block_extra = 0;
};

int Locate(const void* format, std::uint64_t offset, std::uint64_t left, Stretch& stretch) {
  const auto& vdi = *static_cast<const Vdi*>(format);
  const std::uint64_t index = offset / vdi.block_size;
  const std::uint64_t within = offset % vdi.block_size;
  const std::uint64_t length = std::min(left, vdi.block_size - within);
  const std::uint32_t entry = index < vdi.blocks ? vdi.map[index] : BlockFree;
  if (entry == BlockFree || entry == BlockZero) {
    stretch = {Lies::Zeros, 0, length};
    return 0;
  }
  // At most 2^32 blocks of at most 2^28 + 2^20 bytes, after a 32-bit offset: no overflow.
  stretch = {Lies::InFile, vdi.data_offset + entry * vdi.block_span + vdi.block_extra + within,
             length};
  return 0;
}

// The header's fields, or false when they are not a 1.1 header of a normal or fixed image
// whose map the file can hold.
bool ReadHeader(const unsigned char* header, std::uint64_t file_size, Vdi& vdi,
                std::uint64_t& map_offset) {
  if (Le32(header + Vdi_Signature) != Signature || Le32(header + Vdi_Version) != Version1_1 ||
      Le32(header + Vdi_HeaderSize) < Vdi_Blocks + 4 - Vdi_HeaderSize ||
      Le32(header + Vdi_SectorSize) != 512) {
    return false;
  }
  const std::uint32_t type = Le32(header + Vdi_ImageType);
  const std::uint32_t block_size = Le32(header + Vdi_BlockSize);
  const std::uint32_t extra = Le32(header + Vdi_BlockExtra);
  if ((type != NormalImage && type != FixedImage) || block_size == 0 || block_size > MaxBlockSize ||
      extra > MaxBlockExtra) {
    return false;
  }
  vdi.disk.size = Le64(header + Vdi_DiskSize);
  vdi.blocks = Le32(header + Vdi_Blocks);
  vdi.block_size = block_size;
  vdi.block_extra = extra;
  vdi.block_span = std::uint64_t{block_size} + extra;
  vdi.data_offset = Le32(header + Vdi_DataOffset);
  map_offset = Le32(header + Vdi_BlocksOffset);
  std::uint64_t covered = 0;
  // The blocks must cover the disk, and the map of them lie within the file.
  return ProductFits(vdi.blocks, vdi.block_size, covered) && covered >= vdi.disk.size &&
         map_offset <= file_size && (file_size - map_offset) / 4 >= vdi.blocks;
}

int OpenVdi(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found) {
  static_cast<void>(context);
  found = false;
  std::array<unsigned char, HeaderSize> header{};
  if (image.size < header.size() || PresentedByAnImage(image)) return 0;
  if (const int error = ReadExact(image, 0, header.data(), header.size())) return error;
  Vdi probe;
  std::uint64_t map_offset = 0;
  if (!ReadHeader(header.data(), image.size, probe, map_offset)) return 0;
  Owned owned = NoState();
  Vdi* vdi = Make<Vdi>(owned);
  if (vdi == nullptr) return NotEnoughMemory;
  *vdi = std::move(probe);
  vdi->map =
      MakeArray<std::uint32_t>(static_cast<std::size_t>(std::max<std::uint64_t>(vdi->blocks, 1)));
  if (vdi->map == nullptr) return NotEnoughMemory;
  auto* bytes = reinterpret_cast<unsigned char*>(vdi->map.get());
  if (const int error =
          ReadExact(image, map_offset, bytes, static_cast<std::size_t>(vdi->blocks * 4))) {
    return error;
  }
  for (std::uint64_t k = 0; k < vdi->blocks; ++k) vdi->map[k] = Le32(bytes + 4 * k);
  vdi->disk.locate = Locate;
  vdi->disk.format = vdi;
  vdi->disk.file = image;
  inner = BlockDiskSource(vdi->disk);
  state = std::move(owned);
  found = true;
  return 0;
}

}  // namespace

const Layer VdiLayer = {OpenVdi};

}  // namespace platform::containers
