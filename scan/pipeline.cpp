#include "scan/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "scan/members.h"
#include "scan/tasks.h"

namespace scan {

namespace {

// Results a task holds while a task before it is still running; past this it waits its turn.
constexpr std::size_t MostHeld = 1024;
constexpr auto Tick = std::chrono::milliseconds(200);
// A folder of small files is handed on in runs, not a file at a time, so that the walk and the
// workers meet at the lock once a run rather than several times a file: the walk queues this
// many at once, and a worker takes up to MostTaken of them, its share of what is queued.
constexpr std::size_t WalkRun = 256;
constexpr std::size_t MostTaken = 16;
// Once the walk queues its last run, a worker takes a part of its fair share of what is left, so
// that the last runs end together rather than one worker checking many large files after the
// rest.
constexpr std::size_t RunsPerShareAtTheEnd = 4;
// Results a task keeps to itself, taking no lock, until it ends or has more.
constexpr std::size_t KeptByTask = 16;
// Tasks in the window: room for every worker's run, done but not yet told, and the walk's.
constexpr std::size_t WindowPerWorker = 4 * MostTaken;

struct Slot {
  // The task, from the walk's queueing it to its taking by a worker, who moves it out after the
  // lock: the walk wrote it on another processor, and its bytes are fetched by the worker's
  // own, with nobody kept waiting.
  Task task;
  std::vector<Prepared> held;
  bool done = false;
  bool stopped = false;  // the task ended early, at Ctrl-C
};

struct Queued {
  std::uint64_t seq = 0;
  Task task;
};

struct Pipeline {
  const Options* options = nullptr;
  Output* output = nullptr;
  std::mutex mutex;
  // Each wakes only those that wait for it, so that a task handed on or done costs no round of
  // wake-ups of every thread.
  std::condition_variable work;  // a task queued, the walk done, or the scan ended: workers
  std::condition_variable turn;  // the head moved, or the scan ended: emitters, the walk
  std::condition_variable over;  // the last worker left: the main thread
  std::vector<Slot> window;
  std::uint64_t taken = 0;     // the tasks queued are those from here to `submitted`
  std::vector<Task> walk_run;  // the walk's, not yet queued: the walk's thread's alone
  // Files of a container handed ahead by the worker walking it, taken before new tasks so that
  // one large container has every worker.
  std::deque<std::shared_ptr<MemberJob>> members;
  unsigned busy = 0;            // workers running a task, which may still hand files on
  std::uint64_t submitted = 0;  // tasks handed on by the walk
  std::uint64_t head = 0;       // the first task not yet written in full
  bool walk_done = false;
  bool walk_ending = false;  // the walk's last run is being queued: nothing comes after it
  bool ended = false;        // a stopped task was written: nothing after it is
  unsigned running = 0;
  // Who waits now, so that nobody is woken when nobody waits: tasks are often small.
  unsigned idle = 0;           // workers waiting for a task
  unsigned awaiting_turn = 0;  // emitters and the walk waiting for the head to move
  // A worker woken for queued tasks that has not taken them yet: the walk wakes no second one,
  // and the one woken wakes the next while tasks are left.
  bool wake_pending = false;
};

bool BreakPressed() { return platform::host::BreakPressed(); }

bool NoneQueued(const Pipeline& pipeline) { return pipeline.taken == pipeline.submitted; }

Slot& SlotOf(Pipeline& pipeline, std::uint64_t seq) {
  return pipeline.window[seq % pipeline.window.size()];
}

// Writes what the head holds, and moves past every task that is done.
void Advance(Pipeline& pipeline) {
  while (pipeline.head < pipeline.submitted && !pipeline.ended) {
    Slot& slot = SlotOf(pipeline, pipeline.head);
    for (const Prepared& prepared : slot.held) Take(*pipeline.output, prepared);
    slot.held.clear();
    if (!slot.done) return;  // still running: its results go straight out from now on
    if (slot.stopped) pipeline.ended = true;
    slot = Slot{};
    ++pipeline.head;
  }
}

// A task of a worker's run, ended, whose end is told with the rest of the run.
struct Ended {
  std::uint64_t seq = 0;
  std::vector<Prepared> kept;
  bool complete = false;
  bool host_file = false;
};

struct Turn {
  Pipeline* pipeline;
  std::uint64_t seq;
  std::size_t host_length;
  std::vector<Prepared> kept;  // the task's results not yet handed to its slot
  std::vector<Ended>* ended;   // the tasks of the run before it, not yet told
};

// What a task kept, handed to its slot, or written when it is the head; under the lock. What
// is written stays in `kept` until `kept` is cleared, which its caller may do after the lock.
void HandKeptToClear(Pipeline& pipeline, std::uint64_t seq, std::vector<Prepared>& kept) {
  if (pipeline.ended) return;
  if (seq == pipeline.head) {
    for (const Prepared& prepared : kept) Take(*pipeline.output, prepared);
    return;
  }
  // A slot that holds nothing yet takes the whole vector: no room is had under the lock.
  std::vector<Prepared>& held = SlotOf(pipeline, seq).held;
  if (held.empty()) {
    held.swap(kept);
  } else {
    for (Prepared& prepared : kept) held.push_back(std::move(prepared));
  }
}

void HandKept(Pipeline& pipeline, std::uint64_t seq, std::vector<Prepared>& kept) {
  HandKeptToClear(pipeline, seq, kept);
  kept.clear();
}

// Tells the ends of the tasks of a run, in their order; under the lock. Waiters are woken
// when the head moved. The caller clears `ended`, after the lock where it can: the results
// written are let go there.
void TellEnded(Pipeline& pipeline, std::vector<Ended>& ended) {
  const std::uint64_t head = pipeline.head;
  for (Ended& task : ended) {
    HandKeptToClear(pipeline, task.seq, task.kept);
    if (task.host_file) ++pipeline.output->files_done;
    Slot& slot = SlotOf(pipeline, task.seq);
    slot.done = true;
    slot.stopped = !task.complete;
    if (task.seq == pipeline.head) Advance(pipeline);
  }
  if (pipeline.head == head) return;
  if (pipeline.awaiting_turn > 0) pipeline.turn.notify_all();
  if (pipeline.ended) pipeline.work.notify_all();
}

bool EmitPreparedInOrder(void* context, Prepared& prepared) {
  auto& turn = *static_cast<Turn*>(context);
  Pipeline& pipeline = *turn.pipeline;
  if (turn.kept.size() < KeptByTask) {
    turn.kept.push_back(std::move(prepared));
    return true;
  }
  std::unique_lock<std::mutex> lock(pipeline.mutex);
  // The run's tasks before this one are told first: this one may wait for its turn below.
  TellEnded(pipeline, *turn.ended);
  turn.ended->clear();
  HandKept(pipeline, turn.seq, turn.kept);
  if (pipeline.ended) return false;
  Slot& slot = SlotOf(pipeline, turn.seq);
  if (turn.seq != pipeline.head && slot.held.size() < MostHeld) {
    slot.held.push_back(std::move(prepared));
    return true;
  }
  ++pipeline.awaiting_turn;
  pipeline.turn.wait(lock, [&] { return turn.seq == pipeline.head || pipeline.ended; });
  --pipeline.awaiting_turn;
  if (pipeline.ended) return false;
  Take(*pipeline.output, prepared);
  return true;
}

bool EmitInOrder(void* context, Result& result) {
  auto& turn = *static_cast<Turn*>(context);
  MarkHostPart(result, turn.host_length);
  Prepared prepared = Prepare(*turn.pipeline->output, result);
  return EmitPreparedInOrder(context, prepared);
}

// What the progress line counts of a task handed on by the walk.
void Known(Output& output, const Task& task) {
  if (task.kind != TaskKind::HostFile) return;
  ++output.files_known;
  output.bytes_known += task.size;
}

// A worker's run ended: the ends of its tasks told. When the last task running ends and the
// walk is over, nothing more can come.
void FinishRun(Pipeline& pipeline, std::vector<Ended>& ended) {
  {
    const std::lock_guard<std::mutex> lock(pipeline.mutex);
    TellEnded(pipeline, ended);
    if (--pipeline.busy == 0 && pipeline.walk_done && NoneQueued(pipeline)) {
      pipeline.work.notify_all();
    }
  }
  ended.clear();
}

void HandMember(void* context, std::shared_ptr<MemberJob> job) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  pipeline.members.push_back(std::move(job));
  if (pipeline.idle > 0) pipeline.work.notify_one();
}

// Wakes a worker for tasks queued, unless one woken has not taken its share yet; under the lock.
void WakeForQueue(Pipeline& pipeline) {
  if (pipeline.idle == 0 || pipeline.wake_pending || NoneQueued(pipeline)) return;
  pipeline.wake_pending = true;
  pipeline.work.notify_one();
}

// A worker's share of the tasks queued, front first, which follow one another in the walk: the
// first and how many.
std::pair<std::uint64_t, std::size_t> TakeRun(Pipeline& pipeline) {
  const std::uint64_t first = pipeline.taken;
  const std::size_t share = static_cast<std::size_t>(pipeline.submitted - first) /
                            (pipeline.walk_ending ? RunsPerShareAtTheEnd * pipeline.running
                                                  : std::size_t{pipeline.running});
  const std::size_t count = std::clamp<std::size_t>(share, 1, MostTaken);
  pipeline.taken += count;
  ++pipeline.busy;
  if (pipeline.output->progress) pipeline.output->current = SlotOf(pipeline, first).task.shown;
  return {first, count};
}

// A task of a run, its end kept in `ended` to be told with the rest of the run.
void RunOne(Pipeline& pipeline, Reading& reading, bool ready, const Helpers& helpers,
            const Queued& queued, std::vector<Ended>& ended) {
  Turn turn{&pipeline, queued.seq, HostLength(queued.task), {}, &ended};
  Helpers task_helpers = helpers;
  task_helpers.host_length = turn.host_length;
  Walker walker{
      *pipeline.options, reading, {EmitInOrder, &turn, EmitPreparedInOrder}, &task_helpers};
  bool complete = false;
  if (!ready) {
    Result result;
    result.path = queued.task.shown;
    result.reason = "out of memory";
    complete = Emit(walker.sink, result);
  } else {
    complete = !BreakPressed() && RunTask(walker, queued.task);
  }
  ended.push_back(
      {queued.seq, std::move(turn.kept), complete, queued.task.kind == TaskKind::HostFile});
}

void Work(Pipeline& pipeline) {
  Reading reading;
  const bool ready = StartReading(reading, pipeline.output->bytes_done);
  const Helpers helpers{HandMember, &pipeline, pipeline.output};
  HelperMount held;
  std::vector<Queued> run;
  run.reserve(MostTaken);
  std::vector<Ended> ended;
  ended.reserve(MostTaken);
  for (;;) {
    std::shared_ptr<MemberJob> job;
    run.clear();
    std::pair<std::uint64_t, std::size_t> taken{0, 0};
    {
      std::unique_lock<std::mutex> lock(pipeline.mutex);
      ++pipeline.idle;
      pipeline.work.wait(lock, [&] {
        return !pipeline.members.empty() || !NoneQueued(pipeline) ||
               (pipeline.walk_done && pipeline.busy == 0) || pipeline.ended;
      });
      --pipeline.idle;
      pipeline.wake_pending = false;
      if (pipeline.ended) break;
      if (!pipeline.members.empty()) {
        job = std::move(pipeline.members.front());
        pipeline.members.pop_front();
      } else if (NoneQueued(pipeline)) {
        break;
      } else {
        taken = TakeRun(pipeline);
      }
      WakeForQueue(pipeline);
    }
    if (job != nullptr) {
      HelpWith(*job, held, reading);
      continue;
    }
    for (std::uint64_t seq = taken.first; seq < taken.first + taken.second; ++seq) {
      run.push_back({seq, std::move(SlotOf(pipeline, seq).task)});
    }
    for (const Queued& queued : run) RunOne(pipeline, reading, ready, helpers, queued, ended);
    FinishRun(pipeline, ended);
  }
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  if (--pipeline.running == 0) pipeline.over.notify_one();
}

// Queues the walk's run of tasks, each as the window has room for it.
bool QueueRun(Pipeline& pipeline, bool last = false) {
  std::unique_lock<std::mutex> lock(pipeline.mutex);
  if (last) pipeline.walk_ending = true;
  for (Task& task : pipeline.walk_run) {
    for (;;) {
      if (pipeline.ended || BreakPressed()) return false;
      if (pipeline.submitted - pipeline.head < pipeline.window.size()) break;
      WakeForQueue(pipeline);
      ++pipeline.awaiting_turn;
      pipeline.turn.wait_for(lock, Tick);
      --pipeline.awaiting_turn;
    }
    Slot& slot = SlotOf(pipeline, pipeline.submitted++);
    slot = Slot{};
    Known(*pipeline.output, task);
    slot.task = std::move(task);
  }
  pipeline.walk_run.clear();
  WakeForQueue(pipeline);
  return true;
}

bool Submit(void* context, Task& task) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  pipeline.walk_run.push_back(std::move(task));
  return pipeline.walk_run.size() < WalkRun || QueueRun(pipeline);
}

// The walk is about to wait on the system for a listing: what it holds goes to the workers.
bool BeforeListing(void* context) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  return pipeline.walk_run.empty() || QueueRun(pipeline);
}

void Walk(Pipeline& pipeline) {
  WalkArguments(*pipeline.options, Submit, &pipeline, BeforeListing);
  (void)QueueRun(pipeline, true);
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  pipeline.walk_done = true;
  pipeline.output->walk_done = true;
  pipeline.work.notify_all();
}

// One job: every task done as the walk hands it on, in this thread, and no thread started at
// all (a system that cannot start one can still scan).
struct Inline {
  const Options* options = nullptr;
  Output* output = nullptr;
  Reading reading;
  std::chrono::steady_clock::time_point shown;
  std::size_t host_length = 0;  // the running task's
};

bool TakeNow(void* context, Result& result) {
  auto& run = *static_cast<Inline*>(context);
  MarkHostPart(result, run.host_length);
  Take(*run.output, Prepare(*run.output, result));
  const auto now = std::chrono::steady_clock::now();
  if (now - run.shown >= Tick) {
    run.shown = now;
    Flush(*run.output);
    ShowProgress(*run.output);
  }
  return true;
}

bool RunTaskNow(void* context, Task& task) {
  auto& run = *static_cast<Inline*>(context);
  Walker walker{*run.options, run.reading, {TakeNow, &run}, nullptr};
  run.host_length = HostLength(task);
  Output& output = *run.output;
  Known(output, task);
  // One job walks and checks in turn: the totals are known only before the last task.
  if (task.ends_walk) output.walk_done = true;
  if (output.progress) output.current = task.shown;
  if (run.reading.buffer == nullptr) {
    Result result;
    result.path = task.shown;
    result.reason = "out of memory";
    return TakeNow(&run, result);
  }
  const bool going = !BreakPressed() && RunTask(walker, task);
  if (task.kind == TaskKind::HostFile) ++output.files_done;
  return going;
}

bool RunInline(const Options& options, Output& output) {
  Inline run;
  run.options = &options;
  run.output = &output;
  run.shown = std::chrono::steady_clock::now();
  (void)StartReading(run.reading, output.bytes_done);
  WalkArguments(options, RunTaskNow, &run);
  Flush(output);
  EraseProgress(output);
  return !BreakPressed();
}

}  // namespace

bool RunScan(const Options& options, Output& output) {
  if (options.jobs <= 1) return RunInline(options, output);
  Pipeline pipeline;
  pipeline.options = &options;
  pipeline.output = &output;
  const unsigned jobs = options.jobs;
  pipeline.window.resize(WindowPerWorker * jobs + 2 * WalkRun);
  pipeline.running = jobs;
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (unsigned k = 0; k < jobs; ++k) workers.emplace_back(Work, std::ref(pipeline));
  std::thread walker(Walk, std::ref(pipeline));
  {
    // The progress line, and lines held for a pipe, are brought up to date a few times a second.
    std::unique_lock<std::mutex> lock(pipeline.mutex);
    while (pipeline.running > 0) {
      pipeline.over.wait_for(lock, Tick);
      if (BreakPressed()) {
        pipeline.work.notify_all();
        pipeline.turn.notify_all();
      }
      Flush(output);
      ShowProgress(output);
    }
    Flush(output);
    EraseProgress(output);
  }
  walker.join();
  for (std::thread& worker : workers) worker.join();
  return !BreakPressed();
}

}  // namespace scan
