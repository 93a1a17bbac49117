#pragma once

#include <string>
#include <string_view>

namespace checker {

// The path as it may safely reach a terminal: every control character a terminal would act on
// (codes 0 to 31 and 127, and the C1 controls 128 to 159, raw or UTF-8 encoded) becomes '?', so
// a file or directory name cannot move the cursor, retitle the window or send escape sequences.
// Everything else, valid UTF-8 and stray bytes alike, stands as it is.
std::string ShownPath(std::string_view path);

}  // namespace checker
