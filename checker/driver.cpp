// zoziri: tells whether a protected file has changed since it was protected.
//
// One straight chain: banner, exactly one argument, can the file be opened, does its stamp still
// match its content, one result line, and an exit status a script can test.
#include <string>
#include <string_view>

#include "checker/integrity.h"
#include "checker/messages.h"
#include "checker/probe.h"
#include "checker/shown_path.h"
#include "platform/platform.h"

namespace {

void WriteLine(std::string_view text) {
  platform::Write(text);
  platform::WriteLineEnd();
}

// The result line names the file by its full path, never as typed.
[[noreturn]] void Report(const std::string& name, std::string_view outcome, int status) {
  platform::Write(checker::LeadIn);
  platform::Write(checker::ShownPath(platform::ExpandPath(name)));
  platform::Write(outcome);
  platform::WriteLineEnd();
  platform::Terminate(status);
}

}  // namespace

int main(int argc, char** argv) {
  platform::StartUp(argc, argv);

  platform::SetDirectScreen(true);
  WriteLine(checker::Title);
  WriteLine(checker::Attribution);
  platform::SetDirectScreen(false);
  platform::WriteLineEnd();

  if (platform::ArgumentCount() != 1) {
    WriteLine(checker::Usage);
    platform::Terminate(checker::StatusUsage);
  }
  const std::string name = platform::Argument(1);
  if (!checker::ProbeFile(name)) Report(name, checker::NotFound, checker::StatusNotFound);
  if (!checker::CheckIntegrity(name)) Report(name, checker::Modified, checker::StatusModified);
  Report(name, checker::Passed, checker::StatusPassed);
}
