// The task runtime: a cached pool of worker threads, cooperative cancellation, sleeps that wake
// on stop, named dedicated threads and the hop to the event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <source_location>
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
  // The same with a bound; true when the task has returned within `timeout`.
  bool wait_for(std::chrono::nanoseconds timeout) const;
  // True when called from inside the task itself, which can never wait for its own end.
  bool is_current() const;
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
  ~TaskPool();  // requests stop of every task and waits for the workers to end
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  TaskHandle spawn(TaskFn fn);
  // Without one, escaped exceptions go to the process panic hook (report_panic).
  void set_panic_reporter(PanicReporter r);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  // The process-wide pool. It is never destroyed, so exit never waits for long-lived tasks.
  static TaskPool& global();

  struct Impl;

 private:
  // Shared with the workers: a retiring worker may still be unwinding when the pool is gone.
  std::shared_ptr<Impl> impl_;
};

// Sleeps for d unless stop is requested first. Returns true when the full time passed.
bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop);

// A point in time on the steady clock that a series of waits shares, so retries and polls keep
// to one overall bound.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline after(std::chrono::nanoseconds d);
  static Deadline never() { return Deadline(Clock::time_point::max()); }
  explicit Deadline(Clock::time_point at) : at_(at) {}

  Clock::time_point at() const { return at_; }
  bool is_never() const { return at_ == Clock::time_point::max(); }
  bool expired() const { return !is_never() && Clock::now() >= at_; }
  // Zero once expired; nanoseconds::max() for never().
  std::chrono::nanoseconds remaining() const;

 private:
  Clock::time_point at_;
};

// Sleeps until the deadline unless stop is requested first. True when the deadline was reached.
bool sleep_until(Deadline deadline, std::stop_token stop);

// What the panic hook is told about one fatal fault or one exception that escaped a task or thread.
struct PanicInfo {
  std::string message;
  std::string thread;    // the thread's name, empty when it has none
  std::string location;  // "file:line", empty when unknown (an escaped exception)
};
using PanicHook = std::function<void(const PanicInfo&)>;

// The process panic hook. The default writes one line to stderr. take_panic_hook() hands out the
// current one, so a new hook can wrap it and call it on.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// Passes a fault to the current hook; never throws.
// Without a location in `info`, the caller's own (a boundary catch names its catch site).
void report_panic(const PanicInfo& info, std::source_location where = std::source_location::current());

// The process exit code of a fatal error.
inline constexpr int EXIT_PANIC = 101;
// Reports through the panic hook and ends the process with EXIT_PANIC.
[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// Runs fn on a dedicated, named, detached thread (names are cut to 15 bytes). When the thread cannot
// start the process ends as a fatal error with `fatal_text`. A stack_size of 0 keeps the default.
// An exception escaping fn is reported through the panic hook and ends only that thread.
void spawn_thread(std::string name, std::function<void()> fn,
                  std::string fatal_text = "failed to spawn thread", std::size_t stack_size = 0);
// Names the calling thread (cut to 15 bytes).
void set_thread_name(std::string_view name);

// The event-loop thread. The shell installs a poster at start-up (GTK, or the fake loop in tests).
// Functions posted while none is installed wait for the next installation; installing an empty
// poster uninstalls.
using MainPoster = std::function<void(std::function<void()>)>;
void install_main_loop(MainPoster poster);
// Marks the calling thread as the event-loop thread.
void mark_main_thread();
// Forgets it, when its loop has ended (a later thread may reuse its id).
void clear_main_thread();
bool on_main_thread();
// Runs fn on the event-loop thread: inline when already there, posted otherwise. An exception
// escaping fn is reported through the panic hook.
void run_on_main(std::function<void()> fn);
// Runs fn on the event-loop thread and waits for its value: inline when already there.
template <class Fn>
auto call_on_main(Fn fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto result = task->get_future();
  run_on_main([task] { (*task)(); });
  return result.get();
}

// Ignores SIGPIPE for the whole process; a closed socket must be an error, not a signal.
void ignore_sigpipe();

}  // namespace rt
