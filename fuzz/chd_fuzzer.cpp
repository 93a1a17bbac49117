// The CHD layer on any bytes, and each of its codecs alone. The first byte chooses: 0 takes
// the rest as a CHD (see layer_fuzz.h for what the layer is held to), whose compressed map is
// sealed with the CRC-16 of what it decodes to before the layer reads it, so that mutations
// reach the hunks behind the map (the unit tests hold the layer to the CRC itself); 1 to 9
// take the rest as one hunk of a codec, its size from the next two bytes, which must decode
// within that size or answer an error.
#include <array>
#include <memory>
#include <vector>

#include "fuzz/layer_fuzz.h"
#include "platform/containers/disks/chd.h"

namespace {

namespace containers = platform::containers;

constexpr std::array<std::uint32_t, 9> Codecs = {
    containers::FourCc("zlib"), containers::FourCc("lzma"), containers::FourCc("huff"),
    containers::FourCc("flac"), containers::FourCc("zstd"), containers::FourCc("cdzl"),
    containers::FourCc("cdlz"), containers::FourCc("cdfl"), containers::FourCc("cdzs")};
constexpr std::size_t CdFrame = 2448;

// The input with its map's CRC-16 made to hold, where the header and map decode at all.
std::vector<std::uint8_t> Sealed(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  containers::MemoryState memory{bytes.data(), bytes.size()};
  const containers::Source file = containers::MemorySource(memory);
  containers::ChdHeader header;
  bool found = false;
  if (containers::ReadChdHeader(file, header, found) != 0 || !found || header.version != 5 ||
      header.codecs[0] == 0 || header.map_offset + 12 > bytes.size()) {
    return bytes;
  }
  std::unique_ptr<unsigned char[]> map;
  if (containers::ReadChdMap(file, header, map, found) != 0 || map == nullptr) return bytes;
  // A map that failed only its CRC holds what it decoded to.
  const std::uint16_t crc = containers::Crc16(
      map.get(), static_cast<std::size_t>(header.hunks * containers::MapEntrySize));
  bytes[header.map_offset + 10] = static_cast<std::uint8_t>(crc >> 8);
  bytes[header.map_offset + 11] = static_cast<std::uint8_t>(crc);
  return bytes;
}

void FuzzCodec(std::uint32_t code, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  std::size_t out_size = (std::size_t{data[0]} << 8 | data[1]) + 1;
  // The CD codecs decode whole frames, 1 to 8 of them as chdman's hunks hold.
  if (code >> 24 == 'c') out_size = CdFrame * (out_size % 8 + 1);
  containers::ChdCodecsOwned codecs = containers::MakeChdCodecs();
  if (codecs == nullptr) return;
  std::vector<unsigned char> out(out_size);
  static_cast<void>(
      containers::DecodeChdHunk(*codecs, code, data + 2, size - 2, out.data(), out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0) {
    const std::vector<std::uint8_t> bytes = Sealed(data + 1, size - 1);
    return layer_fuzz::Fuzz(containers::ChdLayer, 0, bytes.data(), bytes.size());
  }
  if (data[0] <= Codecs.size()) FuzzCodec(Codecs[data[0] - 1U], data + 1, size - 1);
  return 0;
}
