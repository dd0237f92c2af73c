// Warm-up intents: a word to the cell that the user is about to need an agent. Fire and forget:
// nobody waits for them, nothing is retried and their outcome reaches no one.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "rt/rt.h"

namespace agents {

inline constexpr std::size_t WARM_AGENTS_MAX = 64;
inline constexpr std::size_t WARM_REASON_MAX_CHARS = 64;
inline constexpr std::size_t WARM_AGENT_NAME_MAX = 128;
inline constexpr std::string_view CONNECT_WARM_REASON = "connect";

// Starts a detached task; tests put in one that lets them wait for it.
using TaskSpawner = std::function<void(rt::TaskFn)>;
void spawn_detached(rt::TaskFn fn);

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// POST {base}/me/agents/{name}/warm-intents {"reason","surface":"agent"}: the answer's JSON or
// "invalid Agent name", "agent warm intent: {}", the session-expired or service error text.
base::Result<base::Json> send_agent_warm_intent(std::string_view base_url, std::string_view token,
                                                std::string_view agent_name, std::string_view reason,
                                                std::stop_token stop = {});

// One intent on a task of its own; the result is dropped.
void agent_warm_intent_task(std::string base_url, std::string token, std::string agent_name,
                            std::string reason, const TaskSpawner& spawn = spawn_detached);
void connect_warm_intent_task(std::string base_url, std::string token, std::string agent_name,
                              const TaskSpawner& spawn = spawn_detached);

// "warm_agents": one intent for each usable name among the first 64; answers once they are started.
base::Result<void> warm_agents(const account::AppHandle& app, const std::vector<std::string>& agents,
                               const std::string& reason, const TaskSpawner& spawn = spawn_detached);

}  // namespace agents
