// A signed-in account with the attach commands, and one agent connection toward the fake agent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/connection.h"
#include "attach/commands.h"
#include "fakes/fake_agent.h"
#include "harness/signed_in.h"

namespace media_test {

inline constexpr char AGENT[] = "agent-media";

class MediaFixture : public harness::SignedInTest {
 protected:
  MediaFixture() : SignedInTest("attach", attach::register_commands) {}
  ~MediaFixture() override { harness::fake_state().remove_agent_connection(AGENT); }

  // Puts `connection` in place of any earlier one for AGENT.
  void insert(const std::shared_ptr<a2a::AgentConnection>& connection) {
    harness::fake_state().insert_agent_connection(AGENT, connection);
  }
  std::shared_ptr<a2a::AgentConnection> connect(std::string base, a2a::AgentAuth auth = {}) {
    auto connection =
        a2a::new_agent_connection(a2a::AgentCard{.name = "media", .url = std::move(base)}, auth);
    EXPECT_TRUE(connection);
    if (!connection) return nullptr;
    insert(*connection);
    return *connection;
  }
  std::shared_ptr<a2a::AgentConnection> connect() { return connect(agent_.endpoint()); }

  std::string answer(std::string_view command, nlohmann::json args) {
    return ipc_test::describe(call(command, args));
  }

  // The requests the agent saw for one endpoint.
  std::vector<fakes::Recorded> agent_requests(std::string_view endpoint) {
    std::vector<fakes::Recorded> out;
    for (auto& r : agent_.server().requests()) {
      if (r.path.ends_with(endpoint)) out.push_back(r);
    }
    return out;
  }
  // The requests the coordinator saw below `prefix`.
  std::vector<fakes::Recorded> coordinator_requests(std::string_view prefix) const {
    std::vector<fakes::Recorded> out;
    for (auto& r : coordinator_.requests()) {
      if (r.path.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  fakes::FakeAgent agent_;
};

}  // namespace media_test
