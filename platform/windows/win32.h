// What the Windows services share among themselves and expose to their tests. Not for checker/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::windows {

// Windows error codes are DOS codes; those of the critical errors 19 to 31 become 150 + (code -
// 19), as a DOS runtime reports them, and any code DOS never had is 162, general failure.
int DosCodeForWindowsError(std::uint32_t code);

// The command tail: what follows the program name, skipped by the rules Windows itself uses
// (a name in quotes runs to the closing quote, any other to the first blank or tab).
std::wstring_view SkipProgramName(std::wstring_view command_line);

// ExpandPath given `base`, the full path of the folder a relative `name` starts from: the
// current directory, or for a name with a drive letter that drive's current directory.
std::string ExpandDosPath(std::string_view name, std::string_view base);

// UTF-8 and UTF-16, as the API wants them; what does not convert becomes U+FFFD.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace platform::windows
