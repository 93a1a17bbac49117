// LZHUF as TeleDisk uses it is LHA's -lh1- without LHA's sizes: the same adaptive code of 314
// symbols (256 bytes and 58 lengths), the same fixed code for a match's top 6 bits of place,
// the same halving of the weights at 0x8000. So it is decoded by that decoder, told that the
// content is one byte longer than the most allowed, and read to where the stored bytes end.
#include "platform/containers/codecs/lzh/td0_lzhuf.h"

#include <algorithm>

#include "platform/containers/codecs/lzh/lzh_decode.h"
#include "platform/containers/core/decoder.h"
#include "platform/containers/core/owned.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

constexpr std::size_t Piece = 64 << 10;

}  // namespace

int DecodeTd0Advanced(const Source& stored, std::size_t most,
                      std::unique_ptr<unsigned char[]>& bytes, std::size_t& size, bool& fits) {
  size = 0;
  fits = false;
  Decoder decoder;
  if (const int error = StartLh1(stored, std::uint64_t{most} + 1, 0, decoder)) return error;
  std::size_t capacity = 0;
  // Each read gives at least a byte or ends the stream, and the decoder stops one byte past
  // `most`: the loop ends there at the latest.
  for (;;) {
    const std::size_t wanted = std::min(size + Piece, most + 1);
    if (!Reserve(bytes, capacity, size, wanted)) return NotEnoughMemory;
    std::size_t got = 0;
    if (const int error =
            ReadDecoded(decoder, reinterpret_cast<char*>(bytes.get() + size), wanted - size, got)) {
      return error;
    }
    if (got == 0) break;
    size += got;
    if (size > most) return 0;
  }
  fits = true;
  return 0;
}

}  // namespace platform::containers
