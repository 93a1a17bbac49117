/*
 * Turns a format's answers about where disk bytes lie into plain reads of a virtual disk.
 * ReadBlockDisk asks `locate` for the stretch at the current offset, lets GrowInFile lengthen one
 * that lies in the image file, has ReadStretch fill it, and goes on from there. The disk below may
 * itself be a BlockDisk, so a chain of images is read by recursion. Failures return a nonzero
 * code; 0 with a short `got` means the bytes ended early.
 */
#include "platform/containers/disks/blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// The disk below is read where it reaches; past its end the disk reads zeros, as a backing file
// shorter than its overlay does.
int ReadBelow(const Source& below, std::uint64_t offset, char* into, std::size_t count,
              std::size_t& got) {
  got = 0;
  // Compared before subtracting, since the unsigned difference would wrap. With 1000 bytes below,
  // 300 asked for at 900 become 100 read and 200 zeros.
  const std::uint64_t held = offset >= below.size ? 0 : below.size - offset;
  const auto from_below = static_cast<std::size_t>(std::min<std::uint64_t>(count, held));
  if (from_below > 0) {
    if (const int error = ReadFull(below, offset, into, from_below, got)) return error;
    // The source ended before its stated size: the read stays short rather than passing zeros off
    // as its data.
    if (got < from_below) return 0;
  }
  std::memset(into + from_below, 0, count - from_below);
  got = count;
  return 0;
}

// A stretch in the file, grown by the stretches after it that lie right behind it there.
int GrowInFile(const BlockDisk& disk, std::uint64_t offset, std::uint64_t count, Stretch& stretch) {
  while (stretch.length < count) {
    Stretch next;
    if (const int error =
            disk.locate(disk.format, offset + stretch.length, count - stretch.length, next)) {
      return error;
    }
    // Whatever cannot be joined is dropped here; ReadBlockDisk locates it again on its next turn.
    if (next.lies != Lies::InFile || next.length == 0 || next.at != stretch.at + stretch.length) {
      return 0;
    }
    // Capped so that `count - stretch.length` never wraps and the read stays within the caller's
    // buffer.
    stretch.length += std::min(next.length, count - stretch.length);
  }
  return 0;
}

int ReadStretch(const BlockDisk& disk, const Stretch& stretch, std::uint64_t offset, char* into,
                std::size_t count, std::size_t& got) {
  switch (stretch.lies) {
    case Lies::InFile:
      return ReadFull(disk.file, stretch.at, into, count, got);
    case Lies::Below:
      return ReadBelow(disk.below, offset, into, count, got);
    case Lies::Packed:
      return disk.unpack(disk.format, offset, into, count, got);
    case Lies::Filled:
      std::memset(into, stretch.fill, count);
      got = count;
      return 0;
    case Lies::Zeros:
      break;
  }
  std::memset(into, 0, count);
  got = count;
  return 0;
}

}  // namespace

int ReadFull(const Source& source, std::uint64_t offset, char* into, std::size_t count,
             std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t part = 0;
    if (const int error = ReadAt(source, offset + got, into + got, count - got, part)) {
      return error;
    }
    // An empty read is the end; without this the loop would never finish.
    if (part == 0) return 0;
    got += part;
  }
  return 0;
}

// Every format's disk shares this one reader, so its address identifies them all.
bool PresentedByAnImage(const Source& bytes) { return bytes.read_at == ReadBlockDisk; }

int ReadBlockDisk(void* state, std::uint64_t offset, char* into, std::size_t count,
                  std::size_t& got) {
  const auto& disk = *static_cast<const BlockDisk*>(state);
  got = 0;
  if (offset >= disk.size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, disk.size - offset));
  while (got < count) {
    const std::uint64_t left = count - got;
    Stretch stretch;
    if (const int error = disk.locate(disk.format, offset + got, left, stretch)) return error;
    if (stretch.length == 0) return 0;
    stretch.length = std::min(stretch.length, left);
    if (stretch.lies == Lies::InFile) {
      if (const int error = GrowInFile(disk, offset + got, left, stretch)) return error;
    }
    const auto wanted = static_cast<std::size_t>(stretch.length);
    std::size_t part = 0;
    if (const int error = ReadStretch(disk, stretch, offset + got, into + got, wanted, part)) {
      return error;
    }
    got += part;
    // The bytes that did arrive are already counted in `got`.
    if (part < wanted) return 0;
  }
  return 0;
}

}  // namespace platform::containers
