/*
 * Builds the state a chat test runs on and offers the calls tests make against it. The constructor
 * puts the app state and the attachment grants into `states_` and lists one managed agent whose
 * proxy leads to the scripted agent. Commands go from `call_chat` through one frozen registry
 * together with that same `states_`, so connections and grants that a helper adds are the ones the
 * commands find. The error, JSON and text helpers reshape the answer of `call_chat`, and the
 * request helpers filter the logs of the fakes.
 */
#include "chat/fixture.h"

#include <fstream>

#include "chat/commands.h"
#include "ipc/harness.h"
#include "ipc/registry.h"

namespace chat_test {
namespace {

// Built on the first call and shared by later tests in the process, so it must hold no state of a
// single test; that belongs in `states_`, which goes in with each call.
const ipc::Registry& registry() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("chat");
    chat::register_commands(*out);
    auto frozen = out->freeze();
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

}  // namespace

ChatTest::ChatTest() {
  (void)states_.manage<state::AppState>();
  (void)states_.manage<attach::AttachmentGrants>([clock = clock_ptr_] {
    // The lambda owns a copy of the shared pointer, so the counter lives as long as the grants can
    // ask for the time.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock->load()));
  });
  agents_.set_agents(Json::array({fakes::FakeCellAgents::agent_record(MANAGED)}));
  agents_.proxy(MANAGED, agent_.base_url(), "/a/fake");
}

std::shared_ptr<a2a::AgentConnection> ChatTest::connect_agent(const std::string& id,
                                                              std::optional<std::string> workspace_name,
                                                              a2a::AgentAuth auth) {
  a2a::AgentCard card;
  card.name = id;
  card.url = agent_.endpoint();
  a2a::ConnectionSettings settings;
  settings.connect_timeout = 5s;
  settings.request_timeout = 60s;
  auto connection = a2a::new_agent_connection(std::move(card), std::move(auth), settings);
  EXPECT_TRUE(connection) << connection.error().message;
  // The expectation above records the failure but does not leave the function, so this return
  // keeps the dereference below from touching a failed result.
  if (!connection) return nullptr;
  (*connection)->workspace_agent_name = std::move(workspace_name);
  state().insert_agent_connection(id, *connection);
  return *connection;
}

std::string ChatTest::write_file(std::string_view name, std::string_view content) {
  const auto path = root_.path() / std::string(name);
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // path is handed out.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

std::string ChatTest::granted_file(std::string_view name, std::string_view content) {
  std::string path = write_file(name, content);
  EXPECT_EQ(attach::grant_attachment_paths(grants(), {path}).size(), 1u);
  return path;
}

std::vector<fakes::Recorded> ChatTest::context_requests() const {
  std::vector<fakes::Recorded> out;
  for (auto& r : cell_.requests()) {
    if (r.method == "POST" && r.path.starts_with("/me/agents/") && r.path.ends_with("/contexts"))
      out.push_back(r);
  }
  return out;
}

std::size_t ChatTest::agent_requests(std::string_view method, std::string_view path) const {
  std::size_t n = 0;
  for (auto& r : const_cast<fakes::FakeAgent&>(agent_).server().requests()) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

shell::IpcAnswer ChatTest::call_chat(std::string_view command, Json args) {
  return ipc_test::call_and_wait(registry(), fake_app(), states_, command, std::move(args));
}

std::string ChatTest::chat_error(std::string_view command, Json args) {
  return ipc_test::error_message(call_chat(command, std::move(args)));
}

Json ChatTest::chat_json(std::string_view command, Json args) {
  // A null value stands in when there is no JSON body.
  return ipc_test::json_body(command, call_chat(command, std::move(args))).value_or(Json());
}

std::string ChatTest::chat_text(std::string_view command, Json args) {
  auto answer = call_chat(command, std::move(args));
  if (answer.kind != shell::IpcAnswer::Kind::json) return "(not json) " + ipc_test::describe(answer);
  return answer.body;
}

}  // namespace chat_test
