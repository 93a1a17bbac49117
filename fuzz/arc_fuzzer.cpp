// The ARC kind and its decoders on any bytes taken for an archive: every member listed is found
// again by its name, opened and read to its end in blocks of two sizes, which must agree; no
// read gives more than it was asked, nor the member more than its size, and a read that fails
// fails again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/containers/core/names.h"
#include "platform/containers/core/source.h"
#include "platform/platform.h"

namespace platform::containers {}

namespace {

namespace arc = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::uint64_t ReadLimit = 1 << 20;  // keeps a bomb's size field from taking the run
constexpr std::size_t MaxMembers = 64;

struct Read {
  int error = 0;
  std::string content;
};

// Reads the member in blocks of `block` bytes, to at most ReadLimit.
Read ReadMember(void* state, const arc::Entry& entry, std::size_t block) {
  Read read;
  arc::Content content;
  read.error = arc::ArcKind.open(state, entry, content);
  if (read.error != 0) {
    Require(read.error == platform::AccessDenied);
    return read;
  }
  Require(content.size == entry.size && content.stamp == entry.stamp);
  arc::Decoder decoder;
  if (content.decode != nullptr) {
    read.error = content.decode(content.stored, content.size, content.variant, decoder);
    if (read.error != 0) return read;
  }
  std::vector<char> buffer(block);
  const std::uint64_t wanted = std::min(content.size, ReadLimit);
  while (read.content.size() < wanted) {
    std::size_t got = 0;
    if (decoder.read != nullptr) {
      read.error = arc::ReadDecoded(decoder, buffer.data(), block, got);
    } else {
      const auto count = static_cast<std::size_t>(
          std::min<std::uint64_t>(block, content.size - read.content.size()));
      read.error = arc::ReadAt(content.stored, read.content.size(), buffer.data(), count, got);
    }
    Require(got <= block);
    read.content.append(buffer.data(), got);
    Require(read.content.size() <= content.size);
    if (read.error != 0) {
      if (decoder.read != nullptr) {
        std::size_t again = 0;
        Require(arc::ReadDecoded(decoder, buffer.data(), block, again) == read.error);
        Require(again == 0);
      }
      return read;
    }
    if (got == 0) {
      read.error = platform::ReadPastEnd;
      return read;
    }
  }
  return read;
}

struct Listing {
  std::vector<arc::Entry> entries;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  arc::MemoryState memory{data, size};
  const arc::Source source = arc::MemorySource(memory);
  arc::Owned state = arc::NoState();
  bool found = false;
  const int mounted = arc::ArcKind.mount(source, state, found);
  Require(mounted == 0);  // memory never fails a read
  if (!found) return 0;
  const arc::Entry root = arc::ArcKind.root(state.get());
  Require(root.folder);
  Listing listing;
  const auto visit = [](void* context, const arc::Entry& entry) {
    auto& to = *static_cast<Listing*>(context);
    to.entries.push_back(entry);
    return to.entries.size() < MaxMembers;
  };
  Require(arc::ArcKind.list(state.get(), root, visit, &listing) == 0);
  for (std::size_t k = 0; k < listing.entries.size(); ++k) {
    const arc::Entry& entry = listing.entries[k];
    Require(!entry.folder && !entry.name.empty());
    for (std::size_t j = 0; j < k; ++j)
      Require(!arc::SameName(listing.entries[j].name, entry.name));
    arc::Entry again;
    Require(arc::ArcKind.find(state.get(), root, entry.name, again) == 0);
    Require(again.place == entry.place && again.size == entry.size);
    const Read small = ReadMember(state.get(), entry, 1000);
    const Read large = ReadMember(state.get(), entry, 65535);
    Require(small.error == large.error && small.content == large.content);
  }
  return 0;
}
