// Method 1, Shrink: LZW whose codes grow from 9 to 13 bits only when the stream says so, and
// whose table is not emptied when full but cleared of its leaves, also when the stream says so.
//
// Code 256 is never a string: the code after it is a command, 1 for "codes are one bit wider
// from here" and 2 for "free every code that no other code extends". Freed codes are handed out
// again lowest first. A decoder adds the previous string extended by the first byte of the
// current one as it reads each code, one step behind the encoder; so a code may arrive just as
// the decoder is about to define it (the KwKwK case), and then it stands for the previous string
// extended by that string's own first byte.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/containers/codecs/pkzip/bit_input.h"
#include "platform/containers/codecs/pkzip/zip_legacy.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned FirstCodeSize = 9;
constexpr unsigned LastCodeSize = 13;
constexpr unsigned TableSize = 1U << LastCodeSize;
constexpr unsigned Literals = 256;
constexpr unsigned Command = 256;
constexpr unsigned FirstString = 257;
constexpr unsigned WidenCommand = 1;
constexpr unsigned ClearCommand = 2;
constexpr unsigned NoCode = TableSize;  // no previous code yet, or no code free

struct ShrinkState {
  low_bit_first::BitInput input;
  std::uint64_t size = 0;
  std::uint64_t decoded = 0;  // bytes decoded so far, handed out or pending
  int failure = 0;            // a corrupt stream stays corrupt
  unsigned code_size = FirstCodeSize;
  unsigned previous = NoCode;
  unsigned next_free = FirstString;
  // Each string code is its prefix code and one last byte. A freed code keeps both until it is
  // handed out again: a string added just after a clear may extend one that the clear freed,
  // and reads on through it.
  std::array<std::uint16_t, TableSize> prefix{};
  std::array<unsigned char, TableSize> last{};
  // How long each string code's string is, counted when it is defined; the walk down its
  // prefixes must take exactly that many steps, so no chain a hostile stream makes can loop.
  std::array<std::uint16_t, TableSize> length{};
  std::array<bool, TableSize> free{};
  std::array<bool, TableSize> extended{};  // scratch for the clear
  // A string too long for the room a read left, written from the end; [pending, TableSize) is
  // not yet handed out.
  std::array<unsigned char, TableSize> string{};
  std::size_t pending = TableSize;
};

unsigned LowestFreeFrom(const ShrinkState& state, unsigned code) {
  while (code < TableSize && !state.free[code]) ++code;
  return code;
}

// Frees every string code that no code in use extends. A freed code that still names its old
// prefix keeps nothing alive. That matters only where a clear finds codes still free that an
// earlier clear freed: 7-Zip reads such a stream this way too, Info-ZIP unzip does not.
void ClearLeaves(ShrinkState& state) {
  std::fill(state.extended.begin(), state.extended.end(), false);
  for (unsigned code = FirstString; code < TableSize; ++code) {
    if (!state.free[code]) state.extended[state.prefix[code]] = true;
  }
  for (unsigned code = FirstString; code < TableSize; ++code) {
    if (!state.extended[code]) state.free[code] = true;
  }
  state.next_free = LowestFreeFrom(state, FirstString);
}

// The length of the string of a code in use, or of a literal.
std::size_t LengthOf(const ShrinkState& state, unsigned code) {
  return code < Literals ? 1 : state.length[code];
}

// Writes the `length` bytes of the string of `code` so that they end at `end`. False for a
// chain that is not that long or ends in no byte (only a hostile stream makes one: a string
// added after a clear may extend a freed code that was then handed out again).
bool WriteString(const ShrinkState& state, unsigned code, std::size_t length, unsigned char* end) {
  unsigned char* at = end;
  for (std::size_t step = 1; step < length; ++step) {
    if (code < FirstString) return false;
    *--at = state.last[code];
    code = state.prefix[code];
  }
  if (code >= Literals) return false;
  *--at = static_cast<unsigned char>(code);
  return true;
}

// Defines the next free code, if any is, as the previous string extended by `byte`.
void AddString(ShrinkState& state, unsigned char byte) {
  if (state.next_free == TableSize) return;
  const std::size_t length = LengthOf(state, state.previous) + 1;
  state.prefix[state.next_free] = static_cast<std::uint16_t>(state.previous);
  state.last[state.next_free] = byte;
  // No true string is as long as the table; a longer count only marks a chain that cannot be.
  state.length[state.next_free] =
      static_cast<std::uint16_t>(std::min<std::size_t>(length, TableSize));
  state.free[state.next_free] = false;
  state.next_free = LowestFreeFrom(state, state.next_free + 1);
}

// Decodes one code of the stream: into `into` when its string fits the `room` there (`wrote`
// says how much), else into state.string to hand out later. Answers 0 with nothing decoded
// where the stored data ends, DataError for a code that cannot be, or a failed read's code.
int DecodeCode(ShrinkState& state, unsigned char* into, std::size_t room, std::size_t& wrote) {
  wrote = 0;
  low_bit_first::BitInput& input = state.input;
  if (const int error = FillBits(input, 2 * LastCodeSize)) return error;
  const unsigned code = TakeBits(input, state.code_size);
  if (code == Command) {
    const unsigned command = TakeBits(input, state.code_size);
    if (input.overran) return 0;
    if (command == WidenCommand && state.code_size < LastCodeSize) {
      ++state.code_size;
    } else if (command == ClearCommand) {
      ClearLeaves(state);
    } else {
      return DataError;
    }
    return 0;
  }
  if (input.overran) return 0;
  const bool known = code < Literals || (code > Command && !state.free[code]);
  // KwKwK: the code about to be defined, the previous string and its own first byte.
  const bool kwkwk = !known && state.previous != NoCode && code == state.next_free;
  if (!known && !kwkwk) return DataError;
  if (state.previous == NoCode && code >= Literals) return DataError;
  const std::size_t length = kwkwk ? LengthOf(state, state.previous) + 1 : LengthOf(state, code);
  if (length >= TableSize) return DataError;
  if (length > state.size - state.decoded) return DataError;  // more than the member holds
  unsigned char* const end = length <= room ? into + length : state.string.data() + TableSize;
  const bool written = kwkwk ? WriteString(state, state.previous, length - 1, end - 1)
                             : WriteString(state, code, length, end);
  if (!written) return DataError;
  const unsigned char first = *(end - length);
  if (kwkwk) *(end - 1) = first;
  if (state.previous != NoCode) AddString(state, first);
  state.previous = code;
  state.decoded += length;
  if (length <= room) {
    wrote = length;
  } else {
    state.pending = TableSize - length;
  }
  return 0;
}

int ReadShrunk(void* opaque, char* into, std::size_t count, std::size_t& got) {
  ShrinkState& state = StateOf<ShrinkState>(opaque);
  got = 0;
  while (got < count) {
    if (state.pending < TableSize) {
      const std::size_t step = std::min(count - got, TableSize - state.pending);
      std::memcpy(into + got, state.string.data() + state.pending, step);
      state.pending += step;
      got += step;
      continue;
    }
    if (state.failure != 0) return got > 0 ? 0 : state.failure;
    if (state.decoded == state.size || state.input.overran) break;
    std::size_t wrote = 0;
    if (const int error =
            DecodeCode(state, reinterpret_cast<unsigned char*>(into) + got, count - got, wrote)) {
      if (error == DataError) state.failure = error;
      if (got > 0) return 0;  // the bytes before the fault first
      return error;
    }
    got += wrote;
  }
  return 0;
}

}  // namespace

int StartShrink(const Source& stored, std::uint64_t size, std::uint32_t /*flags*/,
                Decoder& decoder) {
  Owned owned = NoState();
  ShrinkState* state = Make<ShrinkState>(owned);
  if (state == nullptr) return NotEnoughMemory;
  state->input.stored = stored;
  state->size = size;
  std::fill(state->free.begin() + FirstString, state->free.end(), true);
  decoder.read = ReadShrunk;
  decoder.state = std::move(owned);
  return 0;
}

}  // namespace platform::containers
