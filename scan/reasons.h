// Why a file could not be read, in a few words a user can act on.
#pragma once

#include <cstddef>
#include <string>

namespace scan {

// Where the failure came from: a member that cannot be opened for AccessDenied is one whose
// method this build cannot decode; a host file, one the user may not read.
enum class Origin : bool { Host, Member };

std::string ReasonFor(int code, Origin origin);

inline constexpr const char* ChangedWhileRead = "changed while read";
inline constexpr const char* NoRegularFile = "not a regular file";

// A folder that holds more entries than the scan lists of one folder: those past `most` are
// not checked, and the line says so rather than let the summary pass for the whole folder.
std::string TooManyEntries(std::size_t most);

}  // namespace scan
