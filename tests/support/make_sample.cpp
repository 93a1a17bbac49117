// Makes a protected sample file: pseudo-random content whose register is a date and time, with
// the file's last-write time set to it. For the demo; the real protection tool is another program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/protect.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_sample FILE SIZE\n", stderr);
    return 1;
  }
  const auto size = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  if (!zoziri_test::WriteProtected(argv[1], zoziri_test::ProtectableContent(size, 1))) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
