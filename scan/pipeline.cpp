#include "scan/pipeline.h"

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

struct Slot {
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
  std::deque<Queued> queue;
  // Files of a container handed ahead by the worker walking it, taken before new tasks so that
  // one large container has every worker.
  std::deque<std::shared_ptr<MemberJob>> members;
  unsigned busy = 0;            // workers running a task, which may still hand files on
  std::uint64_t submitted = 0;  // tasks handed on by the walk
  std::uint64_t head = 0;       // the first task not yet written in full
  bool walk_done = false;
  bool ended = false;  // a stopped task was written: nothing after it is
  unsigned running = 0;
  // Who waits now, so that nobody is woken when nobody waits: tasks are often small.
  unsigned idle = 0;           // workers waiting for a task
  unsigned awaiting_turn = 0;  // emitters and the walk waiting for the head to move
};

bool BreakPressed() { return platform::host::BreakPressed(); }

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

struct Turn {
  Pipeline* pipeline;
  std::uint64_t seq;
  std::size_t host_length;
};

bool EmitInOrder(void* context, Result& result) {
  const auto& turn = *static_cast<Turn*>(context);
  Pipeline& pipeline = *turn.pipeline;
  MarkHostPart(result, turn.host_length);
  Prepared prepared = Prepare(*pipeline.output, result);
  std::unique_lock<std::mutex> lock(pipeline.mutex);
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

// What the progress line counts of a task handed on by the walk.
void Known(Output& output, const Task& task) {
  if (task.kind != TaskKind::HostFile) return;
  ++output.files_known;
  output.bytes_known += task.size;
}

void Finish(Pipeline& pipeline, std::uint64_t seq, bool complete, bool host_file) {
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  if (host_file) ++pipeline.output->files_done;
  Slot& slot = SlotOf(pipeline, seq);
  slot.done = true;
  slot.stopped = !complete;
  if (seq != pipeline.head) return;
  Advance(pipeline);
  if (pipeline.awaiting_turn > 0) pipeline.turn.notify_all();
  if (pipeline.ended) pipeline.work.notify_all();
}

void HandMember(void* context, std::shared_ptr<MemberJob> job) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  pipeline.members.push_back(std::move(job));
  if (pipeline.idle > 0) pipeline.work.notify_one();
}

// A task ended: when it was the last one running and the walk is over, nothing more can come.
void Idle(Pipeline& pipeline) {
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  if (--pipeline.busy == 0 && pipeline.walk_done && pipeline.queue.empty()) {
    pipeline.work.notify_all();
  }
}

void Work(Pipeline& pipeline) {
  Reading reading;
  const bool ready = StartReading(reading, pipeline.output->bytes_done);
  const Helpers helpers{HandMember, &pipeline};
  HelperMount held;
  for (;;) {
    Queued next;
    std::shared_ptr<MemberJob> job;
    {
      std::unique_lock<std::mutex> lock(pipeline.mutex);
      ++pipeline.idle;
      pipeline.work.wait(lock, [&] {
        return !pipeline.members.empty() || !pipeline.queue.empty() ||
               (pipeline.walk_done && pipeline.busy == 0) || pipeline.ended;
      });
      --pipeline.idle;
      if (pipeline.ended) break;
      if (!pipeline.members.empty()) {
        job = std::move(pipeline.members.front());
        pipeline.members.pop_front();
      } else if (pipeline.queue.empty()) {
        break;
      } else {
        next = std::move(pipeline.queue.front());
        pipeline.queue.pop_front();
        ++pipeline.busy;
        if (pipeline.output->progress) pipeline.output->current = next.task.shown;
      }
    }
    if (job != nullptr) {
      HelpWith(*job, held, reading);
      continue;
    }
    Walker walker{*pipeline.options, reading, {}, &helpers};
    Turn turn{&pipeline, next.seq, HostLength(next.task)};
    walker.sink = {EmitInOrder, &turn};
    bool complete = false;
    if (!ready) {
      Result result;
      result.path = next.task.shown;
      result.reason = "out of memory";
      complete = Emit(walker.sink, result);
    } else {
      complete = !BreakPressed() && RunTask(walker, next.task);
    }
    Finish(pipeline, next.seq, complete, next.task.kind == TaskKind::HostFile);
    Idle(pipeline);
  }
  const std::lock_guard<std::mutex> lock(pipeline.mutex);
  if (--pipeline.running == 0) pipeline.over.notify_one();
}

bool Submit(void* context, Task& task) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  std::unique_lock<std::mutex> lock(pipeline.mutex);
  for (;;) {
    if (pipeline.ended || BreakPressed()) return false;
    if (pipeline.submitted - pipeline.head < pipeline.window.size()) break;
    ++pipeline.awaiting_turn;
    pipeline.turn.wait_for(lock, Tick);
    --pipeline.awaiting_turn;
  }
  SlotOf(pipeline, pipeline.submitted) = Slot{};
  Known(*pipeline.output, task);
  pipeline.queue.push_back({pipeline.submitted++, std::move(task)});
  if (pipeline.idle > 0) pipeline.work.notify_one();
  return true;
}

void Walk(Pipeline& pipeline) {
  WalkArguments(*pipeline.options, Submit, &pipeline);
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
  pipeline.window.resize(std::max<std::size_t>(16, std::size_t{4} * jobs));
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
