// ARC 4's crunched members (methods 5 to 7). The decoder builds the writer's table as the
// writer did: every new string goes where the hash of its last byte and the string before it
// puts it, or, where that place is taken, to the first free place from 101 past the end of the
// chain there. A code that names a free place is the string about to be made, and the place
// the decoder then makes it in must be that code. Entries only ever point to entries made
// before them, so every string is a chain that ends, never longer than the table.
#include <algorithm>
#include <cstring>

#include "platform/containers/codecs/arc/arc_stages.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t Mask = OldLzwStage::TableSize - 1;
constexpr std::size_t ProbeStep = 101;

// ARC 4 computed in 16-bit words: a single byte's "prefix" of 0xFFFF wraps the sum. Methods 5
// and 6 take the middle 12 bits of the sum's square (with bit 11 set), method 7 a product.
std::size_t Hash(bool fast_hash, unsigned prefix, unsigned suffix) {
  constexpr std::uint32_t Places = 0x0FFF;
  const std::uint32_t sum = (prefix + suffix) & 0xFFFFU;
  const std::uint32_t middle = sum | 0x0800U;
  return static_cast<std::size_t>(fast_hash ? (sum * 15073U) & Places
                                            : ((middle * middle) >> 6) & Places);
}

// Makes the entry of `suffix` after `prefix`; answers its place, or TableSize when full.
std::size_t AddEntry(OldLzwStage& stage, unsigned prefix, unsigned suffix) {
  if (stage.free_entries == 0) return OldLzwStage::TableSize;
  std::size_t place = Hash(stage.fast_hash, prefix, suffix);
  if (stage.used[place]) {
    // The chain's end: each link goes to a place made later, so the walk ends.
    for (std::size_t steps = 0; stage.next[place] != 0 && steps < OldLzwStage::TableSize; ++steps) {
      place = stage.next[place];
    }
    std::size_t free = (place + ProbeStep) & Mask;
    while (stage.used[free]) free = (free + 1) & Mask;
    stage.next[place] = static_cast<std::uint16_t>(free);
    place = free;
  }
  stage.used[place] = true;
  stage.next[place] = 0;
  stage.prefix[place] = static_cast<std::uint16_t>(prefix);
  stage.suffix[place] = static_cast<unsigned char>(suffix);
  --stage.free_entries;
  return place;
}

// The next 12-bit code, or `ended` where the stored bytes hold no whole code more.
int NextCode(OldLzwStage& stage, ArcInput& input, unsigned& code, bool& ended) {
  unsigned byte = 0;
  if (const int error = NextStoredByte(input, byte, ended); error != 0 || ended) return error;
  if (stage.half) {
    code = (stage.held & 0x0FU) << 8 | byte;
    stage.half = false;
    return 0;
  }
  unsigned low = 0;
  if (const int error = NextStoredByte(input, low, ended); error != 0 || ended) return error;
  code = byte << 4 | low >> 4;
  stage.held = low;
  stage.half = true;
  return 0;
}

void Start(OldLzwStage& stage) {
  stage.started = true;
  for (unsigned byte = 0; byte < 256; ++byte) AddEntry(stage, OldLzwStage::NoPrefix, byte);
}

// Decodes the next code onto the stack.
int DecodeNext(OldLzwStage& stage, ArcInput& input, bool first) {
  unsigned code = 0;
  if (const int error = NextCode(stage, input, code, stage.ended); error != 0 || stage.ended) {
    return error;
  }
  const unsigned read = code;
  const bool being_made = !stage.used[code];
  if (being_made) {
    if (first) return DataError;
    // The last string and its own first byte.
    stage.stack[stage.stacked++] = static_cast<unsigned char>(stage.final_byte);
    code = stage.old_code;
  }
  while (stage.prefix[code] != OldLzwStage::NoPrefix) {
    if (stage.stacked == stage.stack.size() - 1) return DataError;
    stage.stack[stage.stacked++] = stage.suffix[code];
    code = stage.prefix[code];
  }
  stage.final_byte = stage.suffix[code];
  stage.stack[stage.stacked++] = static_cast<unsigned char>(stage.final_byte);
  if (!first) {
    const std::size_t made = AddEntry(stage, stage.old_code, stage.final_byte);
    if (being_made && made != read) return DataError;
  }
  stage.old_code = read;
  return 0;
}

}  // namespace

int ProduceOldLzw(OldLzwStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
                  std::size_t& made) {
  made = 0;
  bool first = false;
  if (!stage.started) {
    Start(stage);
    first = true;
  }
  while (made < room) {
    if (stage.stacked == 0) {
      if (stage.ended) break;
      if (const int error = DecodeNext(stage, input, first)) return error;
      first = false;
      continue;
    }
    const std::size_t taken = std::min(room - made, stage.stacked);
    for (std::size_t k = 0; k < taken; ++k) into[made + k] = stage.stack[stage.stacked - 1 - k];
    stage.stacked -= taken;
    made += taken;
  }
  return 0;
}

}  // namespace platform::containers
