// Ctrl-C: noted by the system when it comes, acted on here at the next console write or block
// read, so the program ends between two whole operations and never inside one.
#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

void HonourBreak() {
  if (!host::BreakPressed()) return;
  host::DiscardTypedAhead();
  // "^C" unless the terminal echoed it already; the line end always, as the echo ends no line.
  // The program ends either way.
  (void)host::WriteConsoleText(host::BreakEchoed() ? "\r\n" : "^C\r\n");
  Terminate(BreakStatus);
}

}  // namespace platform
