// Connecting a workspace agent: the saved connection checked against the workspace list, the
// card fetched through the cell route, and the agent's connection kept in the application state
// under the id the UI passed. Disconnecting drops it again.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "a2a/card.h"
#include "a2a/connection.h"
#include "account/session.h"
#include "agents/roster.h"
#include "agents/warm_intents.h"
#include "base/result.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::size_t AGENT_NAME_MAX_BYTES = 128;
inline constexpr std::string_view SAVED_MISMATCH_TEXT =
    "agent.saved_mismatch: This saved connection does not match a workspace Agent. Open the Agent from your "
    "workspace list.";

using CardFetcher = std::function<base::Result<a2a::AgentCard>(std::string_view address,
                                                               std::string_view token, std::stop_token)>;

// What a test replaces; the defaults are the product's.
struct ConnectOptions {
  AgentListCache* cache = nullptr;  // the process-wide one
  CardFetcher fetch_card;           // a2a::fetch_agent_card
  TaskSpawner spawn = spawn_detached;
  a2a::ConnectionSettings connection;
};

// "connect_my_agent": {"card","auth"} with the card's url replaced by the workspace URL.
base::Result<nlohmann::ordered_json> connect_my_agent(const account::AppHandle& app, state::AppState& state,
                                                      const std::string& url, const std::string& agent_name,
                                                      const ConnectOptions& options = {},
                                                      std::stop_token stop = {});

// "disconnect": the entry under exactly `agent_id` goes; none is no error.
void disconnect(state::AppState& state, const std::string& agent_id);

}  // namespace agents
