// The coordinator event stream: one long-lived task that keeps the cell route's event stream open,
// hands every event to the UI unchanged as "coord://stream", and reconnects after every failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "coordinator/route_state.h"
#include "coordinator/sender.h"
#include "coordinator/stream_supervisor.h"
#include "device/presence.h"
#include "http/client.h"
#include "signin/session.h"

namespace coordinator {

inline constexpr std::string_view COORD_STREAM_EVENT = "coord://stream";
inline constexpr std::string_view COORD_STREAM_PATH = "/stream?features=desktop_jump_v1";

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
void run_coordinator_stream(const signin::AppHandle& app, std::string base, std::filesystem::path config_dir,
                            std::stop_token stop, const CoordStreamEnvironment& env = {});

}  // namespace coordinator
