// The task runtime: a cached pool of worker threads, cooperative cancellation, sleeps that wake
// on stop, named dedicated threads and the hop to the event-loop thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace rt {

class TaskPool;

// Owns a request to stop one task. Dropping the handle detaches the task; abort() asks it to stop.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() = default;

  // Requests a stop through the task's stop_token; returns at once.
  void abort();
  // True once the task function has returned (or thrown).
  bool finished() const;
  // Blocks until the task has returned; for tests and shutdown.
  void wait() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  friend class TaskPool;
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

using TaskFn = std::function<void(std::stop_token)>;

// Called with the text of an exception that escaped a task; the pool keeps running.
using PanicReporter = std::function<void(const std::string& what)>;

// A cached pool: a thread starts when none is idle, idle threads retire after a while, so a
// long-lived task never starves the others.
class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  ~TaskPool();  // requests stop of every task and joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  TaskHandle spawn(TaskFn fn);
  void set_panic_reporter(PanicReporter r);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  // The process-wide pool.
  static TaskPool& global();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Sleeps for d unless stop is requested first. Returns true when the full time passed.
bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop);

// Runs fn on a dedicated, named thread (names are cut to 15 bytes). When the thread cannot start
// the process ends as a fatal error with `fatal_text`.
void spawn_thread(std::string name, std::function<void()> fn, std::string fatal_text = "failed to spawn thread");

// The event-loop thread. The shell installs a poster at start-up (GTK, or the fake loop in tests).
using MainPoster = std::function<void(std::function<void()>)>;
void install_main_loop(MainPoster poster);
// Marks the calling thread as the event-loop thread.
void mark_main_thread();
bool on_main_thread();
// Runs fn on the event-loop thread: inline when already there, posted otherwise.
void run_on_main(std::function<void()> fn);

// Ignores SIGPIPE for the whole process; a closed socket must be an error, not a signal.
void ignore_sigpipe();

}  // namespace rt
