#include "scan/tasks.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/host_mount.h"
#include "platform/system.h"
#include "scan/reasons.h"

namespace scan {

namespace host = platform::host;

namespace {

// A folder gives at most this many entries to one listing, so that what is held stays bounded.
constexpr std::size_t MostEntries = std::size_t{1} << 22;

struct Listed {
  std::string name;
  host::EntryType type = host::EntryType::Other;
};

// A folder the walk holds open, closed when the last frame or task that reaches through it lets
// it go.
using HeldFolder = std::shared_ptr<const host::Folder>;

// Frames above this many from the top let their folder go, so that a tree of any depth holds a
// bounded number open; a frame's folder is opened again, as ".." of the one below, on the way
// back up.
constexpr std::size_t HeldFolders = 64;

struct HostFrame {
  std::string path;
  HeldFolder folder;            // empty while let go
  host::FileIdentity identity;  // device and number, to keep -L from going round
  std::vector<Listed> entries;
  std::size_t next = 0;
};

struct Collected {
  std::vector<Listed>& entries;
  bool cut = false;  // an entry past MostEntries was offered
};

bool Collect(void* context, std::string_view name, host::EntryType type) {
  auto& collected = *static_cast<Collected*>(context);
  if (collected.entries.size() == MostEntries) {
    collected.cut = true;
    return false;
  }
  collected.entries.push_back({std::string(name), type});
  return true;
}

HeldFolder Hold(host::Folder folder) {
  return HeldFolder(new host::Folder(std::move(folder)), [](const host::Folder* held) {
    host::Folder closing = *held;
    host::CloseFolder(closing);
    delete held;
  });
}

bool IsSeparator(char c) { return host::PathSeparators().find(c) != std::string_view::npos; }

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + host::PathSeparators().front() + name;
}

std::string LastComponent(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

struct Walk {
  const Options& options;
  TaskSink sink;
  void* context;
  ListingHook before_listing;
  std::vector<HostFrame> stack;
};

bool Hand(Walk& walk, Task task) { return walk.sink(walk.context, task); }

bool Report(Walk& walk, const std::string& path, std::string reason) {
  Task task;
  task.kind = TaskKind::Report;
  task.shown = path;
  task.reason = std::move(reason);
  return Hand(walk, std::move(task));
}

// A folder of the walk that could not be opened or listed: a line, counted apart from files.
bool ReportFolder(Walk& walk, const std::string& path, std::string reason) {
  Task task;
  task.kind = TaskKind::Report;
  task.shown = Join(path, "");
  task.reason = std::move(reason);
  task.unlisted = true;
  return Hand(walk, std::move(task));
}

// What an entry left alone in the walk was, for the summary; "" for one gone or of no kind
// the system names.
std::string_view SkippedName(host::EntryType type) {
  switch (type) {
    case host::EntryType::Link:
      return "symbolic link";
    case host::EntryType::Fifo:
      return "FIFO";
    case host::EntryType::Socket:
      return "socket";
    case host::EntryType::Device:
      return "device";
    default:
      return {};
  }
}

// An entry left alone: counted in the summary, in the walk's order, with no line.
bool Skip(Walk& walk, const std::string& path, host::EntryType type) {
  Task task;
  task.kind = TaskKind::Report;
  task.shown = path;
  task.skipped = SkippedName(type);
  return task.skipped.empty() || Hand(walk, std::move(task));
}

bool HostFile(Walk& walk, const HeldFolder& folder, const std::string& path,
              const std::string& last, std::uint64_t size = 0, bool walk_ends = false) {
  Task task;
  task.size = size;
  task.ends_walk = walk_ends;
  // The size is asked apart only for the progress line's total, which only a terminal shows.
  host::EntryType type = host::EntryType::Other;
  host::FileIdentity identity;
  if (walk.options.progress && folder != nullptr &&
      host::QueryTypeIn(*folder, last, true, type, identity) == 0) {
    task.size = identity.size;
  }
  task.kind = TaskKind::HostFile;
  task.folder = folder;
  task.name = folder != nullptr ? last : path;
  task.shown = path;
  task.last = last;
  return Hand(walk, std::move(task));
}

bool OnTheWay(const Walk& walk, const host::FileIdentity& identity) {
  return std::any_of(walk.stack.begin(), walk.stack.end(), [&](const HostFrame& frame) {
    return frame.identity.device == identity.device && frame.identity.file == identity.file;
  });
}

// Opens the folder `name` of `parent` (none: `name` as typed), shown as `path`, and lists it
// onto the walk, its entries in byte order of their names.
bool EnterFolder(Walk& walk, const host::Folder* parent, const std::string& name,
                 const std::string& path, bool follow) {
  if (walk.before_listing != nullptr && !walk.before_listing(walk.context)) return false;
  host::Folder opened;
  host::FileIdentity identity;
  if (const int error = host::OpenFolder(parent, name, follow, opened, identity)) {
    return ReportFolder(walk, path, ReasonFor(error, Origin::Host));
  }
  HostFrame frame;
  frame.folder = Hold(std::move(opened));
  if (OnTheWay(walk, identity)) return true;
  frame.path = path;
  frame.identity = identity;
  Collected collected{frame.entries};
  if (const int error = host::ListFolder(*frame.folder, Collect, &collected)) {
    if (!ReportFolder(walk, path, ReasonFor(error, Origin::Host))) return false;
  }
  if (collected.cut && !ReportFolder(walk, path, TooManyEntries(MostEntries))) return false;
  std::sort(frame.entries.begin(), frame.entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  walk.stack.push_back(std::move(frame));
  if (walk.stack.size() > HeldFolders) walk.stack[walk.stack.size() - 1 - HeldFolders].folder = {};
  return true;
}

// The frame on top again, after the one above it, `below`, is done: its folder opened anew as
// ".." of that one where it was let go, and found to be the same folder.
bool Resume(Walk& walk, const HeldFolder& below) {
  HostFrame& top = walk.stack.back();
  if (top.folder != nullptr) return true;
  host::Folder opened;
  host::FileIdentity identity;
  const int error = host::OpenFolder(below.get(), "..", false, opened, identity);
  if (error == 0 && identity.device == top.identity.device && identity.file == top.identity.file) {
    opened.path = top.path;
    top.folder = Hold(std::move(opened));
    return true;
  }
  if (error == 0) host::CloseFolder(opened);
  top.next = top.entries.size();  // moved while walked: what is left of it cannot be reached
  return ReportFolder(walk, top.path,
                      error != 0 ? ReasonFor(error, Origin::Host) : std::string(ChangedWhileRead));
}

// An entry of the folder on top of the walk.
bool Visit(Walk& walk, const std::string& path, const Listed& entry) {
  const HeldFolder folder = walk.stack.back().folder;
  host::EntryType type = entry.type;
  if (type == host::EntryType::Link) {
    if (!walk.options.follow_links) return Skip(walk, path, type);
    host::FileIdentity identity;
    if (const int error = host::QueryTypeIn(*folder, entry.name, true, type, identity)) {
      return Report(walk, path, ReasonFor(error, Origin::Host));
    }
  }
  if (type == host::EntryType::File) return HostFile(walk, folder, path, entry.name);
  if (type == host::EntryType::Folder) {
    return EnterFolder(walk, folder.get(), entry.name, path, entry.type == host::EntryType::Link);
  }
  return Skip(walk, path, type);  // a FIFO, a socket or a device is never opened
}

bool WalkFolder(Walk& walk, const std::string& root) {
  walk.stack.clear();
  if (!EnterFolder(walk, nullptr, root, root, true)) return false;
  while (!walk.stack.empty()) {
    HostFrame& top = walk.stack.back();
    if (top.next == top.entries.size()) {
      const HeldFolder done = std::move(top.folder);
      walk.stack.pop_back();
      if (!walk.stack.empty() && !Resume(walk, done)) return false;
      continue;
    }
    const Listed entry = std::move(top.entries[top.next++]);
    if (!Visit(walk, Join(top.path, entry.name), entry)) return false;
  }
  return true;
}

bool WalkArgument(Walk& walk, const std::string& path, bool last_argument) {
  host::EntryType type = host::EntryType::Other;
  host::FileIdentity identity;
  // Named on the command line, a link is followed, as the name would be opened by zoziri.
  if (const int error = host::QueryType(path, true, type, identity)) {
    Task task;
    task.kind = TaskKind::Inside;
    task.name = path;
    task.shown = path;
    task.host_error = error;
    return Hand(walk, std::move(task));
  }
  if (type == host::EntryType::File) {
    return HostFile(walk, nullptr, path, LastComponent(path), identity.size, last_argument);
  }
  if (type == host::EntryType::Folder) return WalkFolder(walk, path);
  return Report(walk, path, NoRegularFile);
}

}  // namespace

bool RunTask(Walker& walker, const Task& task) {
  switch (task.kind) {
    case TaskKind::HostFile:
      return ScanHostFile(walker, task.folder.get(), task.name, task.shown, task.last);
    case TaskKind::Inside:
      return ScanInside(walker, task.name, task.host_error);
    case TaskKind::Report:
      break;
  }
  Result result;
  result.path = task.shown;
  result.reason = task.reason;
  if (task.unlisted) result.kind = Kind::Unlisted;
  if (!task.skipped.empty()) {
    result.kind = Kind::Skipped;
    result.skipped = task.skipped;
  }
  return Emit(walker.sink, result);
}

std::size_t HostLength(const Task& task) {
  if (task.kind != TaskKind::Inside) return task.shown.size();
  std::string host_name;
  const std::size_t inside = platform::containers::FindContainerFile(task.shown, host_name);
  return inside == 0 ? task.shown.size() : inside - 1;  // the separator before `inside` left out
}

void MarkHostPart(Result& result, std::size_t host_length) {
  result.host_length = std::min(host_length, result.path.size());
  result.host_name_too_long = result.host_length > host::LongestPath();
}

void WalkArguments(const Options& options, TaskSink sink, void* context,
                   ListingHook before_listing) {
  Walk walk{options, sink, context, before_listing, {}};
  for (std::size_t k = 0; k < options.paths.size(); ++k) {
    if (!WalkArgument(walk, options.paths[k], k + 1 == options.paths.size())) return;
  }
}

}  // namespace scan
