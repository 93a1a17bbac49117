// Crunched and squashed ARC members: LZW as Unix compress writes it, which ARC 5 took over.
// Codes are read in groups of as many bytes as a code has bits, lowest bit first; when the
// codes grow by a bit, or the table is cleared, the rest of the group is skipped. A code may
// name only what the table holds or the one entry being made, so every string decoded is a
// chain of earlier entries, never longer than the table.
#include <algorithm>
#include <cstring>

#include "platform/containers/codecs/arc/arc_stages.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned FirstBits = 9;
constexpr unsigned ClearCode = 256;
constexpr unsigned FirstFree = 257;

constexpr unsigned LargestCode(unsigned bits) { return (1U << bits) - 1; }

// Reads the next group of codes, as wide as the codes have grown to.
int ReadGroup(LzwStage& stage, ArcInput& input, bool& ended) {
  if (stage.free_code > stage.max_code) {
    ++stage.code_bits;
    stage.max_code =
        stage.code_bits == stage.max_bits ? 1U << stage.max_bits : LargestCode(stage.code_bits);
  }
  if (stage.clear_pending) {
    stage.code_bits = FirstBits;
    stage.max_code = LargestCode(FirstBits);
    stage.clear_pending = false;
  }
  std::size_t length = 0;
  while (length < stage.code_bits) {
    unsigned byte = 0;
    bool stored_end = false;
    if (const int error = NextStoredByte(input, byte, stored_end)) return error;
    if (stored_end) break;
    stage.group[length++] = static_cast<unsigned char>(byte);
  }
  // Bits too few for one more code are what a writer pads the last byte with.
  if (length * 8 < stage.code_bits) {
    ended = true;
    return 0;
  }
  stage.group_at = 0;
  stage.group_end = length * 8 - (stage.code_bits - 1);
  return 0;
}

int NextCode(LzwStage& stage, ArcInput& input, unsigned& code, bool& ended) {
  if (stage.clear_pending || stage.group_at >= stage.group_end ||
      stage.free_code > stage.max_code) {
    if (const int error = ReadGroup(stage, input, ended); error != 0 || ended) return error;
  }
  // A code starts at most 7 bits into a byte and spans at most 13 bits: three bytes hold it,
  // and the group's array has room for the third past its last byte.
  const std::size_t byte = stage.group_at / 8;
  const std::uint32_t window = static_cast<std::uint32_t>(stage.group[byte]) |
                               static_cast<std::uint32_t>(stage.group[byte + 1]) << 8 |
                               static_cast<std::uint32_t>(stage.group[byte + 2]) << 16;
  code = (window >> (stage.group_at % 8)) & LargestCode(stage.code_bits);
  stage.group_at += stage.code_bits;
  return 0;
}

int Start(LzwStage& stage, ArcInput& input) {
  stage.started = true;
  if (stage.bits_stored) {
    unsigned bits = 0;
    if (const int error = NextStoredByte(input, bits, stage.ended); error != 0 || stage.ended) {
      return error;
    }
    // ARC itself reads no other width.
    if (bits != stage.max_bits) return DataError;
  }
  unsigned code = 0;
  if (const int error = NextCode(stage, input, code, stage.ended); error != 0 || stage.ended) {
    return error;
  }
  if (code >= ClearCode) return DataError;
  stage.old_code = code;
  stage.final_byte = code;
  stage.pending[0] = static_cast<unsigned char>(code);
  stage.pending_at = 0;
  stage.pending_end = 1;
  return 0;
}

std::size_t LengthOf(const LzwStage& stage, unsigned code) {
  return code < ClearCode ? 1 : stage.length[code];
}

// Writes the string of `code` (and `last` after it, for the entry being made) so that it ends
// just before `end`, walking its chain back from its last byte; DataError where the chain does
// not reach a single byte in `length` steps.
int WriteString(const LzwStage& stage, unsigned code, std::size_t length, bool last_too,
                unsigned char* end, unsigned& first) {
  unsigned char* const start = end - length;
  if (last_too) *--end = static_cast<unsigned char>(stage.final_byte);
  while (code > ClearCode && end - start > 1) {
    *--end = stage.suffix[code];
    code = stage.prefix[code];
  }
  if (code >= ClearCode || end - start != 1) return DataError;
  *--end = static_cast<unsigned char>(code);
  first = code;
  return 0;
}

// Decodes the next code into `into` where its string fits `room`, else into the pending
// string; `wrote` is what went into `into`.
int DecodeNext(LzwStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
               std::size_t& wrote) {
  wrote = 0;
  unsigned code = 0;
  if (const int error = NextCode(stage, input, code, stage.ended); error != 0 || stage.ended) {
    return error;
  }
  if (code == ClearCode) {
    stage.clear_pending = true;
    stage.free_code = FirstFree - 1;
    if (const int error = NextCode(stage, input, code, stage.ended); error != 0 || stage.ended) {
      return error;
    }
    // A writer starts the new table from a single byte.
    if (code >= ClearCode) return DataError;
  }
  if (code > stage.free_code) return DataError;
  // The entry being made is the last string and its own first byte.
  const bool being_made = code == stage.free_code;
  const unsigned walked = being_made ? stage.old_code : code;
  const std::size_t length = LengthOf(stage, walked) + (being_made ? 1 : 0);
  if (length > stage.pending.size()) return DataError;
  unsigned first = 0;
  if (length <= room) {
    if (const int error = WriteString(stage, walked, length, being_made, into + length, first)) {
      return error;
    }
    wrote = length;
  } else {
    if (const int error =
            WriteString(stage, walked, length, being_made, stage.pending.data() + length, first)) {
      return error;
    }
    stage.pending_at = 0;
    stage.pending_end = length;
  }
  stage.final_byte = first;
  if (stage.free_code < (1U << stage.max_bits)) {
    stage.prefix[stage.free_code] = static_cast<std::uint16_t>(stage.old_code);
    stage.suffix[stage.free_code] = static_cast<unsigned char>(first);
    stage.length[stage.free_code] = static_cast<std::uint16_t>(LengthOf(stage, stage.old_code) + 1);
    ++stage.free_code;
  }
  stage.old_code = code;
  return 0;
}

}  // namespace

int ProduceLzw(LzwStage& stage, ArcInput& input, unsigned char* into, std::size_t room,
               std::size_t& made) {
  made = 0;
  if (!stage.started) {
    if (const int error = Start(stage, input)) return error;
  }
  while (made < room) {
    if (stage.pending_at < stage.pending_end) {
      const std::size_t taken = std::min(room - made, stage.pending_end - stage.pending_at);
      std::memcpy(into + made, stage.pending.data() + stage.pending_at, taken);
      stage.pending_at += taken;
      made += taken;
      continue;
    }
    if (stage.ended) break;
    std::size_t wrote = 0;
    const int error = DecodeNext(stage, input, into + made, room - made, wrote);
    made += wrote;
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace platform::containers
