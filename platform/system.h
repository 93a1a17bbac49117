// What each operating system supplies to the services that are the same everywhere (the console
// writer's line composition, the pending error, the runtime-error report, the heap). One
// implementation per system: platform/posix/, platform/windows/. Not for checker/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::system {

// Files, by a descriptor or HANDLE held as an integer. Each call answers 0 or the DOS code of
// its failure.
inline constexpr std::intptr_t NoHandle = -1;
inline constexpr int Interrupted = -1;  // from ReadSome: a signal came first; try again
// Opens an existing regular file for reading only; anything else fails with 5.
int OpenForReading(const std::string& name, std::intptr_t& handle);
int CloseHandle(std::intptr_t handle);
// Reads up to `count` bytes; `got` is 0 at the end of the file.
int ReadSome(std::intptr_t handle, char* into, std::size_t count, std::size_t& got);
int QuerySize(std::intptr_t handle, std::int64_t& size);
// The last-write date and time in the packed DOS layout; 0 when it cannot be had.
std::uint32_t QueryStamp(std::intptr_t handle);

// Writes all of `text` to the console; answers 0 or the system's error.
int WriteConsoleText(std::string_view text);
// Writes all of `text` to standard output, unbuffered; answers 0 or the system's error.
int WriteStandardOutput(std::string_view text);
// Whether Ctrl-C was pressed since start-up.
bool BreakPressed();
// Throws away what was typed ahead on the console.
void DiscardTypedAhead();
// `site` as an offset from the start of the program's image; 0 when it cannot be had.
std::uint32_t ImageOffset(const void* site);
[[noreturn]] void ExitWith(int status);

}  // namespace platform::system

namespace platform {

// Shared services that the systems' own code calls as well.
// Records a failure of a checked operation called from `site`: aborts at once with checking
// on, otherwise leaves `code` pending.
void Fail(int code, const void* site);
// Ends the program the way Ctrl-C does if the user has pressed it since the last check.
void HonourBreak();
// Start-up's console part: DirectScreen on.
void StartConsoleWriter();

}  // namespace platform
