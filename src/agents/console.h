// "console_info": a short-lived terminal ticket for a coordinator-managed agent, minted by the
// coordinator with the signed-in coordinator session and checked before it reaches the UI. The
// ticket is a credential: it appears in no log line and no error text.
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "base/url.h"
#include "coordinator/console_ticket.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::string_view NOT_COORDINATOR_MANAGED = "terminal requires a coordinator-managed Agent";

// The accepted ticket as the UI receives it: protocol, websocket_url, ticket, expires_at.
nlohmann::ordered_json console_ticket_info_json(const coordinator::ConsoleTicketInfo& ticket);

// {base without trailing "/"}/a/{name}/console-ticket, the name one segment.
base::Result<base::Url> console_ticket_url(std::string_view base, std::string_view agent_name);

base::Result<nlohmann::ordered_json> console_info(const account::AppHandle& app, state::AppState& state,
                                                  const std::string& agent_id);

}  // namespace agents
