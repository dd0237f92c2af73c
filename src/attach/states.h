// Managed states of window sharing whose operations come with the attach and remote-file
// commands: the attachments in play and the incoming remote transfers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "attach/commands.h"
#include "desktop/highlight.h"

namespace attach {

// A value and the one mutex that guards it. A holder that threw leaves the mutex released
// (RAII), so the next caller simply takes it.
template <class T>
class Locked {
 public:
  Locked() = default;
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// What the hit test found under a point: another application's window (a copy of its row),
// nothing that can be named, or one of this client's own windows.
struct WindowHit {
  enum class Kind : std::uint8_t { Nothing, Own, Window };
  Kind kind = Kind::Nothing;
  WindowRow window;  // the row found; default for Nothing and Own

  static WindowHit nothing() { return {}; }
  static WindowHit own() { return {Kind::Own, {}}; }
  static WindowHit of(WindowRow row) { return {Kind::Window, std::move(row)}; }
  bool operator==(const WindowHit&) const = default;
};

struct DropPoint {
  double x = 0;
  double y = 0;
};

// The drag in progress; replaced whole when a drag starts.
struct DragState {
  static constexpr std::uint8_t HOVER_NONE = 0;    // nothing highlighted
  static constexpr std::uint8_t HOVER_SHOWN = 1;   // highlighted over hover_rect
  static constexpr std::uint8_t HOVER_UNSEEN = 2;  // no hover since the start, a drop or the end

  std::vector<WindowRow> windows;  // the Host's last list during this drag
  bool order_known = false;
  bool stale = false;
  std::uint64_t generation = 0;  // 0: no drag since launch
  std::optional<std::string> agent_name;
  std::optional<WindowHit> hover_target;  // meaningful while hover_state is 0 or 1
  std::uint8_t hover_state = HOVER_UNSEEN;
  desktop::ScreenRect hover_rect;  // physical pixels
  bool host_agent = false;         // the dragged agent is this computer's Host agent
  bool ready = false;              // the poller has done its Host-agent check
  bool share = false;              // the drag offers a window share
};

// The last drop of an agent on a native window.
struct PendingDrop {
  WindowRow window;
  std::optional<std::string> agent_name;
  std::chrono::steady_clock::time_point dropped_at;
  std::uint64_t generation = 0;
  DropPoint point;
  bool hardware = false;  // every drop here sets it; a record without it is refused
  bool share = false;     // the dragged agent is not the Host agent
};

// A prepared window share waiting for its panel's confirmation.
struct ShareRecord {
  WindowRow window;
  std::string agent_name;  // has passed validate_agent_name
  std::chrono::steady_clock::time_point prepared_at;
};

// Raised once to tell a follower to end; the follower reads it each round.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Everything about agents on native windows: the drag, the last drop, and per attachment key its
// follower, its panel's window, the agent a window is shared with and a share to confirm.
//
// Lock order: drag before pending_drop; followers before attached, then shared_agents, then
// share_records (a follower that ends holds followers and takes the other three one at a time).
// Every other use takes one lock at a time, and none is held across a Host request, a sleep or an
// event, except drag (the hover and the drop hold it across their window work).
class Attach {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Attach(Clock clock = std::chrono::steady_clock::now)
      : drag(std::make_shared<Locked<DragState>>()), clock_(std::move(clock)) {}
  Attach(const Attach&) = delete;
  Attach& operator=(const Attach&) = delete;

  std::chrono::steady_clock::time_point now() const { return clock_(); }

  // Shared: the drag window poller keeps its own reference.
  const std::shared_ptr<Locked<DragState>> drag;
  Locked<std::optional<PendingDrop>> pending_drop;
  Locked<std::unordered_map<std::string, StopFlag>> followers;
  Locked<std::unordered_map<std::string, std::uint64_t>> attached;
  Locked<std::unordered_map<std::string, std::string>> shared_agents;
  Locked<std::unordered_map<std::string, ShareRecord>> share_records;

 private:
  Clock clock_;
};

// What one remote transfer has sent so far: the bytes of every chunk that passed the header
// checks, and how many of those chunks began a file.
struct RemoteDropTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  bool operator==(const RemoteDropTotals&) const = default;
};

// The totals of each remote transfer id, for the life of the process.
class RemoteDrops {
 public:
  RemoteDrops() = default;
  RemoteDrops(const RemoteDrops&) = delete;
  RemoteDrops& operator=(const RemoteDrops&) = delete;

  // Counts one chunk; false when the id is now over its limits (remote_files.h). A refused chunk
  // stays counted, so an id once over stays over.
  bool account(const std::string& id, std::uint64_t length, bool first);
  RemoteDropTotals totals(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, RemoteDropTotals, std::less<>> totals_;
};

}  // namespace attach
