// Ctrl-C: noted by the system when it comes, acted on here at the next console write or block
// read, so the program ends between two whole operations and never inside one.
#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

void HonourBreak() {
  if (!host::BreakPressed()) return;
  host::DiscardTypedAhead();
  (void)host::WriteConsoleText("^C\r\n");  // the program ends either way
  Terminate(BreakStatus);
}

}  // namespace platform
