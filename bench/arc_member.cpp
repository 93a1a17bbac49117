// Decodes one member of an ARC archive through the ARC kind, in 65535-byte blocks as the
// checker reads, and computes nothing: what reading a member costs beside `arc p`. The archive
// is read into memory first, so that the figure is the decoder's.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/containers/core/format.h"

namespace platform::containers {}

namespace arc = platform::containers;

int main(int argc, char** argv) {
  // A third argument, "-", writes the content to standard output, to compare with arc's.
  if (argc != 3 && argc != 4) return 1;
  const bool show = argc == 4;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  std::vector<unsigned char> bytes;
  for (std::size_t got = 1; got > 0;) {
    bytes.resize(bytes.size() + (1 << 20));
    got = std::fread(bytes.data() + bytes.size() - (1 << 20), 1, 1 << 20, file);
    bytes.resize(bytes.size() - (1 << 20) + got);
  }
  if (std::fclose(file) != 0) return 1;
  arc::MemoryState memory{bytes.data(), bytes.size()};
  const arc::Source source = arc::MemorySource(memory);
  arc::Owned state = arc::NoState();
  bool found = false;
  if (arc::ArcKind.mount(source, state, found) != 0 || !found) return 2;
  arc::Entry entry;
  if (arc::ArcKind.find(state.get(), arc::ArcKind.root(state.get()), argv[2], entry) != 0) return 3;
  arc::Content content;
  if (arc::ArcKind.open(state.get(), entry, content) != 0) return 4;
  arc::Decoder decoder;
  if (content.decode == nullptr ||
      content.decode(content.stored, content.size, content.variant, decoder) != 0) {
    return 5;
  }
  static char block[65535];
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (arc::ReadDecoded(decoder, block, sizeof block, got) != 0) return 6;
    if (got == 0) break;
    if (show && std::fwrite(block, 1, got, stdout) != got) return 8;
    total += got;
  }
  return total == content.size ? 0 : 7;
}
