// The scan cut into tasks, in the order of the walk: one a regular host file (with what is
// inside it), one a name inside a container, one a line already known. A task is done by one
// worker, so that a container and everything opened through it are used by one thread.
#pragma once

#include <memory>
#include <string>

#include "platform/system.h"

#include "scan/inside.h"
#include "scan/options.h"

namespace scan {

enum class TaskKind : std::uint8_t { HostFile, Inside, Report };

struct Task {
  TaskKind kind = TaskKind::Report;
  std::string name;  // the host file (in `folder`, when there is one), or the name inside a
                     // container
  std::shared_ptr<const platform::host::Folder> folder;  // a host file's, met in a folder's walk
  std::string shown;                                     // the path as it is reported
  std::string last;          // the host file's own name, for --include and --exclude
  std::string reason;        // a report's
  int host_error = 0;        // an Inside task's: what the host said of the whole name
  bool unlisted = false;     // a report's: of a folder that could not be listed
  std::string_view skipped;  // a report's: what was left alone, counted with no line
  std::uint64_t size = 0;    // a host file's, as the walk found it, when progress is shown
  bool ends_walk = false;    // the walk has nothing after it
};

// Does the task; answers false when the scan is to stop.
bool RunTask(Walker& walker, const Task& task);

// How much of the task's shown path names the host file its results are in.
std::size_t HostLength(const Task& task);
// Marks `result`, one of the task's, with the host part of its path.
void MarkHostPart(Result& result, std::size_t host_length);

// Hands each task on in the walk's order; answers false to stop the walk.
using TaskSink = bool (*)(void* context, Task& task);
// Told before the walk opens and lists a folder, which may keep it waiting on the system, so
// that a sink that holds tasks back may hand them on first; answers false to stop the walk.
using ListingHook = bool (*)(void* context);

// Walks every PATH of the command line: folders in byte order of their names, links only with
// -L (and never back into a folder on the way), FIFOs and devices left alone.
void WalkArguments(const Options& options, TaskSink sink, void* context,
                   ListingHook before_listing = nullptr);

}  // namespace scan
