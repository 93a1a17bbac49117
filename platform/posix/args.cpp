#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {

namespace {
std::vector<std::string> arguments;  // the command line, as start-up split it
}  // namespace

void posix::TakeCommandLine(int argc, char** argv) {
  // The shell has already split and unquoted; joining again with blanks and splitting the way a
  // DOS command tail is split keeps "zoziri 'a b'" the two arguments it always was.
  std::string tail;
  for (int k = 1; k < argc; ++k) {
    if (k > 1) tail += ' ';
    tail += argv[k];
  }
  arguments = SplitCommandTail(tail);
}

int ArgumentCount() { return static_cast<int>(arguments.size()); }

std::string Argument(int k) {
  if (k < 1 || k > ArgumentCount()) return {};
  return arguments[static_cast<std::size_t>(k - 1)];
}

}  // namespace platform
