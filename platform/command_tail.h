// Splitting a command tail into arguments, the same on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits at every byte of code 1 to 32; a run of them is one separator and there is no quoting,
// so "a b" is two arguments however the shell delivered it.
std::vector<std::string> SplitCommandTail(std::string_view tail);

}  // namespace platform
