// Start-up and termination, the runtime-error report, the pending I/O error and the heap.
#include <array>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

namespace {

bool io_checking = true;
int pending_error = 0;

// The block buffer's 256-bit loads never straddle a cache line from this boundary on.
constexpr std::align_val_t BlockAlignment{64};

// The return address is stepped back by one so that it lies inside the call instruction.
std::uint32_t ImageOffset(const void* site) {
  const std::uintptr_t base = host::ImageBase();
  const auto at = reinterpret_cast<std::uintptr_t>(site);
  if (site == nullptr || at <= base || at - base - 1 > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(at - base - 1);
}

}  // namespace

void StartUp(int argc, char** argv) {
  host::InstallBreakHandler();
  TakeCommandLine(host::CommandTail(argc, argv));
  host::OpenConsole();
  StartConsoleWriter();
}

[[noreturn]] void Terminate(int status) {
  // Nothing is buffered: every byte was written, and checked, when it was produced.
  host::ExitWith(status & 0xFF);
}

[[noreturn]] void RuntimeErrorAbort(int n, const void* site) {
  const std::uint32_t offset = ImageOffset(site);
  std::array<char, 48> report{};
  const int length =
      std::snprintf(report.data(), report.size(), "Runtime error %03d at %04X:%04X.\r\n", n,
                    static_cast<unsigned>(offset >> 16), static_cast<unsigned>(offset & 0xFFFF));
  // Standard output may be the very thing that failed; the status still tells.
  (void)host::WriteStandardOutput(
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

std::uint64_t CpuCapabilities() { return host::CpuCapabilities(); }

[[gnu::noinline]] void* Allocate(std::size_t size) {
  void* block = ::operator new(size, BlockAlignment, std::nothrow);
  if (block == nullptr) RuntimeErrorAbort(HeapOverflow, __builtin_return_address(0));
  return block;
}

void Release(void* block) { ::operator delete(block, BlockAlignment); }

}  // namespace platform
