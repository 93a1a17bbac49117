// The chain of member headers of ARJ and LHA archives: each header read where the one before
// it says the next begins, from the first member on, until one fails its own check. A sound
// header always names a next one past itself and past its member's data, so the chain ends.
#pragma once

#include <cstdint>

#include "platform/containers/core/owned.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"

namespace platform::containers {

// An archive of such a chain: its bytes and where its first member's header lies (past a
// self-extractor's program, or a main header).
struct ChainArchive {
  Source archive;
  std::uint64_t first_member = 0;
};

// Reads the header at `offset` into `header`; `valid` false where none sound lies there. 0 or
// the code of a failing read.
template <typename Header>
using ReadChainHeader = int (*)(const Source& archive, std::uint64_t offset, Header& header,
                                bool& valid);

// Hands `visit(offset, header)` each sound header in order, until it answers false or the chain
// ends; `end` is then where the chain ended (the offset of the first header that is not sound).
// 0 or the code of a failing read or of memory that ran out.
template <typename Header, typename Visit>
int WalkHeaderChain(const Source& archive, std::uint64_t first, ReadChainHeader<Header> read,
                    Visit visit, std::uint64_t& end) {
  Owned owned = NoState();
  Header* header = Make<Header>(owned);
  if (header == nullptr) return NotEnoughMemory;
  for (end = first;;) {
    bool valid = false;
    if (const int error = read(archive, end, *header, valid)) return error;
    if (!valid || !visit(end, *header)) return 0;
    end = header->next;
  }
}

// Where the chain from `first` ends: the offset of the first header that is not sound.
template <typename Header>
int ChainEnd(const Source& archive, std::uint64_t first, ReadChainHeader<Header> read,
             std::uint64_t& end) {
  const auto every = [](std::uint64_t /*offset*/, const Header& /*header*/) { return true; };
  return WalkHeaderChain<Header>(archive, first, read, every, end);
}

}  // namespace platform::containers
