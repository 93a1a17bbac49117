// What the POSIX services share among themselves and expose to their tests. Not for checker/.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace platform::posix {

// Where an errno came from: EIO means a read fault only during a read.
enum class Call { Read, Other };

// The DOS error code the checker sees for an errno.
int DosCodeForErrno(int error, Call call);

// A broken-down local time in the packed DOS layout: time word low, date word high. A year
// outside 1980 to 2107 wraps modulo 128 into the 7-bit year field.
std::uint32_t PackDosStamp(const std::tm& local);

// ExpandPath given the working directory ("" when it cannot be had).
std::string ExpandPathIn(std::string_view name, std::string_view cwd);

// Records a failure of a checked operation called from `site`: aborts at once with checking on,
// otherwise leaves `code` pending.
void Fail(int code, const void* site);

// Start-up's pieces, in the order it runs them.
void TakeCommandLine(int argc, char** argv);
void OpenConsole();

// Writes all of `text` to `fd`, retrying on EINTR and partial writes; answers 0 or the errno.
int WriteAll(int fd, std::string_view text);

// Ends the program the way Ctrl-C does if the user has pressed it since the last check.
void HonourBreak();
// The console's part of that: discard typed-ahead input and show "^C".
void EchoBreak();

}  // namespace platform::posix
