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

}  // namespace platform::posix
