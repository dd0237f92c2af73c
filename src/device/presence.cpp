#include "device/presence.h"

namespace device {

void PresenceNotifier::notify_one() {
  std::lock_guard lock(mu_);
  if (waiters_.empty()) {
    permit_ = true;
    return;
  }
  waiters_.front()->notified = true;
  waiters_.pop_front();
  // Every waiter wakes and looks at its own flag; only the chosen one leaves.
  cv_.notify_all();
}

PresenceNotifier::Wake PresenceNotifier::wait_until(rt::Deadline deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (permit_) {
    permit_ = false;
    return Wake::notified;
  }
  if (stop.stop_requested()) return Wake::stopped;
  if (deadline.expired()) return Wake::deadline;

  Waiter self;
  auto place = waiters_.insert(waiters_.end(), &self);
  auto signalled = [&] { return self.notified; };
  if (deadline.is_never()) {
    cv_.wait(lock, stop, signalled);
  } else {
    cv_.wait_until(lock, stop, deadline.at(), signalled);
  }
  if (self.notified) return Wake::notified;  // notify_one already took it off the list
  waiters_.erase(place);
  return stop.stop_requested() ? Wake::stopped : Wake::deadline;
}

std::size_t PresenceNotifier::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void set_device_presence(std::optional<bool> online, std::optional<bool> background) {
  // The swap hands each transition to exactly one caller, however many race.
  if (online) {
    bool was = DEVICE_ONLINE.exchange(*online);
    if (!was && *online) PRESENCE_NOTIFY.notify_one();
  }
  if (background) {
    bool was = DEVICE_BACKGROUND.exchange(*background);
    if (was && !*background) PRESENCE_NOTIFY.notify_one();
  }
}

}  // namespace device
