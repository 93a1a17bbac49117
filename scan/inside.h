// The members of containers, checked in each container's own order: every file of every
// folder, every drive of a partitioned disk, and every member that is a container in turn, to
// the depth zoziri reads.
#pragma once

#include <string>

#include "platform/system.h"
#include "scan/check.h"
#include "scan/members.h"
#include "scan/options.h"
#include "scan/sink.h"

namespace scan {

struct Walker {
  const Options& options;
  Reading& reading;
  Sink sink;
  const Helpers* helpers = nullptr;  // the other workers, when there are any
};

// Checks the host file `name` (of `folder` where there is one, else as typed), shown as
// `shown`, and then, when it is a container, everything in it. Answers false when the scan is
// to stop.
bool ScanHostFile(Walker& walker, const platform::host::Folder* folder, const std::string& name,
                  const std::string& shown, const std::string& last_name);

// `path` names something inside a container, as zoziri takes such a name: checks the member
// it names, or everything below the folder it names; `host_error` is what the host said of the
// whole name. Answers false when the scan is to stop.
bool ScanInside(Walker& walker, const std::string& path, int host_error);

}  // namespace scan
