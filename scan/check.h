// One file checked as zoziri checks it: its stamp against the CRC-32 register of its whole
// content, the register preset to all ones and never complemented. A failing read is an answer
// of its own here, where zoziri ends with a runtime error.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/containers/core/walk.h"
#include "platform/host_mount.h"
#include "scan/not_entered.h"
#include "scan/result.h"

namespace scan {

// The block buffer starts on a page: the kernel copies a cached file into a destination at a
// page's start about three times as fast as into one 16 bytes past it, where glibc's new[]
// places a block of this size.
inline constexpr std::align_val_t ReadingAlignment{4096};
struct AlignedRelease {
  void operator()(unsigned char* block) const { ::operator delete[](block, ReadingAlignment); }
};

// What one worker reads with: its block buffer, and the count of bytes read by all.
struct Reading {
  std::unique_ptr<unsigned char[], AlignedRelease> buffer;
  std::atomic<std::uint64_t>* bytes_done = nullptr;
  // The first bytes of the file being read, which tell a format zoziri does not read.
  std::array<char, FirstBytesLooked> first{};
  std::size_t first_size = 0;
  // The whole content of the host file checked last, where one block held it and the check
  // found it unchanged throughout; no bytes otherwise.
  platform::containers::WholeContent whole;
};
inline constexpr std::size_t ReadingBlock = std::size_t{1} << 18;
// Answers false when the buffer cannot be had.
bool StartReading(Reading& reading, std::atomic<std::uint64_t>& bytes_done);

// The regular host file open as `handle`, which is left open; `result.path` is left as the
// caller set it. `opened` is the file's state as its open found it, which the check takes as
// the state before its first read (none: it is asked). Both answer false when Ctrl-C came
// first: the file is then left unchecked.
bool CheckHostFile(std::intptr_t handle, const platform::host::FileState* opened, Reading& reading,
                   Result& result);

// The file `entry` of `mount`, a level of the way that starts in `host`. A decoded member read
// whole without fault is handed back in `content`, where there was room for it, else its first
// and last bytes in `ends`.
bool CheckMember(const platform::containers::HostMount& host,
                 const platform::containers::Mount& mount, const platform::containers::Entry& entry,
                 Reading& reading, Result& result, std::unique_ptr<unsigned char[]>& content,
                 platform::containers::KeptEnds& ends);

}  // namespace scan
