// The files of one container checked by every worker. The worker walking the container hands
// the files of the folder ahead of it to the others, in runs of several small files or one
// large one, and takes their lines back in the folder's order, so that the output is the same
// at any number of workers. A mount is used by one thread at a time, so each helping worker
// checks on a mount of the container of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/containers/core/walk.h"
#include "platform/host_mount.h"
#include "platform/system.h"
#include "scan/check.h"
#include "scan/output.h"
#include "scan/result.h"

namespace scan {

// A handle of the host file a container is in, closed with the last level that shares it: each
// helping worker mounts its own copy of it, so that all read the file the walk entered, even
// when its name has gone or names another file since.
struct HeldFile {
  std::intptr_t handle = platform::host::NoHandle;
  explicit HeldFile(std::intptr_t held) : handle(held) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { (void)platform::host::CloseFile(handle); }
};

struct MemberJob;

// The runs of a level's folders handed on, in their order, for the workers that have mounted
// the level to take the next one nobody has taken when they are done with one, or as the walk
// hands it on while they wait for one a little.
struct RunQueue {
  std::mutex mutex;
  std::condition_variable handed;
  std::deque<std::weak_ptr<MemberJob>> runs;
  unsigned waiting = 0;  // helpers waiting for a run
  unsigned active = 0;   // helpers that look here again before they leave the level
  bool closed = false;   // the walk of the level is over: nobody waits for a run
};

// A level of a host file that any worker can mount again the same way: the file (its name for
// the files an image names beside it), and the drive of a partitioned disk (-1: none).
struct Share {
  std::string host_name;
  std::shared_ptr<const HeldFile> file;
  int drive = -1;
  // The helping workers that have mounted it, or are mounting it.
  mutable std::atomic<unsigned> helpers{0};
  mutable RunQueue queue;
};

enum class JobState : int { Queued, Running, Done, Declined };

// What checking one member of a run found.
struct MemberAnswer {
  Outcome outcome = Outcome::Unreadable;
  bool complete = false;  // checked to its end; false: Ctrl-C came first, or it was not reached
  int mount_error = 0;    // what trying the member as a container said
  bool is_container = false;
  // Its line, made by the worker that checked it, so that the walking worker, which alone
  // takes them in their order, only passes it on.
  Prepared prepared;
};

// A run of files of one container's folder, in the folder's order, checked ahead of the walk:
// a run of small members is handed on at once, as one of them alone would cost more to hand on
// and take back than to check.
struct MemberJob {
  std::shared_ptr<const Share> share;
  platform::containers::Entry folder;  // the folder they were listed in
  std::string prefix;                  // the folder's path as shown, with its '/'
  const Output* output = nullptr;      // the form of the lines
  std::size_t host_length = 0;         // of the walking worker's task, as its lines mark it
  std::vector<platform::containers::Entry> entries;
  std::vector<std::size_t> indexes;  // of each in its folder's listing, rising
  bool small = false;                // its files are small: a few helpers keep up with the walk
  std::atomic<int> state{static_cast<int>(JobState::Queued)};
  // Whoever waits for the state to leave Running, woken when it does. (Not the atomic's own
  // wait: MinGW's libstdc++, which has no futex, can miss its notification.)
  std::mutex settling;
  std::condition_variable settled;
  // One for each entry, set before the state says Done; those after one not complete are not
  // reached.
  std::vector<MemberAnswer> answers;
};

// Takes a queued job for its worker to run: answers false when another has it already.
bool Claim(MemberJob& job);
// Checks the members of a claimed job on `mount`, a level of `host`, in their order, until
// Ctrl-C, and marks it Done for whoever waits.
void RunJob(MemberJob& job, const platform::containers::HostMount& host,
            const platform::containers::Mount& mount, Reading& reading);
// Marks a claimed job Declined: the walking worker then checks it itself.
void Decline(MemberJob& job);
// Waits while the job is Running; answers its state after.
JobState AwaitSettled(MemberJob& job);

// A helping worker's mount, kept for the next job of the same level.
struct HelperMount {
  std::shared_ptr<const Share> share;
  std::shared_ptr<platform::containers::HostMount> host;
  bool usable = false;
  platform::containers::Entry listed;  // the folder last listed on it
};
// A job taken from the workers' queue, run on the worker's own mount of its level, and then the
// runs of the level nobody has taken yet.
void HelpWith(MemberJob& job, HelperMount& held, Reading& reading);

// Puts a job in its level's queue; answers whether a helper of the level will take it from
// there: one waiting there is woken for it.
bool Offer(const std::shared_ptr<MemberJob>& job);
// Tells the helpers of a level that its walk is over, so that none waits for another run.
void CloseLevel(const Share& share);
// Whether a job is to go to the workers' queue too, so that another worker mounts its level.
bool WantsHelpers(const MemberJob& job);

// Where a walking worker hands its jobs; none at one job.
struct Helpers {
  void (*hand)(void* context, std::shared_ptr<MemberJob> job) = nullptr;
  void* context = nullptr;
  const Output* output = nullptr;  // the form in which the helpers make the lines
  std::size_t host_length = 0;     // of the walking worker's task
};

}  // namespace scan
