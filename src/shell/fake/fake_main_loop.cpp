/*
 * Keeps posted functions in a queue and runs them one at a time, on a loop thread or in drain().
 * The queue, its lock and its flags live in a Core that the loop thread and the poster given to rt
 * share, so a poster copy that outlives the loop still finds valid state.
 */
#include "shell/fake/fake_main_loop.h"

#include <future>

#include "rt/rt.h"

namespace shell {

struct FakeMainLoop::Core {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool running_one = false;
  bool stop = false;
  bool closed = false;  // after the loop is gone posts are dropped
};

FakeMainLoop::FakeMainLoop(Mode mode) : mode_(mode), core_(std::make_shared<Core>()) {
  if (mode_ == Mode::manual) {
    rt::mark_main_thread();
    main_id_ = std::this_thread::get_id();
  } else {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([core = core_, &started] {
      // The thread marks itself as main before it reports its id, and the constructor waits for
      // that id, so the mark is in place before the poster is installed.
      rt::set_thread_name("fake-main");
      rt::mark_main_thread();
      started.set_value(std::this_thread::get_id());
      std::unique_lock lock(core->mu);
      for (;;) {
        core->cv.wait(lock, [&] { return core->stop || !core->queue.empty(); });
        // Reached only on stop, as the wait ends for a stop or a filled queue. Work still queued
        // is run first.
        if (core->queue.empty()) break;  // stop with nothing left
        auto fn = std::move(core->queue.front());
        core->queue.pop_front();
        // Set under the same lock as the removal, so wait_idle() cannot see an empty queue while
        // the function is about to run.
        core->running_one = true;
        lock.unlock();
        fn();
        // Destroys the captures while unlocked and before the loop reports idle, since their
        // destructors may post too.
        fn = nullptr;
        lock.lock();
        core->running_one = false;
        core->cv.notify_all();
      }
    });
    main_id_ = id.get();
  }
  rt::install_main_loop([core = core_](std::function<void()> fn) {
    {
      std::lock_guard lock(core->mu);
      if (core->closed) return;
      core->queue.push_back(std::move(fn));
    }
    core->cv.notify_all();
  });
}

FakeMainLoop::~FakeMainLoop() {
  // Uninstalled first, then the thread is joined, and only then is the queue closed, so that a
  // threaded loop can finish its backlog.
  rt::install_main_loop(nullptr);
  {
    std::lock_guard lock(core_->mu);
    core_->stop = true;
  }
  core_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(core_->mu);
    core_->closed = true;
    core_->queue.clear();
  }
  if (rt::on_main_thread() || mode_ == Mode::threaded) rt::clear_main_thread();
}

void FakeMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return;
    core_->queue.push_back(std::move(fn));
  }
  core_->cv.notify_all();
}

std::size_t FakeMainLoop::drain() {
  std::size_t count = 0;
  std::unique_lock lock(core_->mu);
  while (!core_->queue.empty()) {
    auto fn = std::move(core_->queue.front());
    core_->queue.pop_front();
    // Unlocked so the function can post. If one queued function posts another, both run and the
    // count is 2.
    lock.unlock();
    fn();
    fn = nullptr;
    ++count;
    lock.lock();
  }
  return count;
}

std::size_t FakeMainLoop::pending() const {
  std::lock_guard lock(core_->mu);
  // A function that is already running is no longer counted.
  return core_->queue.size();
}

bool FakeMainLoop::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mu);
  // Returns false if the loop is still busy when the timeout ends.
  return core_->cv.wait_for(lock, timeout, [&] { return core_->queue.empty() && !core_->running_one; });
}

}  // namespace shell
