// A result as one line of output: words for a reader, or one JSON object for a program.
#pragma once

#include <string>
#include <string_view>

#include "scan/result.h"

namespace scan {

// "passed     PATH", "modified   PATH   what is known", "unreadable PATH   why"; the path with
// its control characters made harmless, as zoziri's result line shows it. Ends with '\n'.
std::string TextLine(const Result& result);

// {"path": ..., "result": ..., "stamp": ..., "register": ..., "stamp_is_date": ...,
// "stamp_date": ..., "size": ..., "reason": ..., "host_file": ..., "not_entered": ...}, with
// "path_hex" after "path" when the name is no valid UTF-8 or the result is `unnamed`. Ends with
// '\n'.
std::string JsonLine(const Result& result);

// "PATH CRC32\n" for a host file read whole, with the common CRC-32 (the register's complement)
// in upper-case hex, as an SFV list holds it; "" for any other result, and for a path that the
// list cannot hold (a line end in it, or a ';' first, which makes a comment).
std::string SfvLine(const Result& result);

// `text` as a JSON string, quotes included; each byte of no valid UTF-8 sequence becomes
// U+FFFD, and `valid` says whether there were none.
std::string JsonString(std::string_view text, bool& valid);

}  // namespace scan
