// The chat context of a send or a selection: reserved from the service for the agents it manages,
// announced to it by a warm intent when one is already known, passed through for any other agent.
// All of it is best effort: a failure here never fails a send.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "a2a/connection.h"
#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "rt/rt.h"
#include "state/app_state.h"

namespace chat {

inline constexpr std::chrono::seconds CONTEXT_RESERVATION_LIMIT{30};
inline constexpr std::chrono::seconds CHAT_WARM_INTENT_LIMIT{30};
inline constexpr std::string_view SEND_REASON = "send";
inline constexpr std::string_view SELECT_REASON = "select";

// Starts a background task nobody waits for.
using TaskSpawner = std::function<void(rt::TaskFn)>;
void spawn_detached(rt::TaskFn fn);

// What tests replace; the defaults are the product's.
struct ContextOptions {
  std::chrono::milliseconds reservation_limit = CONTEXT_RESERVATION_LIMIT;
  std::chrono::milliseconds warm_intent_limit = CHAT_WARM_INTENT_LIMIT;
  TaskSpawner spawn = spawn_detached;
};

// POST {route}/me/agents/{name}/warm-intents {"context_id","reason","surface":"chat"}: the
// answer's JSON, or an error text that nobody reads.
base::Result<base::Json> send_chat_warm_intent(const account::AppHandle& app, std::string_view agent_name,
                                               std::string_view context_id, std::string_view reason,
                                               std::stop_token stop = {});

// The warm intent on a task of its own, abandoned after `limit`; its outcome is dropped.
void chat_warm_intent_task(account::AppHandle app, std::string agent_name, std::string context_id,
                           std::string reason, const ContextOptions& options = {});

// POST {route}/me/agents/{name}/contexts {"reason"}: the answer's non-empty "context_id", or none.
std::optional<std::string> request_chat_context(const account::AppHandle& app, std::string_view agent_name,
                                                std::string_view reason, std::stop_token stop = {});

// The context id to send with. Managed agent (a workspace agent name): a given id comes back at
// once with a warm intent started beside it; without one a context is reserved, bounded by the
// reservation limit. Any other agent: the given id unchanged. Never fails.
std::optional<std::string> reserve_chat_context(const std::optional<std::string>& context_id,
                                                const account::AppHandle& app,
                                                const std::shared_ptr<a2a::AgentConnection>& connection,
                                                std::string_view reason, const ContextOptions& options = {});

// "set_context": the settled context id or null; "agent.not_connected: Not connected to {id}.".
// An agent the service does not manage is prewarmed on a background task.
base::Result<base::Json> set_context(const account::AppHandle& app, const state::AppState& state,
                                     const std::string& agent_id,
                                     const std::optional<std::string>& context_id,
                                     const std::optional<std::string>& reason,
                                     const ContextOptions& options = {});

}  // namespace chat
