/*
 * Reads back what a turn emitted into the fake shell, opens connections to an agent under test,
 * and stands in for the turn's waiting. A test gives the harness context, a connection and the
 * function from fn() to the turn, then asserts on the recorded payloads and waits. The waits take
 * no real time, so retry delays can be checked exactly.
 */
#include "support.h"

#include "rt/rt.h"

namespace turn_test {

std::vector<Json> Harness::payloads() const {
  std::vector<Json> out;
  for (auto& e : app.events_named(a2a::STREAM_EVENT)) out.push_back(std::move(e.payload));
  return out;
}

std::vector<Json> Harness::msgs() const {
  std::vector<Json> out;
  for (auto& p : payloads()) out.push_back(p["msg"]);
  return out;
}

std::vector<Json> Harness::of_type(std::string_view type) const {
  std::vector<Json> out;
  for (auto& p : payloads()) {
    if (p["msg"]["type"] == type) out.push_back(std::move(p));
  }
  return out;
}

a2a::AgentAuth bearer(std::string token) { return {a2a::AgentAuth::Bearer{std::move(token)}}; }

a2a::AgentAuth client_credentials(std::string token_url) {
  return {a2a::AgentAuth::OAuth2ClientCredentials{std::move(token_url), "client-1", "secret", std::nullopt}};
}

std::shared_ptr<a2a::AgentConnection> connect(std::string url, a2a::AgentAuth auth,
                                              a2a::ConnectionSettings settings) {
  a2a::AgentCard card;
  card.name = "test-agent";
  card.url = std::move(url);
  // A limit is replaced when it still equals the library default, so a test's own different value
  // survives.
  if (settings.request_timeout == a2a::AGENT_REQUEST_TIMEOUT) settings.request_timeout = 60s;
  if (settings.connect_timeout == a2a::AGENT_CONNECT_TIMEOUT) settings.connect_timeout = 5s;
  auto connection = a2a::new_agent_connection(std::move(card), std::move(auth), std::move(settings));
  EXPECT_TRUE(connection) << connection.error().message;
  return connection ? *connection : nullptr;
}

a2a::TurnSleeper RecordingSleeper::fn() {
  // The function holds this sleeper's address, so the sleeper must outlive the turn. The lock is
  // released before the hook, which may therefore call waits().
  return [this](std::chrono::milliseconds d, std::stop_token stop) {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(d);
    }
    if (hook_) hook_(d);
    // The turn's own token decides: a stop requested by now ends the wait at once.
    return !stop.stop_requested();
  };
}

std::vector<std::chrono::milliseconds> RecordingSleeper::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

}  // namespace turn_test
