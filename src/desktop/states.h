// Small managed states of the desktop windows: the agent drag, whether the drag ghost may be used,
// and the registered agent hotkey. Their operations come with the drag and hotkey commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/commands.h"

namespace desktop {

// The agent of the latest drag (never emptied once set), and a counter that every drag start,
// end and cancellation advances by one; work of one drag stands down once it has moved on.
class AgentDrag {
 public:
  AgentDrag() = default;
  AgentDrag(const AgentDrag&) = delete;
  AgentDrag& operator=(const AgentDrag&) = delete;

  std::optional<GhostAgent> agent() const {
    std::lock_guard lock(mu_);
    return agent_;
  }
  std::uint64_t generation() const { return generation_.load(); }

  // Replaces the agent, then advances the counter; the drag's own generation.
  std::uint64_t start(GhostAgent agent) {
    {
      std::lock_guard lock(mu_);
      agent_ = std::move(agent);
    }
    return advance();
  }
  // The new generation.
  std::uint64_t advance() { return generation_.fetch_add(1) + 1; }

 private:
  mutable std::mutex mu_;
  std::optional<GhostAgent> agent_;
  std::atomic<std::uint64_t> generation_{0};
};

// Whether the drag ghost window may be used; false until setup has run.
class GhostSupport {
 public:
  GhostSupport() = default;
  GhostSupport(const GhostSupport&) = delete;
  GhostSupport& operator=(const GhostSupport&) = delete;

  void set(bool supported) { supported_.store(supported); }
  bool get() const { return supported_.load(); }

 private:
  std::atomic<bool> supported_{false};
};

// The agent hotkey: the window that heard the last unreleased press, the combination registered
// right now, and the gate that keeps two registration runs from overlapping. Each has its own
// mutex; none is held across a call to the Host or to the shortcut facility.
class Registered {
 public:
  Registered() = default;
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

  std::optional<std::string> current() const {
    std::lock_guard lock(current_mu_);
    return current_;
  }
  // Stores `desired` and answers the combination it replaced; nothing when they are the same.
  std::optional<std::optional<std::string>> replace_current(const std::optional<std::string>& desired) {
    std::lock_guard lock(current_mu_);
    if (current_ == desired) return std::nullopt;
    std::optional<std::string> old = std::move(current_);
    current_ = desired;
    return old;
  }
  // Clears the combination only while it is still `combination`.
  void clear_current_if(const std::string& combination) {
    std::lock_guard lock(current_mu_);
    if (current_ == combination) current_.reset();
  }

  void set_press_target(std::string label) {
    std::lock_guard lock(target_mu_);
    press_target_ = std::move(label);
  }
  std::optional<std::string> take_press_target() {
    std::lock_guard lock(target_mu_);
    return std::exchange(press_target_, std::nullopt);
  }

  std::mutex& gate() { return gate_; }

 private:
  mutable std::mutex target_mu_;
  std::optional<std::string> press_target_;
  mutable std::mutex current_mu_;
  std::optional<std::string> current_;
  std::mutex gate_;
};

}  // namespace desktop
