// What the platform's shared services use among themselves. Not for checker/, and not for the
// systems below, which only answer.
#pragma once

#include <string_view>

namespace platform {

// Records a failure of a checked operation called from `site`: aborts at once with checking
// on, otherwise leaves `code` pending.
void Fail(int code, const void* site);
// Ends the program the way Ctrl-C does if the user has pressed it since the last check.
void HonourBreak();
// Start-up's shares: the command line split, and the console writer with DirectScreen on.
void TakeCommandLine(std::string_view tail);
void StartConsoleWriter();

}  // namespace platform
