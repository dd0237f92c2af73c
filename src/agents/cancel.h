// Stopping an agent's running turn, cancelling a task by id, and whether an agent is connected.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "agents/warm_intents.h"
#include "base/result.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::chrono::seconds CANCEL_GUARD_DELAY{15};
inline constexpr int TASK_ID_WAITS = 40;
inline constexpr std::chrono::milliseconds TASK_ID_WAIT_STEP{100};

// Waits `d`; false when `stop` came first.
using Sleeper = std::function<bool(std::chrono::milliseconds d, std::stop_token stop)>;

struct CancelOptions {
  Sleeper sleep;  // rt::sleep_for when empty
  TaskSpawner spawn = spawn_detached;
  std::chrono::milliseconds guard_delay = CANCEL_GUARD_DELAY;
};

// Cancels `cancel` once `delay` has passed, whatever happened meanwhile; never stopped early.
void cancel_guard_task(std::stop_source cancel, const CancelOptions& options = {});

// "cancel_task": asks the agent to cancel the streaming turn's task and makes sure the local stream
// ends. Null when nothing is connected or streaming.
base::Result<void> cancel_task(state::AppState& state, const std::string& agent_id,
                               const CancelOptions& options = {}, std::stop_token stop = {});

// "cancel_remote_task": "tasks/cancel" for `task_id`; nothing local changes.
base::Result<void> cancel_remote_task(state::AppState& state, const std::string& agent_id,
                                      const std::string& task_id, std::stop_token stop = {});

}  // namespace agents
