// The command line, split once at start-up the way a DOS command tail is.
#include <vector>

#include "platform/command_tail.h"
#include "platform/platform.h"
#include "platform/services.h"

namespace platform {

namespace {
std::vector<std::string> arguments;
}  // namespace

void TakeCommandLine(std::string_view tail) { arguments = SplitCommandTail(tail); }

int ArgumentCount() { return static_cast<int>(arguments.size()); }

std::string Argument(int k) {
  if (k < 1 || k > ArgumentCount()) return {};
  return arguments[static_cast<std::size_t>(k - 1)];
}

}  // namespace platform
