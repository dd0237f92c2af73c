#include "agents/commands/fixture.h"

#include <memory>

#include "agents/commands.h"
#include "ipc/harness.h"
#include "ipc/registry.h"

namespace agents2_test {
namespace {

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
  return issued.empty() ? std::string() : issued.back();
}

shell::IpcAnswer AgentsTest::call_agents(std::string_view command, Json args) {
  auto box = std::make_shared<ipc_test::AnswerBox>();
  bool taken = registry().dispatch(box->call(std::string(command), std::move(args)), fake_app(), states_);
  EXPECT_TRUE(taken) << command;
  auto answer = box->wait();
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return {};
  }
  return *answer;
}

std::string AgentsTest::agents_error(std::string_view command, Json args) {
  auto answer = call_agents(command, std::move(args));
  if (answer.kind != shell::IpcAnswer::Kind::error) return "(not an error) " + ipc_test::describe(answer);
  return Json::parse(answer.body).get<std::string>();
}

Json AgentsTest::agents_json(std::string_view command, Json args) {
  auto answer = call_agents(command, std::move(args));
  if (answer.kind != shell::IpcAnswer::Kind::json) {
    ADD_FAILURE() << command << ": " << ipc_test::describe(answer);
    return Json();
  }
  return Json::parse(answer.body);
}

}  // namespace agents2_test
