// Reads a file through one 65535-byte buffer, as the checker does, and computes nothing: the
// fastest any whole-file check can be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  static char buffer[65535];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) return 3;
    if (got == 0) break;
  }
  return close(fd) == 0 ? 0 : 4;
}
