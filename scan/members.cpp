#include "scan/members.h"

#include <chrono>
#include <utility>

#include "scan/tasks.h"

namespace scan {

namespace containers = platform::containers;

bool Claim(MemberJob& job) {
  int expected = static_cast<int>(JobState::Queued);
  return job.state.compare_exchange_strong(expected, static_cast<int>(JobState::Running));
}

namespace {

void Settle(MemberJob& job, JobState state) {
  {
    const std::lock_guard<std::mutex> lock(job.settling);
    job.state.store(static_cast<int>(state), std::memory_order_release);
  }
  job.settled.notify_all();
}

}  // namespace

namespace {

// Checks one member, and tries it as a container when it could be read to its end.
void CheckOf(const containers::HostMount& host, const containers::Mount& mount,
             const containers::Entry& entry, Reading& reading, Result& result,
             MemberAnswer& answer) {
  std::unique_ptr<unsigned char[]> content;
  containers::KeptEnds ends;
  answer.complete = CheckMember(host, mount, entry, reading, result, content, ends);
  if (!answer.complete) return;
  // Whether the member is a container in turn; the walking worker mounts it again on its own
  // mount when it is, which is rare enough not to be worth handing the mount over.
  containers::Mount inner;
  bool found = false;
  bool taken = false;
  answer.mount_error =
      content != nullptr
          ? containers::MountMemberContent(mount, std::move(content), result.size, -1, inner, found,
                                           taken)
          : containers::MountMember(mount, entry, -1, inner, found, taken, std::move(ends));
  answer.is_container = found;
}

}  // namespace

void RunJob(MemberJob& job, const containers::HostMount& host, const containers::Mount& mount,
            Reading& reading) {
  job.answers.resize(job.entries.size());
  for (std::size_t k = 0; k < job.entries.size(); ++k) {
    MemberAnswer& answer = job.answers[k];
    Result result;
    result.path = job.prefix + job.entries[k].name;
    CheckOf(host, mount, job.entries[k], reading, result, answer);
    if (!answer.complete) break;
    MarkHostPart(result, job.host_length);
    answer.prepared = Prepare(*job.output, result);
    answer.outcome = result.outcome;
  }
  Settle(job, JobState::Done);
}

void Decline(MemberJob& job) { Settle(job, JobState::Declined); }

JobState AwaitSettled(MemberJob& job) {
  std::unique_lock<std::mutex> lock(job.settling);
  job.settled.wait(lock, [&] {
    return job.state.load(std::memory_order_acquire) != static_cast<int>(JobState::Running);
  });
  return static_cast<JobState>(job.state.load(std::memory_order_acquire));
}

namespace {

bool Pass(void*, const containers::Entry&) { return true; }

bool SameEntry(const containers::Entry& a, const containers::Entry& b) {
  return a.place == b.place && a.name == b.name && a.folder == b.folder;
}

}  // namespace

namespace {

// How many helping workers mount a level whose files are small: more could take runs no faster
// than the one walking worker takes their answers, and each would cost a mount and a listing.
constexpr unsigned SmallHelpers = 6;

// Mounts the job's level, and lists its folder, on this worker's mount; answers false where the
// job is left to others.
bool Ready(const MemberJob& job, HelperMount& held) {
  if (job.state.load(std::memory_order_acquire) != static_cast<int>(JobState::Queued)) return false;
  if (held.share != job.share) {
    if (job.small && job.share->helpers.load(std::memory_order_relaxed) >= SmallHelpers) {
      return false;
    }
    // A helper counts for the one level it has mounted, so that one it has left can have
    // another.
    if (held.share != nullptr) held.share->helpers.fetch_sub(1, std::memory_order_relaxed);
    job.share->helpers.fetch_add(1, std::memory_order_relaxed);
    held.share = job.share;
    held.host = std::make_shared<containers::HostMount>();
    bool found = false;
    bool taken = false;
    std::intptr_t copy = platform::host::NoHandle;
    held.usable = platform::host::DuplicateFile(job.share->file->handle, copy) == 0 &&
                  containers::MountOpenHostFile(job.share->host_name, copy, job.share->drive,
                                                *held.host, found, taken) == 0 &&
                  found && (job.share->drive < 0 || taken);
    held.listed = {};
    held.listed.name = std::string(1, '\0');  // no folder's
  }
  // An entry is found again through the state its folder's listing left: a kind may build
  // what its entries point into (an index of names) only when it is first listed.
  if (held.usable && !SameEntry(held.listed, job.folder)) {
    held.usable = containers::ListIn(held.host->mount, job.folder, Pass, nullptr) == 0;
    held.listed = job.folder;
  }
  return true;
}

// How long a helper that has mounted a level waits for the walk to hand on another run of it.
constexpr auto Linger = std::chrono::milliseconds(2);

// The level's first run nobody has taken yet, waiting up to Linger for one; none, and the
// helper is no longer among the level's active ones.
std::shared_ptr<MemberJob> NextUntaken(RunQueue& queue) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  bool waited = false;
  for (;;) {
    while (!queue.runs.empty()) {
      std::shared_ptr<MemberJob> job = queue.runs.front().lock();
      queue.runs.pop_front();
      if (job != nullptr &&
          job->state.load(std::memory_order_acquire) == static_cast<int>(JobState::Queued)) {
        return job;
      }
    }
    if (waited || queue.closed) {
      --queue.active;
      return nullptr;
    }
    ++queue.waiting;
    (void)queue.handed.wait_for(lock, Linger);
    --queue.waiting;
    waited = true;
  }
}

}  // namespace

bool Offer(const std::shared_ptr<MemberJob>& job) {
  RunQueue& queue = job->share->queue;
  const std::lock_guard<std::mutex> lock(queue.mutex);
  // The runs taken since are let go first, so that the queue holds what is still to take.
  while (!queue.runs.empty()) {
    const std::shared_ptr<MemberJob> front = queue.runs.front().lock();
    if (front != nullptr &&
        front->state.load(std::memory_order_relaxed) == static_cast<int>(JobState::Queued)) {
      break;
    }
    queue.runs.pop_front();
  }
  queue.runs.push_back(job);
  // A helper busy with a run of the level looks here when it is done, so none need be woken.
  if (queue.waiting == 0) return queue.active > 0;
  queue.handed.notify_one();
  return true;
}

void CloseLevel(const Share& share) {
  {
    const std::lock_guard<std::mutex> lock(share.queue.mutex);
    share.queue.closed = true;
  }
  share.queue.handed.notify_all();
}

bool WantsHelpers(const MemberJob& job) {
  return !job.small || job.share->helpers.load(std::memory_order_relaxed) < SmallHelpers;
}

void HelpWith(MemberJob& job, HelperMount& held, Reading& reading) {
  // The job is claimed only once the mount is ready: a mount of a large container takes as long
  // as checking many of its members, which the walking worker meanwhile checks itself.
  if (!Ready(job, held)) return;
  if (!held.usable || reading.buffer == nullptr) {
    if (Claim(job)) Decline(job);
    return;
  }
  RunQueue& queue = job.share->queue;
  {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    ++queue.active;
  }
  std::shared_ptr<MemberJob> next;
  for (MemberJob* run = &job; run != nullptr; run = next.get()) {
    if (Claim(*run)) RunJob(*run, *held.host, held.host->mount, reading);
    next = NextUntaken(queue);
  }
}

}  // namespace scan
