// The read loop of bench/read_floor.cpp feeding each block to libdeflate's CRC-32, the fastest
// peer engine measured here: what a whole-file check costs with nothing of its own around the
// loop. Prints the CRC so that the work cannot be left out.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  static unsigned char buffer[65535];
  std::uint32_t crc = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) return 3;
    if (got == 0) break;
    crc = libdeflate_crc32(crc, buffer, static_cast<std::size_t>(got));
  }
  std::printf("%08x\n", static_cast<unsigned>(crc));
  return close(fd) == 0 ? 0 : 4;
}
