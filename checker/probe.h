#pragma once

#include <string>

namespace checker {

// Can the named file be opened? Never ends the program and leaves no error pending.
bool ProbeFile(std::string name);

}  // namespace checker
