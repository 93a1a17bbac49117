// A raw deflate stream (a ZIP member's data, from OFFSET, LENGTH bytes) inflated as a member is
// read, 64 KiB of output at a time, each block through zlib's CRC-32: by zlib's streaming
// inflate or by ISA-L's, to weigh the two for members too large to inflate whole.
// Usage: inflate_engines zlib|isal FILE OFFSET LENGTH
#include <isa-l.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t Block = 65536;

unsigned long WithZlib(std::vector<unsigned char>& input, std::size_t& total) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return 0;
  std::vector<unsigned char> out(Block);
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  unsigned long crc = crc32(0, nullptr, 0);
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = out.data();
    stream.avail_out = Block;
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = Block - stream.avail_out;
    crc = crc32(crc, out.data(), static_cast<uInt>(got));
    total += got;
  }
  inflateEnd(&stream);
  return crc;
}

unsigned long WithIsal(std::vector<unsigned char>& input, std::size_t& total) {
  auto* state = new inflate_state;
  isal_inflate_init(state);
  state->crc_flag = 0;  // raw deflate
  state->next_in = input.data();
  state->avail_in = static_cast<std::uint32_t>(input.size());
  std::vector<unsigned char> out(Block);
  unsigned long crc = crc32(0, nullptr, 0);
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = out.data();
    state->avail_out = Block;
    if (isal_inflate(state) != ISAL_DECOMP_OK) break;
    const std::size_t got = Block - state->avail_out;
    if (got == 0 && state->avail_in == 0) break;
    crc = crc32(crc, out.data(), static_cast<uInt>(got));
    total += got;
  }
  delete state;
  return crc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  std::FILE* file = std::fopen(argv[2], "rb");
  if (file == nullptr) return 1;
  std::vector<unsigned char> input(std::strtoull(argv[4], nullptr, 10));
  const bool read = std::fseek(file, std::strtol(argv[3], nullptr, 10), SEEK_SET) == 0 &&
                    std::fread(input.data(), 1, input.size(), file) == input.size();
  static_cast<void>(std::fclose(file));
  if (!read) return 1;
  std::size_t total = 0;
  const unsigned long crc =
      std::strcmp(argv[1], "isal") == 0 ? WithIsal(input, total) : WithZlib(input, total);
  std::printf("%zu bytes, CRC-32 %08lx\n", total, crc);
  return 0;
}
