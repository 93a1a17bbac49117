#include "platform/platform.h"
#include "platform/system.h"

namespace platform {

// Each system spells a full path its own way (a drive and backslashes, or one tree of slashes).
std::string ExpandPath(std::string_view name) { return host::ExpandPath(name); }

}  // namespace platform
