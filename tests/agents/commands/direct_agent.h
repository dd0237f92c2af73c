// A connection made by hand and kept in the application state, for what connect_my_agent does not
// make: client-credentials agents, agents without credentials, bases on other hosts.
#pragma once

#include <memory>
#include <string>

#include "a2a/auth.h"
#include "a2a/connection.h"
#include "state/app_state.h"

namespace agents2_test {

inline std::shared_ptr<a2a::AgentConnection> connect_direct(state::AppState& state, const std::string& id,
                                                            std::string base, a2a::AgentAuth auth = {}) {
  a2a::AgentCard card;
  card.name = "direct";
  card.url = std::move(base);
  auto connection = a2a::new_agent_connection(std::move(card), std::move(auth));
  if (!connection) return nullptr;
  state.insert_agent_connection(id, *connection);
  return *connection;
}

inline a2a::AgentAuth client_credentials(std::string token_url) {
  return a2a::AgentAuth{
      a2a::AgentAuth::OAuth2ClientCredentials{std::move(token_url), "client", "secret", {}}};
}

inline a2a::AgentAuth bearer(std::string token) {
  return a2a::AgentAuth{a2a::AgentAuth::Bearer{std::move(token)}};
}

}  // namespace agents2_test
