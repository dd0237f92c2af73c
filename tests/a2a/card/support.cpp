/*
 * Builds connections, credentials and request filters for the card and token tests, and fixes the
 * client version they run under. The version is recorded by a global test environment that
 * registers itself while statics are initialised, so it is in place before a test builds its first
 * client. Connections go through the real a2a::new_agent_connection, with only a name and an
 * address in the card.
 */
#include "support.h"

#include <algorithm>
#include <cctype>

#include "coordinator/client.h"

namespace card_test {

void record_client_version() { coordinator::set_client_version(CLIENT_VERSION); }

namespace {
// Before any test builds a client: a client takes the identity headers when it is built.
class VersionEnvironment : public testing::Environment {
  void SetUp() override { record_client_version(); }
};
// GoogleTest takes ownership of the environment and deletes it. The constant exists only to make
// the registration run before main.
[[maybe_unused]] testing::Environment* const VERSION_ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new VersionEnvironment);
}  // namespace

a2a::AgentAuth bearer(std::string token) { return {a2a::AgentAuth::Bearer{std::move(token)}}; }

a2a::AgentAuth client_credentials(const fakes::FakeAgent& agent, std::optional<std::string> scopes) {
  return {a2a::AgentAuth::OAuth2ClientCredentials{agent.token_url(), std::string(CLIENT_ID),
                                                  std::string(CLIENT_SECRET), std::move(scopes)}};
}

std::shared_ptr<a2a::AgentConnection> connect(std::string url, a2a::AgentAuth auth,
                                              a2a::ConnectionSettings settings) {
  a2a::AgentCard card;
  card.name = "fake-agent";
  card.url = std::move(url);
  // A value equal to the production default is taken as not set and shortened, so a test cannot
  // ask for exactly that default; any other value is kept.
  if (settings.request_timeout == a2a::AGENT_REQUEST_TIMEOUT) settings.request_timeout = 20s;
  if (settings.connect_timeout == a2a::AGENT_CONNECT_TIMEOUT) settings.connect_timeout = 5s;
  auto connection = a2a::new_agent_connection(std::move(card), std::move(auth), std::move(settings));
  // A failure is recorded here and the caller gets null, which it must not dereference.
  EXPECT_TRUE(connection) << connection.error().message;
  return connection ? *connection : nullptr;
}

std::vector<fakes::Recorded> requests_to(const fakes::FakeServer& server, std::string_view method,
                                         std::string_view path) {
  std::vector<fakes::Recorded> out;
  for (auto& r : server.requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> a2a_headers(const fakes::Recorded& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("x-a2a-")) out.push_back(lower);
  }
  return out;
}

}  // namespace card_test
