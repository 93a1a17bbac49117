#pragma once

#include <string>
#include <string_view>

namespace checker {

// The path as it may safely reach a terminal: every control character a terminal would act on
// (codes 0 to 31 and 127, and the C1 controls 128 to 159, raw or UTF-8 encoded) becomes '?', so
// a file or directory name cannot move the cursor, retitle the window or send escape sequences;
// so does each invisible character that reorders or breaks the text around it (the
// bidirectional marks, embeddings, overrides and isolates, and the line and paragraph
// separators), so that "gnp.exe" cannot be shown as "exe.png" nor one line as two. Everything
// else, valid UTF-8 and stray bytes alike, stands as it is.
std::string ShownPath(std::string_view path);

// Whether `code` is one of those invisible characters: U+061C, U+200E and U+200F, U+202A to
// U+202E, U+2066 to U+2069, U+2028 and U+2029.
bool IsLayoutControl(char32_t code);

}  // namespace checker
