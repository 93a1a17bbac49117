// What every disk image layer's fuzzer holds it to, on any bytes: opening the layer stays in
// bounds and ends, and so does reading the disk it presents, front to back in pieces of odd
// sizes and back at its end; each piece read again gives the same bytes. A file the image
// names (a parent, a backing file, an extent) is the same input again, so that chains are
// walked too, and end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/containers/core/format.h"

namespace layer_fuzz {

namespace containers = platform::containers;

inline void Require(bool holds) {
  if (!holds) std::abort();
}

struct Input {
  containers::MemoryState memory;
  int opened = 0;
};

inline int OpenSame(void* context, std::string_view name, containers::Owned& state,
                    containers::Source& file) {
  auto& input = *static_cast<Input*>(context);
  static_cast<void>(name);
  state = containers::NoState();
  ++input.opened;
  file = containers::MemorySource(input.memory);
  return 0;
}

// Enough to pass every structure of a small image, few enough to keep each run short.
constexpr std::uint64_t MaxBytes = 1 << 20;

inline void ReadPieces(const containers::Source& inner, std::uint64_t from, std::uint64_t to) {
  static constexpr std::size_t Pieces[] = {1, 511, 4097, 65537};
  std::vector<char> buffer(65537);
  std::vector<char> again(65537);
  std::size_t next = 0;
  for (std::uint64_t at = from; at < to;) {
    const std::size_t piece = Pieces[next++ % 4];
    std::size_t got = 0;
    if (containers::ReadAt(inner, at, buffer.data(), piece, got) != 0) return;
    Require(got <= piece && got <= inner.size - at);
    std::size_t got_again = 0;
    if (containers::ReadAt(inner, at, again.data(), piece, got_again) != 0) return;
    Require(got_again == got && std::memcmp(buffer.data(), again.data(), got) == 0);
    if (got < piece) return;
    at += got;
  }
}

// `image` opened as the layer's image, and every file it names as `input`; `opens`: how many
// files the layer may open at most (a chain's, or a descriptor's extents).
inline int FuzzImage(const containers::Layer& layer, int opens, const containers::Source& image,
                     Input& input) {
  containers::LayerContext context;
  context.related = {OpenSame, &input};
  containers::Owned state = containers::NoState();
  containers::Source inner;
  bool found = false;
  if (layer.open(image, context, state, inner, found) != 0 || !found) return 0;
  Require(input.opened <= opens);
  ReadPieces(inner, 0, std::min(inner.size, MaxBytes));
  if (inner.size > MaxBytes) ReadPieces(inner, inner.size - MaxBytes / 4, inner.size);
  return 0;
}

inline int Fuzz(const containers::Layer& layer, int opens, const std::uint8_t* data,
                std::size_t size) {
  Input input;
  input.memory = {data, size};
  return FuzzImage(layer, opens, containers::MemorySource(input.memory), input);
}

}  // namespace layer_fuzz
