// What the recordings code keeps for the whole process: the background tasks working on a
// recording, by recording session id, and the account scopes it resolved, by a digest of base and
// session token. Sign-out empties both through the account reset.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/reset.h"
#include "base/result.h"
#include "rt/rt.h"

namespace voice {

class RecordingTaskRegistry {
 public:
  // Replaces (and stops) a task already kept under the id.
  void insert(std::string session_id, rt::TaskHandle task);
  // Stops and removes the session's task; false when there is none.
  bool discard(std::string_view session_id);
  // Takes every task out and stops it; gives how many.
  std::size_t abort_all();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, rt::TaskHandle, std::less<>> tasks_;
};

class RecordingAccountCache {
 public:
  std::optional<std::string> lookup(std::string_view key) const;
  void insert(std::string key, std::string scope);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> scopes_;
};

// Created empty on first use.
RecordingTaskRegistry& recording_task_registry();
RecordingAccountCache& recording_account_cache();

inline constexpr std::string_view NATIVE_RECORDER_UNAVAILABLE =
    "Native background recording is available on phones and tablets";

// Hands one object to the native recorder; this desktop build has none.
base::Result<nlohmann::json> run_native_recorder(const nlohmann::json& object);

// Sees every object handed to the native recorder, before the hand-over; for tests. Returns the
// watcher it replaces (none: nobody watches).
using NativeRecorderWatcher = std::function<void(const nlohmann::json& object)>;
NativeRecorderWatcher watch_native_recorder(NativeRecorderWatcher watcher);

// Stops every recording task, asks the native recorder to clear and empties the account cache.
// Never fails.
void reset_recorder_state();

// The recordings code's part of a sign-out: reset_recorder_state before anything is deleted.
account::AccountReset recorder_account_reset();

}  // namespace voice
