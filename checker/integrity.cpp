#include "checker/integrity.h"

#include <algorithm>

#include "checker/crc32.h"
#include "platform/platform.h"

namespace checker {

namespace {

constexpr std::uint32_t RegisterPreset = 0xFFFFFFFF;

// The length of the next block: what is left, up to MaxBlock. Taken afresh each time, so a file
// that grows while it is read is read to its new end in the largest blocks and a length of 0 can
// never spin. A file cut short behind the position asks for a whole block, which reads short
// and ends the check with runtime error 100 rather than passing over bytes that are gone.
std::uint16_t NextBlock(std::int64_t position, std::int64_t size) {
  const std::int64_t left = size - position;
  if (left < 0) return MaxBlock;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(left, MaxBlock));
}

}  // namespace

bool CheckIntegrity(std::string_view name) {
  platform::FileRecord file;
  platform::Bind(file, name);
  platform::OpenExisting(file, 1);
  auto* buffer = static_cast<unsigned char*>(platform::Allocate(MaxBlock));
  // The stamp is read before any content. One that cannot be had matches no register: any
  // stand-in value would let the content that has it pass.
  std::uint32_t stamp = 0;
  const bool stamped = platform::GetFileStamp(file, stamp);

  std::uint32_t reg = RegisterPreset;
  do {
    const std::int64_t position = platform::FilePos(file);
    const std::int64_t size = platform::FileSize(file);
    const std::uint16_t block = NextBlock(position, size);
    platform::ReadBlock(file, buffer, block);
    reg = AdvanceCrc32(reg, buffer, block);
  } while (!platform::Eof(file));

  platform::Release(buffer);
  platform::Close(file);
  return stamped && reg == stamp;
}

}  // namespace checker
