/*
 * Runs the agent commands against the fakes through a real command registry. The constructor sets
 * up the application state and has the cell proxy the listed agent to the fake one; call_agents
 * then carries a command to its answer, and the error and JSON helpers build on it.
 */
#include "agents/commands/fixture.h"

#include <memory>

#include "agents/commands.h"
#include "ipc/harness.h"
#include "ipc/registry.h"

namespace agents2_test {
namespace {

// Built on first use and kept for the whole process, so the tests share one frozen set of
// commands.
const ipc::Registry& registry() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("agents");
    agents::register_commands(*out);
    auto frozen = out->freeze();
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

}  // namespace

AgentsTest::AgentsTest() {
  (void)states_.manage<state::AppState>();
  agents_.set_agents(Json::array({fakes::FakeCellAgents::agent_record(AGENT)}));
  agents_.proxy(AGENT, agent_.base_url(), "/a/fake");
}

void AgentsTest::accept_cancel() {
  agent_.script_rpc("tasks/cancel", [](const fakes::Recorded&, const Json& body) {
    const std::string id = body["params"]["id"];
    return Answer::json(200, fakes::rpc_result(body["id"], fakes::task_json(id, "ctx-1", "canceled")));
  });
}

std::string AgentsTest::route_token() const {
  auto issued = cell_.issued();
  // Empty until the cell has issued a token, then the newest.
  return issued.empty() ? std::string() : issued.back();
}

shell::IpcAnswer AgentsTest::call_agents(std::string_view command, Json args) {
  return ipc_test::call_and_wait(registry(), fake_app(), states_, command, std::move(args));
}

std::string AgentsTest::agents_error(std::string_view command, Json args) {
  return ipc_test::error_message(call_agents(command, std::move(args)));
}

Json AgentsTest::agents_json(std::string_view command, Json args) {
  return ipc_test::json_body(command, call_agents(command, std::move(args))).value_or(Json());
}

}  // namespace agents2_test
