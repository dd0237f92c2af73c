// A stand-in for the GTK main loop: installed as rt's main poster, it runs posted functions in the
// order they came, either on a thread of its own or when a single-threaded test calls drain().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {

class FakeMainLoop {
 public:
  enum class Mode {
    manual,    // the constructing thread is the main thread; posts wait for drain()
    threaded,  // a loop thread is the main thread and runs posts as they come
  };

  explicit FakeMainLoop(Mode mode = Mode::manual);
  // Uninstalls; a threaded loop first runs what was posted before, a manual one drops it.
  ~FakeMainLoop();
  FakeMainLoop(const FakeMainLoop&) = delete;
  FakeMainLoop& operator=(const FakeMainLoop&) = delete;

  void post(std::function<void()> fn);
  // Manual mode: runs everything queued, including what those functions post; returns the count.
  std::size_t drain();
  std::size_t pending() const;
  // Threaded mode: waits until nothing is queued or running.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::thread::id main_thread() const { return main_id_; }

  struct Core;

 private:
  Mode mode_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
  std::thread::id main_id_;
};

}  // namespace shell
