// Decodes the first member of a ZIP archive, shrunk or imploded, through the program's own
// decoders in 65535-byte blocks, as the checker reads a member, and computes its CRC-32: the
// peer of `unzip -p ARCHIVE MEMBER >/dev/null`. Exits 0 when the CRC is the one the local header
// holds.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/containers/codecs/pkzip/zip_legacy.h"
#include "platform/containers/core/decoder.h"
#include "platform/containers/core/source.h"

namespace containers = platform::containers;

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  // The whole archive in memory, read as unzip reads it: in large blocks.
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 2;
  std::vector<unsigned char> archive;
  static unsigned char chunk[1 << 20];
  for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    archive.insert(archive.end(), chunk, chunk + got);
  }
  if (std::fclose(file) != 0) return 2;
  constexpr std::size_t LocalFixed = 30;
  if (archive.size() < LocalFixed) return 2;
  const unsigned char* local = archive.data();
  const std::uint16_t flags = containers::Le16(local + 6);
  const std::uint16_t method = containers::Le16(local + 8);
  const std::uint32_t crc = containers::Le32(local + 14);
  const std::uint32_t stored_size = containers::Le32(local + 18);
  const std::uint32_t size = containers::Le32(local + 22);
  const std::size_t data = LocalFixed + containers::Le16(local + 26) + containers::Le16(local + 28);
  containers::MemoryState memory{archive.data(), archive.size()};
  containers::WindowState window{containers::MemorySource(memory), data, stored_size};
  containers::Decoder decoder;
  const containers::StartDecoder start = method == 1   ? containers::StartShrink
                                         : method == 6 ? containers::StartImplode
                                                       : nullptr;
  if (start == nullptr || start(containers::WindowSource(window), size, flags, decoder) != 0) {
    return 3;
  }
  static char block[65535];
  uLong computed = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (containers::ReadDecoded(decoder, block, sizeof block, got) != 0) return 4;
    if (got == 0) break;
    computed = crc32(computed, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(got));
    total += got;
  }
  return total == size && computed == crc ? 0 : 5;
}
