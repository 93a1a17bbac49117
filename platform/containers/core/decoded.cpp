#include "platform/containers/core/decoded.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// Chunks small enough that a file whose clusters lie in many places of the image (each place's
// chunk read a cluster at a time, in turn) finds every place's chunk still held: 512 of them.
constexpr std::size_t ChunkSize = std::size_t{64} << 10;
constexpr std::size_t ChunksHeld = HeldWhole / ChunkSize;
constexpr std::uint64_t ChunksPerSpan = AccessSpan / ChunkSize;
// What one access point's copy of a decoder holds: our inflater's state, window and input, the
// largest of the decoders that copy themselves.
constexpr std::uint64_t AccessPointMemory = 180 << 10;
constexpr std::uint64_t ChunkBookkeeping = 4 * sizeof(std::uint64_t);  // a chunk's slots
constexpr std::uint64_t NoChunk = ~std::uint64_t{0};

using Chunk = std::unique_ptr<unsigned char[]>;

struct AccessPoint {
  std::uint64_t at = 0;  // the chunk the decoder stands at
  Decoder decoder;
};

struct DecodedState {
  Content content;
  std::uint64_t chunk_count = 0;        // the member's chunks, the last perhaps short
  std::unique_ptr<Chunk[]> chunks;      // by chunk number; held or not
  std::unique_ptr<std::size_t[]> fill;  // the bytes each held chunk has
  // The held chunks in the order they were last read, linked by number both ways, so that the
  // one read longest ago is let go at once however many the member has.
  std::unique_ptr<std::uint64_t[]> older;
  std::unique_ptr<std::uint64_t[]> newer;
  std::uint64_t oldest = NoChunk;
  std::uint64_t newest = NoChunk;
  std::size_t held = 0;
  Chunk passing;  // where a chunk decoded on the way to another goes when none may be let go
  Decoder live;   // the decoder, standing at chunk `live_at`
  std::uint64_t live_at = 0;
  std::unique_ptr<AccessPoint[]> points;  // in order, one a span at most
  std::size_t point_count = 0;
  std::uint64_t end = ~std::uint64_t{0};  // the chunk the stream ended in, once it did
  int failure = 0;                        // a stream that failed stays failed
  KeptEnds ends;
};

// A read wholly within the kept first or last bytes, answered from them.
bool FromKeptEnds(const KeptEnds& ends, std::uint64_t offset, char* into, std::size_t count,
                  std::size_t& got) {
  if (ends.bytes == nullptr || offset >= ends.size) return false;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, ends.size - offset));
  const std::uint64_t tail_start = ends.size - EndKept;
  const unsigned char* from = nullptr;
  if (offset + wanted <= EndKept) {
    from = ends.bytes.get() + offset;
  } else if (offset >= tail_start) {
    from = ends.bytes.get() + EndKept + (offset - tail_start);
  } else {
    return false;
  }
  std::memcpy(into, from, wanted);
  got = wanted;
  return true;
}

void Unlink(DecodedState& state, std::uint64_t chunk) {
  const std::uint64_t before = state.older[chunk];
  const std::uint64_t after = state.newer[chunk];
  (before == NoChunk ? state.oldest : state.newer[before]) = after;
  (after == NoChunk ? state.newest : state.older[after]) = before;
}

void MakeNewest(DecodedState& state, std::uint64_t chunk) {
  state.older[chunk] = state.newest;
  state.newer[chunk] = NoChunk;
  (state.newest == NoChunk ? state.oldest : state.newer[state.newest]) = chunk;
  state.newest = chunk;
}

int Restart(DecodedState& state) {
  state.live = Decoder{};
  state.live_at = 0;
  const Content& content = state.content;
  return content.decode(content.stored, content.size, content.variant, state.live);
}

// Puts the live decoder at `chunk`, or before it: where it stands when that is not past it and
// no access point lies between, else at the nearest point, else at the start.
int Reposition(DecodedState& state, std::uint64_t chunk) {
  const AccessPoint* nearest = nullptr;
  for (std::size_t k = 0; k < state.point_count && state.points[k].at <= chunk; ++k) {
    nearest = &state.points[k];
  }
  const std::uint64_t from = nearest == nullptr ? 0 : nearest->at;
  if (state.live.read != nullptr && state.live_at <= chunk && state.live_at >= from) return 0;
  if (nearest == nullptr) return Restart(state);
  state.live = Decoder{};
  if (const int error = nearest->decoder.copy(nearest->decoder.state.get(), state.live)) {
    return error;
  }
  state.live_at = nearest->at;
  return 0;
}

// Where the chunk is decoded to: its own buffer when it is held already or there is room for
// one more, else, for the chunk a read wants, the buffer of the one read longest ago. A chunk
// only passed on the way to another lets none go (it goes to the passing buffer, and is not
// kept): a read that comes back to a place far behind would otherwise push out of the cache
// the chunks that reads of other places are using.
int Room(DecodedState& state, std::uint64_t chunk, bool wanted, unsigned char*& into) {
  Chunk& own = state.chunks[chunk];
  const bool room = state.chunk_count <= ChunksHeld || state.held < ChunksHeld;
  if (own == nullptr && (room || !wanted)) {
    Chunk& made = room ? own : state.passing;
    if (made == nullptr) made.reset(new (std::nothrow) unsigned char[ChunkSize]);
    if (made == nullptr) return NotEnoughMemory;
    if (room) {
      ++state.held;
      MakeNewest(state, chunk);
    }
  } else if (own == nullptr) {
    const std::uint64_t oldest = state.oldest;
    Unlink(state, oldest);
    own = std::move(state.chunks[oldest]);
    MakeNewest(state, chunk);
  }
  into = own != nullptr ? own.get() : state.passing.get();
  return 0;
}

// Decodes the live decoder's chunk, into the cache or past it, and takes an access point where
// a span starts and none was taken yet.
int DecodeChunk(DecodedState& state, bool wanted) {
  const std::uint64_t chunk = state.live_at;
  unsigned char* buffer = nullptr;
  if (const int error = Room(state, chunk, wanted, buffer)) return error;
  const std::uint64_t first = chunk * ChunkSize;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, state.content.size - first));
  std::size_t filled = 0;
  while (filled < length) {
    std::size_t got = 0;
    char* into = reinterpret_cast<char*>(buffer) + filled;
    if (const int error = ReadDecoded(state.live, into, length - filled, got)) return error;
    if (got == 0) break;
    filled += got;
  }
  state.fill[chunk] = filled;
  if (filled < length) state.end = chunk;
  state.live_at = chunk + 1;
  const bool span_starts = state.live_at % ChunksPerSpan == 0 && state.live_at < state.chunk_count;
  const bool beyond =
      state.point_count == 0 || state.points[state.point_count - 1].at < state.live_at;
  if (span_starts && beyond && state.live.copy != nullptr && state.chunk_count > ChunksHeld) {
    AccessPoint& point = state.points[state.point_count];
    if (const int error = state.live.copy(state.live.state.get(), point.decoder)) return error;
    point.at = state.live_at;
    ++state.point_count;
  }
  return 0;
}

int Produce(DecodedState& state, std::uint64_t chunk) {
  if (const int error = Reposition(state, chunk)) return error;
  // Each turn decodes one chunk on: the target is at most a span away, or the start is.
  while (state.live_at <= chunk && state.live_at <= state.end) {
    if (const int error = DecodeChunk(state, state.live_at == chunk)) return error;
  }
  return 0;
}

int ReadDecodedAt(void* raw, std::uint64_t offset, char* into, std::size_t count,
                  std::size_t& got) {
  auto& state = *static_cast<DecodedState*>(raw);
  got = 0;
  if (state.failure != 0) return state.failure;
  if (FromKeptEnds(state.ends, offset, into, count, got)) return 0;
  while (got < count && offset + got < state.content.size) {
    const std::uint64_t at = offset + got;
    const std::uint64_t chunk = at / ChunkSize;
    if (chunk > state.end) return 0;
    if (state.chunks[chunk] == nullptr) {
      if (const int error = Produce(state, chunk)) {
        state.failure = error;
        return error;
      }
    }
    if (state.chunks[chunk] == nullptr) return 0;  // the stream ended before this chunk
    if (state.newest != chunk) {
      Unlink(state, chunk);
      MakeNewest(state, chunk);
    }
    const std::size_t inner = static_cast<std::size_t>(at % ChunkSize);
    if (inner >= state.fill[chunk]) return 0;
    const auto part = std::min<std::size_t>(count - got, state.fill[chunk] - inner);
    std::memcpy(into + got, state.chunks[chunk].get() + inner, part);
    got += part;
  }
  return 0;
}

int Allocate(DecodedState& state) {
  state.chunk_count = (state.content.size + ChunkSize - 1) / ChunkSize;
  const auto slots = static_cast<std::size_t>(state.chunk_count + 1);
  state.chunks.reset(new (std::nothrow) Chunk[slots]);
  state.fill.reset(new (std::nothrow) std::size_t[slots]());
  state.older.reset(new (std::nothrow) std::uint64_t[slots]);
  state.newer.reset(new (std::nothrow) std::uint64_t[slots]);
  state.points.reset(new (std::nothrow) AccessPoint[state.chunk_count / ChunksPerSpan + 1]);
  const bool made = state.chunks != nullptr && state.fill != nullptr && state.older != nullptr &&
                    state.newer != nullptr && state.points != nullptr;
  return made ? 0 : NotEnoughMemory;
}

}  // namespace

std::uint64_t DecodedMemory(std::uint64_t size) {
  if (size <= HeldWhole) return size;
  return HeldWhole + ChunkSize + (size / AccessSpan + 1) * AccessPointMemory +
         (size / ChunkSize + 1) * ChunkBookkeeping;
}

bool StartKeeping(KeptEnds& ends, std::uint64_t size) {
  ends = KeptEnds{};
  if (size <= HeldWhole) return false;
  ends.bytes.reset(new (std::nothrow) unsigned char[2 * EndKept]);
  ends.size = size;
  return ends.bytes != nullptr;
}

void KeepEnds(KeptEnds& ends, std::uint64_t position, const unsigned char* block,
              std::size_t count) {
  if (ends.bytes == nullptr) return;
  const std::uint64_t end = position + count;
  if (position < EndKept) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(end, EndKept) - position);
    std::memcpy(ends.bytes.get() + position, block, part);
  }
  const std::uint64_t tail_start = ends.size - EndKept;
  if (end > tail_start && position < ends.size) {
    const std::uint64_t first = std::max(position, tail_start);
    const auto part = static_cast<std::size_t>(std::min(end, ends.size) - first);
    std::memcpy(ends.bytes.get() + EndKept + (first - tail_start), block + (first - position),
                part);
  }
}

int StartDecoded(Content& content, DecodeBudget& budget, Owned& state, Source& bytes,
                 KeptEnds ends) {
  const std::uint64_t memory = DecodedMemory(content.size);
  if (memory > budget.left) return FileNotFound;
  Owned owned = NoState();
  auto* decoded = Make<DecodedState>(owned);
  if (decoded == nullptr) return NotEnoughMemory;
  decoded->content = std::move(content);
  if (const int error = Allocate(*decoded)) return error;
  if (const int error = Restart(*decoded)) return error;
  if (ends.size == decoded->content.size) decoded->ends = std::move(ends);
  budget.left -= memory;
  state = std::move(owned);
  bytes = {ReadDecodedAt, decoded, decoded->content.size};
  return 0;
}

}  // namespace platform::containers
