// The device's presence as the web UI reports it, and the notifier through which coming back
// online or to the foreground ends the coordinator stream's reconnect delay at once.
//
// The stream's side:
//   if (!device::DEVICE_ONLINE.load()) delay = 60s;            // and report no trouble
//   device::PRESENCE_NOTIFY.wait_for(delay, stop);             // notified: reset back-off, retry
//   device::DEVICE_ONLINE.store(true);                          // on every successful connection
// The cell wake calls device::PRESENCE_NOTIFY.notify_one() before it announces the woken cell.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

#include "rt/rt.h"

namespace device {

// A notify-one notifier with at most one stored permit. A signal wakes one task that waits at
// that moment; with none waiting it is kept as the permit, which the next wait consumes at once
// however much later it starts. Further signals while the permit is kept change nothing.
class PresenceNotifier {
 public:
  enum class Wake { notified, deadline, stopped };

  PresenceNotifier() = default;
  PresenceNotifier(const PresenceNotifier&) = delete;
  PresenceNotifier& operator=(const PresenceNotifier&) = delete;

  // Callable from any thread; never blocks beyond the notifier's own short lock.
  void notify_one();

  // Waits for a signal (or takes the permit), until the deadline, or until a stop is requested.
  // A wait that was signalled reports `notified` even when its deadline or stop came at the same
  // time, so no signal is lost.
  Wake wait_until(rt::Deadline deadline, std::stop_token stop);
  Wake wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
    return wait_until(rt::Deadline::after(timeout), std::move(stop));
  }

  // How many tasks are waiting now; for tests that must know a waiter is in place.
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool notified = false;
  };
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::list<Waiter*> waiters_;  // oldest first
  bool permit_ = false;
};

// Process-wide, from the start of the process; sequentially consistent.
inline std::atomic<bool> DEVICE_ONLINE{true};
inline std::atomic<bool> DEVICE_BACKGROUND{false};
inline PresenceNotifier PRESENCE_NOTIFY;

// "set_device_presence": an absent (or null) argument leaves its flag alone. Signals once for
// online false -> true and once for background true -> false, online first.
void set_device_presence(std::optional<bool> online, std::optional<bool> background);

}  // namespace device
