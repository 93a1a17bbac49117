// The VhdxLayer on any bytes (see layer_fuzz.h for what it is held to), taken as the pages of a
// sparse image: each record is a page's number, three bytes little-endian, and its 4096 bytes;
// the first record of a number counts, every other page reads as zeros, and the image ends with
// its highest page, at most 64 MiB in. A VHDX puts each of its structures on a MiB of its own, so
// that even a small one is MiBs of mostly zeros, where mutations land in vain, and longer than
// libFuzzer's inputs may be; as pages, qemu-img's images are a few dozen KiB. The two headers and
// region tables are sealed with their right CRC-32C before the layer reads them, so that mutations
// reach the fields behind the checksums (the unit tests hold the layer to the checksums
// themselves).
#include <vector>

#include "fuzz/layer_fuzz.h"
#include "platform/containers/disks/crc32c.h"

namespace {

constexpr std::size_t PageSize = 4096;
constexpr std::size_t RecordSize = 3 + PageSize;
// A page numbered past this is left out: the image is at most 64 MiB, as an input of bytes of
// that size would be, so that the tables it sizes (a BAT within the file) stay that small too.
constexpr std::uint64_t MaxPages = 16384;
// The file type identifier, the headers and the region tables: 320 KiB, each structure's
// checksum at its fifth byte.
constexpr std::size_t FrontSize = 320 << 10;
struct Sealed {
  std::size_t at;
  std::size_t size;
};
constexpr Sealed SealedParts[] = {
    {64 << 10, 4096}, {128 << 10, 4096}, {192 << 10, 64 << 10}, {256 << 10, 64 << 10}};

struct Pages {
  const std::uint8_t* records = nullptr;
  std::size_t count = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> front;  // the image's first FrontSize bytes, sealed
};

std::uint64_t NumberOf(const std::uint8_t* record) {
  return record[0] | std::uint64_t{record[1]} << 8 | std::uint64_t{record[2]} << 16;
}

const std::uint8_t* Find(const Pages& pages, std::uint64_t number) {
  for (std::size_t k = 0; k < pages.count; ++k) {
    const std::uint8_t* record = pages.records + RecordSize * k;
    if (NumberOf(record) == number) return record + 3;
  }
  return nullptr;
}

int ReadPages(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& pages = *static_cast<const Pages*>(state);
  got = 0;
  if (offset >= pages.size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, pages.size - offset));
  while (got < count) {
    const std::uint64_t at = offset + got;
    const std::size_t within = at % PageSize;
    const std::size_t part = std::min(count - got, PageSize - within);
    const std::uint8_t* page =
        at < FrontSize ? pages.front.data() + (at - within) : Find(pages, at / PageSize);
    if (page == nullptr) {
      std::memset(into + got, 0, part);
    } else {
      std::memcpy(into + got, page + within, part);
    }
    got += part;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pages pages{data, size / RecordSize, 0, {}};
  for (std::size_t k = 0; k < pages.count; ++k) {
    const std::uint64_t number = NumberOf(data + RecordSize * k);
    if (number < MaxPages) pages.size = std::max(pages.size, (number + 1) * PageSize);
  }
  pages.front.resize(FrontSize);
  for (std::size_t at = 0; at < FrontSize; at += PageSize) {
    const std::uint8_t* page = Find(pages, at / PageSize);
    if (page != nullptr) std::memcpy(pages.front.data() + at, page, PageSize);
  }
  for (const Sealed& part : SealedParts) {
    std::uint8_t* bytes = pages.front.data() + part.at;
    std::memset(bytes + 4, 0, 4);
    const std::uint32_t crc = platform::containers::Crc32c(bytes, part.size);
    for (std::size_t k = 0; k < 4; ++k) bytes[4 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  }
  layer_fuzz::Input input;
  input.memory = {data, size};
  return layer_fuzz::FuzzImage(platform::containers::VhdxLayer, 0, {ReadPages, &pages, pages.size},
                               input);
}
