#include <windows.h>

#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {
std::vector<std::string> arguments;  // the command line, as start-up split it
}  // namespace

std::wstring_view windows::SkipProgramName(std::wstring_view line) {
  std::size_t at = 0;
  if (!line.empty() && line.front() == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring_view::npos ? line.size() : at + 1;
  } else {
    while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  return line.substr(at);
}

namespace windows {
// The tail in UTF-8: the separators, codes 1 to 32, are the same bytes in either form.
void TakeCommandLine() { arguments = SplitCommandTail(Narrow(SkipProgramName(GetCommandLineW()))); }
}  // namespace windows

int ArgumentCount() { return static_cast<int>(arguments.size()); }

std::string Argument(int k) {
  if (k < 1 || k > ArgumentCount()) return {};
  return arguments[static_cast<std::size_t>(k - 1)];
}

}  // namespace platform
