/*
 * Runs queued functions on detached worker threads that start on demand and retire after a spell
 * without work. spawn() puts a job in the queue, then wakes an idle worker or starts a new one;
 * the worker runs the job without the pool's lock and marks its State done, which is what the
 * waits in TaskHandle watch. The pool's mutex guards the queue, the live set and the counters,
 * while each State has its own for `done`. Destroying the pool requests a stop on live tasks and
 * waits for the workers, which first empty the queue.
 */
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "rt/rt.h"

namespace rt {

struct TaskHandle::State {
  std::stop_source stop;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool done = false;
};

void TaskHandle::abort() {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

namespace {
thread_local const TaskHandle::State* current_task = nullptr;
}

// Outside a task current_task is null, so without the null check an empty handle would count as
// current there.
bool TaskHandle::is_current() const { return state_ != nullptr && state_.get() == current_task; }

bool TaskHandle::wait_for(std::chrono::nanoseconds timeout) const {
  if (!state_) return true;
  Deadline deadline = Deadline::after(timeout);
  // A deadline that never falls due takes the untimed wait, which can only end with the task done.
  if (deadline.is_never()) {
    wait();
    return true;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, deadline.at(), [&] { return state_->done; });
}

struct TaskPool::Impl {
  struct Job {
    TaskFn fn;
    std::shared_ptr<TaskHandle::State> state;
  };

  explicit Impl(std::chrono::milliseconds retire) : idle_retire(retire) {}

  const std::chrono::milliseconds idle_retire;
  mutable std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<Job> queue;
  // A job leaves the queue when it starts but stays here until run() ends, so the destructor can
  // reach running tasks too.
  std::unordered_set<std::shared_ptr<TaskHandle::State>> live;  // queued or running
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  PanicReporter reporter;

  // The worker owns a share of Impl, because a task that destroys its own pool leaves this thread
  // still using it.
  static void worker(std::shared_ptr<Impl> self);
  void run(Job& job);
};

namespace {
thread_local const TaskPool::Impl* current_pool = nullptr;
}

void TaskPool::Impl::run(Job& job) {
  auto report = [this](const std::string& what) {
    PanicReporter r;
    {
      std::lock_guard lock(mu);
      // Copied out so that the reporter runs without the pool's lock and may call the pool itself.
      r = reporter;
    }
    if (!r) return report_panic({what, {}, {}});
    try {
      r(what);
    } catch (...) {
      report_panic({what, {}, {}});
    }
  };
  current_task = job.state.get();
  try {
    job.fn(job.state->stop.get_token());
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  // The captures go before the task counts as finished, so wait() sees their resources released.
  try {
    job.fn = nullptr;
  } catch (...) {
    report("exception while releasing a task");
  }
  current_task = nullptr;
  {
    // `done` changes under the mutex the waiters check it with; otherwise a waiter could miss the
    // notification between its check and its sleep.
    std::lock_guard lock(job.state->mu);
    job.state->done = true;
  }
  job.state->cv.notify_all();
  std::lock_guard lock(mu);
  live.erase(job.state);
}

void TaskPool::Impl::worker(std::shared_ptr<Impl> self) {
  set_thread_name("rt-worker");
  current_pool = self.get();
  std::unique_lock lock(self->mu);
  for (;;) {
    if (!self->queue.empty()) {
      Job job = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      self->run(job);
      // Drops the job's State before the lock is retaken, so if this was the last reference it is
      // destroyed outside the pool's mutex.
      job = {};
      lock.lock();
      continue;
    }
    if (self->stopping) break;
    ++self->idle;
    // False only if the time ran out with the queue still empty and no stop, so a job that arrives
    // just at the limit is still run.
    bool woke = self->work_cv.wait_for(lock, self->idle_retire,
                                       [&] { return !self->queue.empty() || self->stopping; });
    --self->idle;
    if (!woke) break;  // idle long enough: retire
  }
  --self->threads;
  self->exit_cv.notify_all();
  current_pool = nullptr;
}

TaskPool::TaskPool(std::chrono::milliseconds idle_retire) : impl_(std::make_shared<Impl>(idle_retire)) {}

TaskPool::~TaskPool() {
  std::vector<std::shared_ptr<TaskHandle::State>> running;
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  running.assign(impl_->live.begin(), impl_->live.end());
  lock.unlock();
  // Stop callbacks run here; they may take locks of their own, so the pool's is not held.
  for (auto& s : running) s->stop.request_stop();
  running.clear();
  lock.lock();
  impl_->work_cv.notify_all();
  // A task that destroys its own pool cannot wait for its own worker.
  std::size_t self = current_pool == impl_.get() ? 1 : 0;
  // Called from one of three workers, this waits until the count is down to 1, the caller's own.
  impl_->exit_cv.wait(lock, [&] { return impl_->threads <= self; });
}

TaskHandle TaskPool::spawn(TaskFn fn) {
  auto state = std::make_shared<TaskHandle::State>();
  std::unique_lock lock(impl_->mu);
  // A task spawned during shutdown still runs, but starts with its stop already requested.
  if (impl_->stopping) state->stop.request_stop();
  impl_->queue.push_back({std::move(fn), state});
  impl_->live.insert(state);
  // A woken worker counts as idle until it holds the lock again, so jobs are weighed against idle
  // workers. With 2 idle, the first two quick spawns notify; the third makes the queue 3 and
  // starts a thread.
  if (impl_->queue.size() <= impl_->idle) {
    impl_->work_cv.notify_one();
    return TaskHandle(std::move(state));
  }
  // Counted before the thread exists, so a destructor running meanwhile waits for it.
  ++impl_->threads;
  lock.unlock();
  try {
    std::thread(&Impl::worker, impl_).detach();
  } catch (const std::system_error& e) {
    lock.lock();
    --impl_->threads;
    // With a worker left the job waits in the queue for it; with none it would never run.
    if (impl_->threads == 0) fatal(fmt::format("failed to spawn task worker: {}", e.what()));
  }
  return TaskHandle(std::move(state));
}

void TaskPool::set_panic_reporter(PanicReporter r) {
  std::lock_guard lock(impl_->mu);
  impl_->reporter = std::move(r);
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->threads;
}

std::size_t TaskPool::idle_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->idle;
}

TaskPool& TaskPool::global() {
  // Never deleted, so exit does not wait for tasks that are still running.
  static TaskPool* pool = new TaskPool();
  return *pool;
}

}  // namespace rt
