#pragma once

#include <string_view>

namespace checker {

// Can the named file be opened? Never ends the program and leaves no error pending.
bool ProbeFile(std::string_view name);

}  // namespace checker
