// An ARC member's content from its stored bytes: the method's own stage, then, for every
// method but squashing, the run-length unpacking that ARC applies first when it packs. The
// content never runs past the member's size: a run or a string that would is a corrupt stream.
#include "platform/containers/codecs/arc/arc_decode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/containers/codecs/arc/arc_stages.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr unsigned RunMarker = 0x90;  // followed by a count, or by 0 for itself

struct ArcDecodeState {
  std::uint8_t method = 0;
  std::uint64_t size = 0;
  std::uint64_t produced = 0;
  int failure = 0;  // a corrupt stream, or a failed read, stays so
  bool end_checked = false;
  ArcInput input;
  SqueezeStage squeeze;
  LzwStage lzw;
  OldLzwStage old_lzw;
  // The stage's output that the unpacking has still to take.
  std::array<unsigned char, 16384> packed{};
  std::size_t packed_at = 0;
  std::size_t packed_length = 0;
  bool stage_ended = false;
  int stage_failure = 0;  // the stage's, once what it made before is unpacked
  // The unpacking's own: the last byte that a run repeats, what is left of a run, and a marker
  // whose count is the next byte.
  unsigned char last = 0;
  unsigned repeats = 0;
  bool marker = false;
};

bool Unpacks(std::uint8_t method) { return method != ArcSquashed && method != ArcOldCrunched; }

bool OldCrunched(std::uint8_t method) {
  return method == ArcOldCrunched || method == ArcOldPackedCrunched || method == ArcFastCrunched;
}

int Produce(ArcDecodeState& state, unsigned char* into, std::size_t room, std::size_t& made) {
  made = 0;
  switch (state.method) {
    case ArcPacked: {
      ArcInput& input = state.input;
      if (input.at == input.length) {
        if (const int error = RefillArcInput(input)) return error;
      }
      made = std::min(room, input.length - input.at);
      std::memcpy(into, input.buffer.data() + input.at, made);
      input.at += made;
      return 0;
    }
    case ArcSqueezed:
      return ProduceSqueezed(state.squeeze, state.input, into, room, made);
    case ArcOldCrunched:
    case ArcOldPackedCrunched:
    case ArcFastCrunched:
      return ProduceOldLzw(state.old_lzw, state.input, into, room, made);
    default:
      return ProduceLzw(state.lzw, state.input, into, room, made);
  }
}

// Unpacks runs into `into` until it is full or the stage's stream ends.
int Unpack(ArcDecodeState& state, unsigned char* into, std::size_t count, std::size_t& got) {
  while (got < count) {
    if (state.repeats > 0) {
      const auto run = static_cast<unsigned>(std::min<std::size_t>(state.repeats, count - got));
      std::memset(into + got, state.last, run);
      got += run;
      state.repeats -= run;
      continue;
    }
    if (state.packed_at == state.packed_length) {
      if (state.stage_failure != 0) return state.stage_failure;
      if (state.stage_ended) return 0;
      std::size_t made = 0;
      // What the stage made before it failed is unpacked first, so that the content ends
      // where the stream breaks, whatever the sizes of the reads.
      state.stage_failure = Produce(state, state.packed.data(), state.packed.size(), made);
      state.packed_at = 0;
      state.packed_length = made;
      state.stage_ended = made == 0;
      continue;
    }
    const unsigned char byte = state.packed[state.packed_at++];
    if (state.marker) {
      state.marker = false;
      if (byte == 0) {
        into[got++] = static_cast<unsigned char>(RunMarker);
      } else {
        state.repeats = byte - 1U;
      }
    } else if (byte == RunMarker) {
      state.marker = true;
    } else {
      into[got++] = byte;
      state.last = byte;
    }
  }
  return 0;
}

int Copy(ArcDecodeState& state, unsigned char* into, std::size_t count, std::size_t& got) {
  while (got < count && !state.stage_ended) {
    std::size_t made = 0;
    const int error = Produce(state, into + got, count - got, made);
    got += made;
    if (error != 0) return error;
    state.stage_ended = made == 0;
  }
  return 0;
}

int Next(ArcDecodeState& state, unsigned char* into, std::size_t count, std::size_t& got) {
  return Unpacks(state.method) ? Unpack(state, into, count, got) : Copy(state, into, count, got);
}

// Once the size is reached: DataError where the stream holds more of the content. ARC 5.21's
// squeezer can leave the end code out, so the bits after a squeezed member's last byte are
// taken for padding; so are the bytes after ARC 4's codes, whose own writer is not at hand to
// show how it ends them. Every other writer ends its stream where the content ends.
int CheckEnd(ArcDecodeState& state) {
  state.end_checked = true;
  if (state.repeats > 0 || state.lzw.pending_at < state.lzw.pending_end ||
      state.old_lzw.stacked > 0) {
    return DataError;
  }
  if (state.method == ArcSqueezed || OldCrunched(state.method)) return 0;
  unsigned char spare = 0;
  std::size_t more = 0;
  if (const int error = Next(state, &spare, 1, more)) return error;
  return more > 0 ? DataError : 0;
}

int Read(void* raw, char* into, std::size_t count, std::size_t& got) {
  auto& state = StateOf<ArcDecodeState>(raw);
  got = 0;
  if (state.failure != 0) return state.failure;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, state.size - state.produced));
  state.failure = Next(state, reinterpret_cast<unsigned char*>(into), wanted, got);
  state.produced += got;
  if (state.failure == 0 && state.produced == state.size && !state.end_checked) {
    state.failure = CheckEnd(state);
  }
  return state.failure;
}

}  // namespace

int RefillArcInput(ArcInput& input) {
  std::size_t got = 0;
  input.at = 0;
  input.length = 0;
  if (const int error =
          ReadAt(input.stored, input.offset, reinterpret_cast<char*>(input.buffer.data()),
                 input.buffer.size(), got)) {
    return error;
  }
  input.offset += got;
  input.length = got;
  return 0;
}

bool ArcMethodDecodes(std::uint8_t method) {
  return method == ArcPacked || method == ArcSqueezed || OldCrunched(method) ||
         method == ArcCrunched || method == ArcSquashed;
}

int StartArcDecoder(const Source& stored, std::uint64_t size, std::uint32_t variant,
                    Decoder& decoder) {
  auto* state = Make<ArcDecodeState>(decoder.state);
  if (state == nullptr) return NotEnoughMemory;
  state->method = static_cast<std::uint8_t>(variant);
  state->size = size;
  state->input.stored = stored;
  state->lzw.max_bits = variant == ArcSquashed ? LzwStage::MostBits : 12;
  state->lzw.bits_stored = variant == ArcCrunched;
  state->old_lzw.fast_hash = variant == ArcFastCrunched;
  decoder.read = Read;
  return 0;
}

}  // namespace platform::containers
