// Virtual disks kept in blocks: the disk image formats (dynamic VHD, VDI, qcow2, VMDK) each map
// a disk offset to where its bytes lie: in the image file, nowhere (zeros), in the file below
// (a parent, a backing file), or packed in a way only the format unpacks. One reader walks
// those stretches for all of them, and reads stretches that lie one after another in the file
// with one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/containers/core/format.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"

namespace platform::containers {

enum class Lies : std::uint8_t {
  InFile,  // at `at` of the image file
  Zeros,   // never written
  Below,   // the same offset of the disk below
  Packed,  // compressed: the format's `unpack` reads it
  Filled,  // every byte `fill` (a floppy sector stored as one repeated byte)
};

struct Stretch {
  Lies lies = Lies::Zeros;
  std::uint64_t at = 0;      // InFile: where its first byte lies in the file
  std::uint64_t length = 0;  // bytes from the offset asked for; 0 ends the read there
  unsigned char fill = 0;    // Filled: the byte
};

struct BlockDisk {
  // Where the bytes from disk offset `offset` lie, for at most `left` bytes.
  int (*locate)(const void* format, std::uint64_t offset, std::uint64_t left,
                Stretch& stretch) = nullptr;
  // A Packed stretch's bytes; `got` short where they end.
  int (*unpack)(const void* format, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) = nullptr;
  const void* format = nullptr;  // the format's state, handed to both
  Source file;                   // the image file
  Source below;                  // the disk below; none (size 0): zeros
  std::uint64_t size = 0;        // the disk's
};

// Reads `disk` as a Source reads; its state is the BlockDisk.
int ReadBlockDisk(void* disk, std::uint64_t offset, char* into, std::size_t count,
                  std::size_t& got);
inline Source BlockDiskSource(BlockDisk& disk) { return {ReadBlockDisk, &disk, disk.size}; }

// Up to `count` bytes from `offset`, short only where `source` ends.
int ReadFull(const Source& source, std::uint64_t offset, char* into, std::size_t count,
             std::size_t& got);

// How many files a chain of images (a child and its parents, an image and its backing files)
// may hold, the image itself and a raw file at the bottom counted; a longer one is not read
// (ChainTooLong).
constexpr int MaxChainFiles = 16;

// Whether `bytes` are a disk that an image presents (a BlockDisk). What lies on such a disk is
// what the machine that runs the image sees, a partition table and volumes; another emulator's
// image file there is only data to that machine (a qcow2 file named as a raw backing file), so
// the disk image layers do not look for one in it.
bool PresentedByAnImage(const Source& bytes);

// How many bytes one compressed byte decodes to at most: deflate's 1032, and zstd's, whose
// smallest frame of a cluster of one repeated byte is about 13 bytes for 64 KiB.
constexpr std::uint64_t DeflateInflation = 1032;
constexpr std::uint64_t ZstdInflation = 5120;

// What decoding the compressed blocks of an image file of `file_size` bytes may produce in all,
// for a method of `inflation`. The blocks a file holds decode to at most that many times its
// size, so reading every block of a disk once decodes no more. A reader that comes back to a
// block it let go of decodes it again; twice all a file can hold is more than any way through a
// disk takes (real disks' blocks hold far less than the most, and zoziri-scan reads each member
// once). It stops a file whose tables send each read to another block, over and over (grains
// cross-linked under a capacity far beyond the file), whose decoding would otherwise grow with
// the disk it claims rather than with the file.
inline std::uint64_t UnpackAllowance(std::uint64_t file_size,
                                     std::uint64_t inflation = DeflateInflation) {
  constexpr std::uint64_t Rereads = 2;
  const std::uint64_t most = UINT64_MAX / (inflation * Rereads);
  return (file_size < most ? file_size : most) * inflation * Rereads;
}

// The error of a file an image names (Related::open) as the image's answer: a name the platform
// refuses to follow refuses the image; a file that is missing or unreadable leaves it no image of
// the format, as before any name was read.
inline int RelatedRefusal(int error) { return error == NamesFileElsewhere ? error : 0; }

// An array that never throws: nullptr when memory runs out.
template <class T>
std::unique_ptr<T[]> MakeArray(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]{});
}

inline std::uint16_t Be16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
inline std::uint32_t Be32(const unsigned char* at) {
  return static_cast<std::uint32_t>(Be16(at)) << 16 | Be16(at + 2);
}
inline std::uint64_t Be64(const unsigned char* at) {
  return static_cast<std::uint64_t>(Be32(at)) << 32 | Be32(at + 4);
}

// A sector-count or entry-count field times its unit, or false when that overflows.
inline bool ProductFits(std::uint64_t count, std::uint64_t unit, std::uint64_t& product) {
  if (unit != 0 && count > UINT64_MAX / unit) return false;
  product = count * unit;
  return true;
}

}  // namespace platform::containers
