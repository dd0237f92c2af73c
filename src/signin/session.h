// The coordinator base and the signed-in session every request starts from, the end of a session
// that the service rejected, the start of the coordinator event stream and the console origin.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "rt/rt.h"
#include "shell/shell.h"
#include "signin/account_store.h"
#include "state/app_state.h"

namespace signin {

// The running application as these operations reach it. Copies are cheap and share everything;
// each service hook keeps one for the life of the process.
struct AppHandle {
  shell::App* shell = nullptr;
  state::AppState* state = nullptr;
  // None: the process-wide store as it is at each call.
  std::optional<AccountStore> store;

  AccountStore account() const { return store ? *store : account_store(); }
};

inline constexpr std::string_view EXPIRED_REASON = "expired";
inline constexpr std::string_view STEP_UP_REASON = "step_up";
inline constexpr std::string_view NOT_SIGNED_IN = "not signed in";

// The base to talk to: an active environment's global endpoint as it is; otherwise coordinator.json's
// base normalised. A stored legacy base (or a session stored only under it) is migrated once to the
// default base. Every result is registered as a service host.
base::Result<std::string> coordinator_base(const AccountStore& store);
base::Result<std::string> coordinator_base();

struct Session {
  std::string base;
  std::string token;
};

// The base and its stored token, or "not signed in".
base::Result<Session> current_session(const AccountStore& store);
base::Result<Session> current_session();

// Drops the cached route's cell session, stops the event stream (telling the UI when one ran) and
// sends "coord://session-ended" {reason, message}. The stored coordinator session is the callers'.
// Never fails; safe from any thread, also from inside the stream task.
void end_session(const AppHandle& app, std::string_view reason, std::string_view message);

// The session-expired hook: ends the session only while `rejected_token` is still the stored one.
void end_expired_session(const AppHandle& app, std::string_view rejected_token);

// The step-up hook: forgets the stored session (asking the next sign-in to be a fresh one) and ends
// the session, also when the base cannot be resolved.
void require_step_up(const AppHandle& app);

// The coordinator base as a console origin: an http or https URL with a host and no credentials,
// query or fragment; trailing "/" removed.
base::Result<std::string> console_origin(const AccountStore& store);

// Starts the one coordinator event stream task. `base` and `config_dir` are what the task runs for.
using StreamSpawner =
    std::function<rt::TaskHandle(const AppHandle& app, std::string base, std::filesystem::path config_dir)>;
rt::TaskHandle spawn_coordinator_stream(const AppHandle& app, std::string base,
                                        std::filesystem::path config_dir);

// "start_coord_stream": success both when it started the task and when one was already running;
// otherwise the base's error text, "not signed in" or the configuration directory's error.
base::Result<void> start_coord_stream(const AppHandle& app,
                                      const StreamSpawner& spawn = spawn_coordinator_stream);

}  // namespace signin
