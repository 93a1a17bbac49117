#include "scan/members.h"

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

void HelpWith(MemberJob& job, HelperMount& held, Reading& reading) {
  // The job is claimed only once the mount is ready: a mount of a large container takes as long
  // as checking many of its members, which the walking worker meanwhile checks itself.
  if (job.state.load(std::memory_order_acquire) != static_cast<int>(JobState::Queued)) return;
  if (held.share != job.share) {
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
  if (!Claim(job)) return;
  if (!held.usable || reading.buffer == nullptr) return Decline(job);
  RunJob(job, *held.host, held.host->mount, reading);
}

}  // namespace scan
