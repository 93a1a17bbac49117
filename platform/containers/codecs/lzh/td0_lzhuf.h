// TeleDisk's advanced compression (file format 2.0 on): all that follows an image's 12-byte
// header as one LZHUF stream, Okumura and Yoshizaki's LZSS with an adaptive Huffman code, in a
// 4 KiB ring preset to spaces, matches of 3 to 60 bytes. It holds no size: the stream runs to
// the file's end, and the last byte's spare bits may decode to a few bytes more, which the
// image's end mark leaves unread.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/containers/core/source.h"

namespace platform::containers {

// More than a 2.88 MB floppy, its headers and some: a stream that holds more is no floppy.
inline constexpr std::size_t MaxTd0Decoded = std::size_t{8} << 20;

// Decodes the whole of `stored` into `bytes`, `size` of them, but never more than `most`:
// `fits` is false for a stream that holds more. Answers 0, DataError for a stream that is not
// one, NotEnoughMemory, or the code of a read of `stored` that failed.
int DecodeTd0Advanced(const Source& stored, std::size_t most,
                      std::unique_ptr<unsigned char[]>& bytes, std::size_t& size, bool& fits);

}  // namespace platform::containers
