// The coordinator event stream: one long-lived task that keeps the cell route's event stream open,
// hands every event to the UI unchanged as "coord://stream", and reconnects after every failure;
// its start, and the end of a session that the service rejected.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/app_handle.h"
#include "coordinator/route_state.h"
#include "coordinator/sender.h"
#include "coordinator/stream_supervisor.h"
#include "device/presence.h"
#include "http/client.h"
#include "rt/rt.h"

namespace coordinator {

inline constexpr std::string_view COORD_STREAM_EVENT = "coord://stream";
inline constexpr std::string_view COORD_STREAM_PATH = "/stream?features=desktop_jump_v1";
inline constexpr std::string_view EXPIRED_REASON = "expired";
inline constexpr std::string_view STEP_UP_REASON = "step_up";

// What the task reads the world through; every member left empty is the running application's.
struct CoordStreamEnvironment {
  StreamClock clock;
  // The wait while no session is stored, which no presence change shortens; true when it ran out.
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;
  // The retry waits, which a presence wake ends early.
  std::function<device::PresenceNotifier::Wake(std::chrono::nanoseconds, std::stop_token)> wait;
  std::function<void(const StreamReport&)> record;
  RouteEnvironment route;
  std::optional<SendEnvironment> send;
  std::optional<http::Client> client;
};

// An error that a network that is unreachable or down explains.
bool is_offline_error(const http::Error& error);

// Runs until `stop` is requested, which ends any of its waits at once, also discovery and a read.
void run_coordinator_stream(const account::AppHandle& app, std::string base, std::filesystem::path config_dir,
                            std::stop_token stop, const CoordStreamEnvironment& env = {});

// Drops the cached route's cell session, stops the event stream (telling the UI when one ran) and
// sends "coord://session-ended" {reason, message}. The stored coordinator session is the callers'.
// Never fails; safe from any thread, also from inside the stream task.
void end_session(const account::AppHandle& app, std::string_view reason, std::string_view message);

// The session-expired hook: ends the session only while `rejected_token` is still the stored one.
void end_expired_session(const account::AppHandle& app, std::string_view rejected_token);

// The step-up hook: forgets the stored session (asking the next sign-in to be a fresh one) and ends
// the session, also when the base cannot be resolved.
void require_step_up(const account::AppHandle& app);

// Starts the one coordinator event stream task. `base` and `config_dir` are what the task runs for.
using StreamSpawner = std::function<rt::TaskHandle(const account::AppHandle& app, std::string base,
                                                   std::filesystem::path config_dir)>;
rt::TaskHandle spawn_coordinator_stream(const account::AppHandle& app, std::string base,
                                        std::filesystem::path config_dir);

// "start_coord_stream": success both when it started the task and when one was already running;
// otherwise the base's error text, "not signed in" or the configuration directory's error.
base::Result<void> start_coord_stream(const account::AppHandle& app,
                                      const StreamSpawner& spawn = spawn_coordinator_stream);

}  // namespace coordinator
