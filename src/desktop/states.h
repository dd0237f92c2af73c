// Small managed states of the desktop windows: the agent drag, whether the drag ghost may be used,
// and the registered agent hotkey. Their operations come with the drag and hotkey commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/commands.h"

namespace desktop {

// The agent being dragged, if any, and a counter that every drag end advances.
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

// The agent hotkey that is registered now, if any.
class Registered {
 public:
  Registered() = default;
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

  std::optional<std::string> shortcut() const {
    std::lock_guard lock(mu_);
    return shortcut_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> shortcut_;
};

}  // namespace desktop
