#include "scan/inside.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/containers/core/names.h"
#include "platform/containers/core/walk.h"
#include "platform/dos_codes.h"
#include "platform/system.h"
#include "scan/reasons.h"

namespace scan {

namespace containers = platform::containers;
using containers::Entry;
using containers::HostMount;
using containers::Mount;

namespace {

using Place = std::array<std::uint64_t, 3>;

// A folder gives at most this many entries to one listing: what the scan holds of a folder at
// once is bounded whatever the container claims.
constexpr std::size_t MostEntries = std::size_t{1} << 20;

// How a container is mounted again, for each of its drives: the host file by its name, or the
// member of the level outside it.
struct Remount {
  bool from_host = false;
  std::string host_name;
  std::shared_ptr<const HeldFile> file;  // the host file, for other workers; none: not shared
  Mount outer;
  Entry entry;
};

// The runs of files of a folder handed to the other workers ahead of the walk, in the folder's
// order; those no worker has taken yet are called off when the folder is left, at its end or at
// a stop.
struct Ahead {
  std::deque<std::shared_ptr<MemberJob>> jobs;
  // The run the walk is in, taken from the front of `jobs`, and its next member.
  std::shared_ptr<MemberJob> current;
  std::size_t at = 0;
  bool helped = false;  // another worker checked the current run; else this worker checks it
  // The level whose walk ends with this folder, the first walked of it; none for the others.
  std::shared_ptr<const Share> level;
  Ahead() = default;
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  Ahead(Ahead&&) = default;
  Ahead& operator=(Ahead&&) = default;
  ~Ahead() {
    for (const std::shared_ptr<MemberJob>& job : jobs) {
      if (Claim(*job)) Decline(*job);
    }
    if (level != nullptr) CloseLevel(*level);
  }
};

// How far ahead of the one the walk is at files of a folder are handed on, in files and in
// runs: enough to keep every worker busy, few enough that what they hold stays small.
constexpr std::size_t HandedAhead = 4096;
constexpr std::size_t RunsAhead = 256;
// A run ends at this many files, or where the sizes its files state reach RunBytes: a run is
// worth handing on, and a folder of large files still spreads over every worker, a file a run.
constexpr std::size_t RunFiles = 32;
constexpr std::uint64_t RunBytes = std::uint64_t{64} << 10;
// A run whose files state less than this on the whole is one of small files.
constexpr std::uint64_t SmallFile = 1024;

// What is left to walk, one frame a folder open on the way; a frame for a partitioned disk
// mounts its drives one at a time, so that one drive's level is held at once.
struct Frame {
  std::shared_ptr<HostMount> host;  // the host file the way starts in
  Mount mount;
  std::shared_ptr<std::set<Place>> listed;  // this level's folders listed so far
  std::string prefix;                       // the folder's path as shown, with its '/'
  std::vector<Entry> entries;
  std::size_t next = 0;
  int failure = 0;   // why the folder, or the drive, could not be listed; reported first
  bool cut = false;  // the folder holds more than MostEntries; reported first too
  bool drives = false;
  Remount remount;
  int next_drive = 0;
  int drive_count = 0;
  std::shared_ptr<const Share> share;  // how others mount this level; none: it is not shared
  Entry folder;                        // the folder listed
  Ahead ahead;
  std::size_t handed = 0;  // the first entry not yet looked at for handing ahead
};
using Stack = std::vector<Frame>;

bool Stopping() { return platform::host::BreakPressed(); }

bool Report(Walker& walker, const std::string& path, std::string reason) {
  Result result;
  result.path = path;
  result.reason = std::move(reason);
  return Emit(walker.sink, result);
}

// A PATH of the command line that cannot be checked: its line, and for one that names nothing a
// word on standard error too.
bool ReportMissing(Walker& walker, const std::string& path, int error, Origin origin) {
  Result result;
  result.path = path;
  result.reason = ReasonFor(error, origin);
  result.missing_operand = error == platform::FileNotFound || error == platform::PathNotFound;
  return Emit(walker.sink, result);
}

// A folder or container that could not be listed: a line, counted apart from the files.
bool ReportUnlisted(Walker& walker, const std::string& path, std::string reason) {
  Result result;
  result.path = path;
  result.reason = std::move(reason);
  result.kind = Kind::Unlisted;
  return Emit(walker.sink, result);
}

// A container about to be walked, counted; `path` is its own.
bool Entered(Walker& walker, const std::string& path) {
  Result result;
  result.path = path;
  result.kind = Kind::Container;
  return Emit(walker.sink, result);
}

struct Collected {
  std::vector<Entry>& entries;
  bool cut = false;  // an entry past MostEntries was offered
};

bool Collect(void* context, const Entry& entry) {
  auto& collected = *static_cast<Collected*>(context);
  if (collected.entries.size() == MostEntries) {
    collected.cut = true;
    return false;
  }
  collected.entries.push_back(entry);
  return true;
}

std::string DriveName(int drive) { return std::string(1, static_cast<char>('C' + drive)) + ":"; }

void PushFolder(Stack& stack, const std::shared_ptr<HostMount>& host, const Mount& mount,
                const std::shared_ptr<std::set<Place>>& listed, const Entry& folder,
                std::string prefix, std::shared_ptr<const Share> share) {
  // A folder reached a second way (a FAT folder entry pointing at a folder elsewhere, or back
  // up the way) is walked once: a cycle cannot go round, nor shared folders multiply.
  const bool first = listed->empty();
  if (!listed->insert(folder.place).second) return;
  Frame frame;
  if (first) frame.ahead.level = share;
  frame.host = host;
  frame.mount = mount;
  frame.listed = listed;
  frame.prefix = std::move(prefix);
  frame.share = std::move(share);
  frame.folder = folder;
  Collected collected{frame.entries};
  frame.failure = containers::ListIn(mount, folder, Collect, &collected);
  frame.cut = collected.cut;
  stack.push_back(std::move(frame));
}

void PushLevel(Stack& stack, const std::shared_ptr<HostMount>& host, const Mount& mount,
               std::string prefix, std::shared_ptr<const Share> share) {
  PushFolder(stack, host, mount, std::make_shared<std::set<Place>>(), containers::RootOf(mount),
             std::move(prefix), std::move(share));
}

// A level of the host file `remount` names, mounted with `drive`, that other workers can
// mount the same way; none for a level inside a member.
std::shared_ptr<const Share> ShareOf(const Remount& remount, int drive) {
  if (!remount.from_host || remount.file == nullptr) return nullptr;
  auto share = std::make_shared<Share>();
  share->host_name = remount.host_name;
  share->file = remount.file;
  share->drive = drive;
  return share;
}

// A level found with no drive asked for: its root, or each of its drives in turn.
void PushContainer(Stack& stack, const std::shared_ptr<HostMount>& host, const Mount& mount,
                   std::string prefix, Remount remount) {
  const int drives = containers::DrivesOf(mount);
  if (drives == 0) return PushLevel(stack, host, mount, std::move(prefix), ShareOf(remount, -1));
  Frame frame;
  frame.host = host;
  frame.prefix = std::move(prefix);
  frame.drives = true;
  frame.remount = std::move(remount);
  frame.drive_count = drives;
  stack.push_back(std::move(frame));
}

int MountDrive(const Remount& remount, int drive, std::shared_ptr<HostMount>& host, Mount& mount,
               bool& found) {
  bool taken = false;
  int error = 0;
  if (remount.from_host) {
    host = std::make_shared<HostMount>();
    error = containers::MountHostFile(remount.host_name, drive, *host, found, taken);
    mount = host->mount;
  } else {
    error = containers::MountMember(remount.outer, remount.entry, drive, mount, found, taken);
  }
  found = found && taken;
  return error;
}

// The next drive of a partitioned disk's frame, on top of it.
void NextDrive(Stack& stack) {
  Frame& frame = stack.back();
  const int drive = frame.next_drive++;
  std::shared_ptr<HostMount> host = frame.host;
  Mount mount;
  bool found = false;
  const int error = MountDrive(frame.remount, drive, host, mount, found);
  const std::string prefix = frame.prefix + DriveName(drive) + "/";
  if (error != 0 || !found) {
    Frame failed;
    failed.prefix = prefix;
    failed.failure = error != 0 ? error : platform::FileNotFound;
    stack.push_back(std::move(failed));
    return;
  }
  PushLevel(stack, host, mount, prefix, ShareOf(frame.remount, drive));
}

// What is known of a member, checked or not, and tried as a container.
struct Checked {
  bool checked = false;  // selected, and so given a line of its own
  Result result;
  Prepared* prepared = nullptr;  // its line as another worker made it; none: `result` makes it
  int error = 0;                 // of mounting it as a container
  bool found = false;
  Mount inner;
};

// Gives the member's line and enters it where it is a container.
bool Conclude(Walker& walker, Stack& stack, const std::shared_ptr<HostMount>& host,
              const Mount& mount, const Entry& entry, const std::string& path, Checked& member) {
  const bool checked = member.checked;
  const bool readable = !checked || member.result.outcome != Outcome::Unreadable;
  const int error = member.error;
  const bool found = member.found;
  Result& result = member.result;
  Mount& inner = member.inner;
  // The member's own line, unless it is a container entered (then only with --containers).
  const bool own_line = checked && (error != 0 || !found || walker.options.containers);
  if (own_line && !(member.prepared != nullptr
                        ? walker.sink.emit_prepared(walker.sink.context, *member.prepared)
                        : Emit(walker.sink, result))) {
    return false;
  }
  if (error != 0) {
    // A member that could not be read has said so already.
    return !readable || ReportUnlisted(walker, path + "/", ReasonFor(error, Origin::Member));
  }
  if (!found) return true;
  if (!Entered(walker, path)) return false;
  PushContainer(stack, host, inner, path + "/", {false, {}, {}, mount, entry});
  return true;
}

bool CheckOne(Walker& walker, Stack& stack, const std::shared_ptr<HostMount>& host,
              const Mount& mount, const Entry& entry, const std::string& path) {
  std::unique_ptr<unsigned char[]> content;
  containers::KeptEnds ends;
  std::uint64_t content_size = 0;
  Checked member;
  member.checked = IsSelected(walker.options, entry.name);
  if (member.checked) {
    member.result.path = path;
    if (!CheckMember(*host, mount, entry, walker.reading, member.result, content, ends)) {
      return false;
    }
    content_size = member.result.size;
  }
  // A member may be a container in turn (an image in an archive, a self-extracting program).
  bool taken = false;
  member.error = content != nullptr
                     ? containers::MountMemberContent(mount, std::move(content), content_size, -1,
                                                      member.inner, member.found, taken)
                     : containers::MountMember(mount, entry, -1, member.inner, member.found, taken,
                                               std::move(ends));
  return Conclude(walker, stack, host, mount, entry, path, member);
}

// A member another worker checked: its answers, and, where it is a container, this worker's
// own mount of it, which decides.
bool TakeAnswer(Walker& walker, Stack& stack, const std::shared_ptr<HostMount>& host,
                const Mount& mount, const Entry& entry, const std::string& path,
                MemberAnswer& answer) {
  if (!answer.complete) return false;
  Checked member;
  member.checked = true;
  member.result.outcome = answer.outcome;
  member.prepared = &answer.prepared;
  member.error = answer.mount_error;
  if (member.error == 0 && answer.is_container) {
    bool taken = false;
    member.error = containers::MountMember(mount, entry, -1, member.inner, member.found, taken);
  }
  return Conclude(walker, stack, host, mount, entry, path, member);
}

bool Handable(const Walker& walker, const Entry& entry) {
  return !entry.folder && containers::NoPathTakes(entry.name, entry.shadowed).empty() &&
         IsSelected(walker.options, entry.name);
}

// The next run of the folder's files not yet handed on, from the first not yet looked at.
std::shared_ptr<MemberJob> NextRun(const Walker& walker, Frame& frame) {
  auto job = std::make_shared<MemberJob>();
  std::uint64_t bytes = 0;
  while (frame.handed < frame.entries.size() && job->entries.size() < RunFiles &&
         bytes < RunBytes) {
    const Entry& entry = frame.entries[frame.handed];
    if (Handable(walker, entry)) {
      if (!job->entries.empty() && entry.size >= RunBytes - bytes) break;  // a run of its own
      bytes += std::min(entry.size, RunBytes);
      job->entries.push_back(entry);
      job->indexes.push_back(frame.handed);
    }
    ++frame.handed;
  }
  if (job->entries.empty()) return nullptr;
  job->small = bytes < job->entries.size() * SmallFile;
  job->share = frame.share;
  job->folder = frame.folder;
  job->prefix = frame.prefix;
  job->output = walker.helpers->output;
  job->host_length = walker.helpers->host_length;
  return job;
}

// Hands runs of the files after the entry at `at` to the other workers, while fewer than
// RunsAhead runs and HandedAhead files are ahead of it.
void HandAhead(Walker& walker, Frame& frame, std::size_t at) {
  if (walker.helpers == nullptr || walker.helpers->output == nullptr ||
      walker.sink.emit_prepared == nullptr || frame.share == nullptr) {
    return;
  }
  frame.handed = std::max(frame.handed, at + 1);
  while (frame.handed < frame.entries.size() && frame.handed <= at + HandedAhead &&
         frame.ahead.jobs.size() < RunsAhead) {
    std::shared_ptr<MemberJob> job = NextRun(walker, frame);
    if (job == nullptr) continue;
    frame.ahead.jobs.push_back(job);
    // A helper waiting on the level takes it; the workers' queue has it too while the level
    // wants more helpers or none waits.
    if (!Offer(job) || WantsHelpers(*job)) {
      walker.helpers->hand(walker.helpers->context, std::move(job));
    }
  }
}

// A run no worker has taken yet, while more than HelpBeyond of them wait ahead, for this worker
// to check as it waits for another; none. Fewer are runs just handed on, which idle workers are
// about to take: this worker, which alone takes the answers in their order, then waits instead.
constexpr std::size_t HelpBeyond = 4;

MemberJob* UntakenRun(Frame& frame) {
  std::size_t queued = 0;
  MemberJob* first = nullptr;
  for (const std::shared_ptr<MemberJob>& job : frame.ahead.jobs) {
    if (job->state.load(std::memory_order_relaxed) != static_cast<int>(JobState::Queued)) continue;
    if (first == nullptr) first = job.get();
    if (++queued > HelpBeyond) return first;
  }
  return nullptr;
}

// Waits for a run handed ahead, meanwhile checking on this worker's mount runs handed ahead that
// the other workers have no time for. Answers false when this worker is to check the run's
// files itself: nobody took it, or its taker could not mount the container.
bool Await(Walker& walker, Frame& frame, MemberJob& job) {
  if (Claim(job)) return false;
  for (;;) {
    const int state = job.state.load(std::memory_order_acquire);
    if (state == static_cast<int>(JobState::Done)) return true;
    if (state == static_cast<int>(JobState::Declined)) return false;
    MemberJob* const other = UntakenRun(frame);
    if (other != nullptr && Claim(*other)) {
      RunJob(*other, *frame.host, frame.mount, walker.reading);
      continue;
    }
    (void)AwaitSettled(job);
  }
}

// What another worker found of the entry at `index`, when it is in a run handed ahead that
// another worker checked; none: this worker checks the entry itself.
MemberAnswer* AnswerFor(Walker& walker, Frame& frame, std::size_t index) {
  Ahead& ahead = frame.ahead;
  if (ahead.current == nullptr || ahead.at == ahead.current->indexes.size()) {
    ahead.current = nullptr;
    if (ahead.jobs.empty() || ahead.jobs.front()->indexes.front() != index) return nullptr;
    ahead.current = std::move(ahead.jobs.front());
    ahead.jobs.pop_front();
    ahead.at = 0;
    ahead.helped = Await(walker, frame, *ahead.current);
  }
  MemberJob& job = *ahead.current;
  if (job.indexes[ahead.at] != index) return nullptr;
  MemberAnswer* answer = ahead.helped ? &job.answers[ahead.at] : nullptr;
  ++ahead.at;
  return answer;
}

bool Drain(Walker& walker, Stack& stack) {
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.failure != 0) {
      const int failure = std::exchange(top.failure, 0);
      if (!ReportUnlisted(walker, top.prefix, ReasonFor(failure, Origin::Member))) return false;
      continue;
    }
    if (std::exchange(top.cut, false)) {
      if (!ReportUnlisted(walker, top.prefix, TooManyEntries(MostEntries))) return false;
      continue;
    }
    if (top.drives) {
      if (top.next_drive == top.drive_count) {
        stack.pop_back();
      } else {
        NextDrive(stack);
      }
      continue;
    }
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t index = top.next++;
    const Entry entry = top.entries[index];
    const std::shared_ptr<std::set<Place>> listed = top.listed;
    const std::shared_ptr<HostMount> host = top.host;
    const Mount mount = top.mount;
    const std::string path = top.prefix + entry.name;
    // A name no path reaches would make a line zoziri cannot be given, or one it answers for
    // another entry: the entry is reported by the reason instead, and not entered.
    if (const std::string_view why = containers::NoPathTakes(entry.name, entry.shadowed);
        !why.empty()) {
      if (!entry.folder && !IsSelected(walker.options, entry.name)) continue;
      Result result;
      result.path = entry.folder ? path + "/" : path;
      result.reason = why;
      result.unnamed = true;
      if (!Emit(walker.sink, result)) return false;
      continue;
    }
    if (entry.folder) {
      PushFolder(stack, host, mount, listed, entry, path + "/", top.share);
      continue;
    }
    if (Stopping()) return false;
    HandAhead(walker, top, index);
    MemberAnswer* const answer = AnswerFor(walker, top, index);
    if (answer != nullptr ? !TakeAnswer(walker, stack, host, mount, entry, path, *answer)
                          : !CheckOne(walker, stack, host, mount, entry, path)) {
      return false;
    }
  }
  return true;
}

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Where a name inside containers leads: the level it ends in and the entry it names.
struct Found {
  std::shared_ptr<HostMount> host;
  Mount mount;
  Entry entry;
  bool at_root = true;      // the entry is the level's root, reached by no name
  bool took_drive = false;  // the level was mounted by a drive letter
  Remount remount;
  Origin failed_in = Origin::Member;     // where a failure of the walk came from
  std::shared_ptr<const HeldFile> file;  // a second handle of the host file, for other workers
};

// Mounts the host file `host_name` as MountHostFile does, keeping a second handle of it for
// other workers.
int MountKeeping(const std::string& host_name, int drive, Found& found, bool& mounted) {
  std::intptr_t handle = platform::host::NoHandle;
  if (const int error = platform::host::OpenForReading(host_name, handle)) return error;
  std::intptr_t kept = platform::host::NoHandle;
  if (platform::host::DuplicateFile(handle, kept) == 0) {
    found.file = std::make_shared<const HeldFile>(kept);
  }
  return containers::MountOpenHostFile(host_name, handle, drive, *found.host, mounted,
                                       found.took_drive);
}

// Walks `way` as zoziri's open does, except that a folder met a second time on the way is
// walked through again rather than ending it; answers 0 or the DOS code of why it leads nowhere.
int Resolve(const std::string& host_name, const containers::PathInside& way, int host_error,
            Found& found) {
  const int drive = way.parts.empty() ? -1 : containers::DriveIndex(way.parts.front());
  found.host = std::make_shared<HostMount>();
  bool mounted = false;
  if (const int error = MountKeeping(host_name, drive, found, mounted)) {
    found.failed_in = Origin::Host;
    return error;
  }
  if (!mounted) {
    found.failed_in = Origin::Host;  // no container: what the host said of the name
    return host_error;
  }
  containers::PathEnd end;
  if (const int error = containers::WalkPath(found.host->mount, way, found.took_drive ? 1 : 0, end,
                                             containers::Revisits::PassThrough)) {
    return error;
  }
  found.mount = std::move(end.mount);
  found.entry = std::move(end.entry);
  found.at_root = end.at_root;
  found.took_drive = end.drive_taken;
  found.remount = end.outer == nullptr
                      ? Remount{true, host_name, found.file, {}, {}}
                      : Remount{false, {}, {}, std::move(end.outer), std::move(end.member)};
  return 0;
}

}  // namespace

namespace {

// The host file open as `handle`, which is closed, checked whole and given its line.
bool CheckWhole(Walker& walker, std::intptr_t handle, const std::string& shown, bool& readable) {
  Result result;
  result.path = shown;
  const bool complete = CheckHostFile(handle, nullptr, walker.reading, result);
  (void)platform::host::CloseFile(handle);
  readable = result.outcome != Outcome::Unreadable;
  return complete && Emit(walker.sink, result);
}

}  // namespace

bool ScanHostFile(Walker& walker, const platform::host::Folder* folder, const std::string& name,
                  const std::string& shown, const std::string& last_name) {
  if (Stopping()) return false;
  const bool selected = IsSelected(walker.options, last_name);
  std::intptr_t handle = platform::host::NoHandle;
  platform::host::FileState opened;
  opened.identity.size = ~std::uint64_t{0};  // not known for a name as typed
  if (const int error = folder != nullptr
                            ? platform::host::OpenForReadingIn(*folder, name, handle, opened)
                            : platform::host::OpenForReading(name, handle)) {
    if (selected) return Report(walker, shown, ReasonFor(error, Origin::Host));
    // A file left out by name, gone or no regular file any more since it was listed, holds no
    // container to enter.
    const bool gone = error == platform::FileNotFound || error == platform::PathNotFound ||
                      error == platform::AccessDenied;
    return gone || ReportUnlisted(walker, shown + "/", ReasonFor(error, Origin::Host));
  }
  // A file of one block, and every file with --containers, is checked whole first, its line
  // held until the mount, which takes the handle over, says whether it is a container. The
  // mount tells the formats from the bytes the check read where one block held them all; a
  // container's members are read from the file again, which costs a small file less than the
  // calls of a second handle.
  // A larger one is tried as a container first, on a second handle, so that a container is
  // read once, member by member, and any other file is checked after.
  bool readable = true;
  Result result;
  result.path = shown;
  const std::uint64_t size = opened.identity.size;
  const bool first_whole = walker.options.containers || size <= ReadingBlock;
  std::intptr_t mounted = handle;
  // The handle that other workers copy to check the container's members with it.
  std::intptr_t kept = platform::host::NoHandle;
  if (first_whole && size > ReadingBlock) (void)platform::host::DuplicateFile(handle, kept);
  if (first_whole) {
    const platform::host::FileState* state = folder != nullptr ? &opened : nullptr;
    if (selected && !CheckHostFile(handle, state, walker.reading, result)) {
      (void)platform::host::CloseFile(handle);
      return false;
    }
    readable = !selected || result.outcome != Outcome::Unreadable;
  } else if (const int error = platform::host::DuplicateFile(handle, mounted)) {
    return !selected || CheckWhole(walker, handle, shown, readable);  // checked, not entered
  }
  auto host = std::make_shared<HostMount>();
  bool found = false;
  bool taken = false;
  const containers::WholeContent* whole = selected && first_whole ? &walker.reading.whole : nullptr;
  const int error = containers::MountOpenHostFile(shown, mounted, -1, *host, found, taken, whole);
  const bool entered = error == 0 && found;
  if (first_whole) {
    if (selected && (walker.options.containers || !entered) && !Emit(walker.sink, result)) {
      return false;
    }
  } else if (!entered && selected) {
    if (!CheckWhole(walker, handle, shown, readable)) return false;
  } else if (entered) {
    kept = handle;
  } else {
    (void)platform::host::CloseFile(handle);
  }
  const auto file = kept != platform::host::NoHandle ? std::make_shared<const HeldFile>(kept)
                                                     : std::shared_ptr<const HeldFile>();
  if (error != 0) {
    // A file that could not be read has said so already.
    return !readable || ReportUnlisted(walker, shown + "/", ReasonFor(error, Origin::Host));
  }
  if (!found) return true;
  if (!Entered(walker, shown)) return false;
  Stack stack;
  PushContainer(stack, host, host->mount, shown + "/", {true, shown, file, {}, {}});
  return Drain(walker, stack);
}

bool ScanInside(Walker& walker, const std::string& path, int host_error) {
  if (Stopping()) return false;
  std::string host_name;
  const std::size_t inside = containers::FindContainerFile(path, host_name);
  if (inside == 0) return ReportMissing(walker, path, host_error, Origin::Host);
  const containers::PathInside way = containers::SplitInside(std::string_view(path).substr(inside));
  Found found;
  if (const int error = Resolve(host_name, way, host_error, found)) {
    return ReportMissing(walker, path, error, found.failed_in);
  }
  Stack stack;
  if (!found.entry.folder) {
    if (way.wants_folder)
      return Report(walker, path, ReasonFor(platform::PathNotFound, Origin::Member));
    if (Stopping() || !CheckOne(walker, stack, found.host, found.mount, found.entry, path)) {
      return false;
    }
    return Drain(walker, stack);
  }
  std::string prefix = EndsInSeparator(path) ? path : path + "/";
  if (found.at_root && !found.took_drive) {
    PushContainer(stack, found.host, found.mount, std::move(prefix), found.remount);
  } else {
    // A folder of the host file's own level is shared like the level's root.
    std::shared_ptr<const Share> share;
    if (found.mount == found.host->mount) {
      const int drive = found.took_drive ? containers::DriveIndex(way.parts.front()) : -1;
      share = ShareOf(found.remount, drive);
    }
    PushFolder(stack, found.host, found.mount, std::make_shared<std::set<Place>>(), found.entry,
               std::move(prefix), std::move(share));
  }
  return Drain(walker, stack);
}

}  // namespace scan
