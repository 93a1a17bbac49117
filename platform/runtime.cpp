// Termination, the runtime-error report, the pending I/O error and the heap.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/system.h"

namespace platform {

namespace {
bool io_checking = true;
int pending_error = 0;
}  // namespace

[[noreturn]] void Terminate(int status) {
  // Nothing is buffered: every byte was written, and checked, when it was produced.
  system::ExitWith(status & 0xFF);
}

[[noreturn]] void RuntimeErrorAbort(int n, const void* site) {
  const std::uint32_t offset = system::ImageOffset(site);
  std::array<char, 48> report{};
  const int length =
      std::snprintf(report.data(), report.size(), "Runtime error %03d at %04X:%04X.\r\n", n,
                    static_cast<unsigned>(offset >> 16), static_cast<unsigned>(offset & 0xFFFF));
  // Standard output may be the very thing that failed; the status still tells.
  (void)system::WriteStandardOutput(
      std::string_view(report.data(), static_cast<std::size_t>(length)));
  Terminate(n);
}

void SetIoChecking(bool on) { io_checking = on; }

int TakeIoResult() {
  const int result = pending_error;
  pending_error = 0;
  return result;
}

void Fail(int code, const void* site) {
  if (io_checking) RuntimeErrorAbort(code, site);
  pending_error = code;
}

[[gnu::noinline]] void* Allocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) RuntimeErrorAbort(HeapOverflow, __builtin_return_address(0));
  return block;
}

void Release(void* block) { std::free(block); }

}  // namespace platform
