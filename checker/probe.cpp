#include "checker/probe.h"

#include "platform/platform.h"

namespace checker {

namespace {
constexpr std::uint32_t ProbeRecordSize = 128;  // nothing is read, so it changes no answer
}  // namespace

bool ProbeFile(std::string_view name) {
  platform::FileRecord file;
  platform::SetIoChecking(false);
  platform::Bind(file, name);
  platform::OpenExisting(file, ProbeRecordSize);
  // Closed whether or not the open worked: a record that never opened fails its close too, so
  // any failure leaves a non-zero number pending.
  platform::Close(file);
  platform::SetIoChecking(true);
  return platform::TakeIoResult() == 0;
}

}  // namespace checker
