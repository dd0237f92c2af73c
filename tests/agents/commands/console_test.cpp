// "console_info": the ticket request to the coordinator with the coordinator session, the strict
// reader, the safety check, and the reply's member order.
#include "agents/console.h"

#include "account/session_store.h"
#include "agents/commands/direct_agent.h"
#include "agents/commands/fixture.h"
#include "coordinator/console_ticket.h"
#include "fakes/fake_agent_access.h"

namespace agents2_test {
namespace {

constexpr char TICKET_PATH[] = "/a/alice/console-ticket";

// Whole seconds since the Unix epoch, the unit of a ticket's expires_at.
std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class Console : public AgentsTest {
 protected:
  // A failed ASSERT returns from this helper only, and the calling test goes on.
  void connect_alice() {
    sign_in();
    ASSERT_EQ(call_agents("connect_my_agent", {{"url", id_}, {"agentName", AGENT}}).kind,
              shell::IpcAnswer::Kind::json);
  }
  // Builds a ticket that passes every check: known protocol, the coordinator's own host and port,
  // the expected prefix and 600 s left to live. The edits replace whole top-level members, so a
  // test case can spoil one thing and leave the rest valid.
  Json ticket(Json edits = Json::object()) const {
    Json t = {
        {"protocol", "vantor.console.v1"},
        {"websocket_url", "ws://127.0.0.1:" + std::to_string(coordinator_.port()) + "/v1/console/connect"},
        {"ticket", std::string(coordinator::CONSOLE_TICKET_PREFIX) + "secret-ticket"},
        {"expires_at", unix_now() + 600}};
    t.update(edits);
    return t;
  }

  std::string id_ = workspace_url(AGENT);
  // Borrows the base fixture's cell and coordinator, which are built before this member and
  // destroyed after it.
  fakes::FakeAgentAccess access_{cell_, coordinator_};
};

TEST_F(Console, MintsATicketWithTheCoordinatorSession) {
  connect_alice();
  auto answer = call_agents("console_info", {{"agentId", id_}});
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
  auto reply = nlohmann::ordered_json::parse(answer.body);
  // Collected from ordered_json, so the comparison covers the order of the members as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"protocol", "websocket_url", "ticket", "expires_at"}));
  EXPECT_TRUE(reply["expires_at"].is_number_unsigned());
  ASSERT_EQ(access_.tickets().size(), 1u);
  EXPECT_EQ(reply["ticket"], access_.tickets()[0]);

  auto sent = coordinator_.requests("POST", TICKET_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fakes::bearer_of(sent[0]), token_) << "the coordinator session, not the cell's";
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  // The POST has no body but must still state its length as zero.
  EXPECT_EQ(sent[0].header("content-length"), "0");
  EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(Console, RefusalsBeforeAnyRequest) {
  // A direct connection does not belong to a workspace agent, so there is no coordinator route
  // that could mint a ticket for it.
  connect_direct(state(), "plain", agent_.endpoint());
  sign_in();
  EXPECT_EQ(agents_error("console_info", {{"agentId", "plain"}}), agents::NOT_COORDINATOR_MANAGED);
  EXPECT_EQ(agents_error("console_info", {{"agentId", "ghost"}}),
            "agent.not_connected: Not connected to ghost.");

  connect_alice();
  // The session goes after the connect, so the connection is still found and the missing
  // coordinator session is what stops the command. The count below covers all three refusals.
  ASSERT_TRUE(account::delete_session(*vault_, coordinator_.base_url()));
  EXPECT_EQ(agents_error("console_info", {{"agentId", id_}}), "not signed in");
  EXPECT_EQ(coordinator_.count("POST", TICKET_PATH), 0u);
}

TEST_F(Console, FailedAndRefusedTickets) {
  connect_alice();
  const std::string secret = ticket()["ticket"];
  struct Case {
    const char* what;
    Answer answer;
    std::string want;  // a prefix when it ends in "*"
  };
  // The same host with the cell's port: the port alone is enough to have the WebSocket url
  // refused.
  const std::string other_port = "ws://127.0.0.1:" + std::to_string(cell_.port()) + "/v1/console/connect";
  // The rows go through three stages: HTTP status, decoding, then the checks on the values. An
  // expiry of 1.5e10 is a whole number yet fails to decode because JSON holds it as a float. An
  // expiry one second in the past decodes well and is refused only by the later check.
  const std::vector<Case> cases = {
      {"401", Answer::json(401, {{"detail", "no"}}), "authorize terminal: HTTP 401 Unauthorized"},
      {"403 step-up is not read", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}),
       "authorize terminal: HTTP 403 Forbidden"},
      {"599", Answer::reply(599), "authorize terminal: HTTP 599 <unknown status code>"},
      {"empty 2xx", Answer::reply(200), "decode console ticket: *"},
      {"float expiry", Answer::json(200, ticket({{"expires_at", 1.5e10}})), "decode console ticket: *"},
      {"negative expiry", Answer::json(200, ticket({{"expires_at", -1}})), "decode console ticket: *"},
      {"text expiry", Answer::json(200, ticket({{"expires_at", "soon"}})), "decode console ticket: *"},
      {"missing member", Answer::reply(200, R"({"protocol":"vantor.console.v1"})"),
       "decode console ticket: *"},
      {"trailing bytes", Answer::reply(200, ticket().dump() + "x"), "decode console ticket: *"},
      {"expired", Answer::json(200, ticket({{"expires_at", unix_now() - 1}})),
       "coordinator returned an invalid console ticket"},
      {"other protocol", Answer::json(200, ticket({{"protocol", "vantor.console.v2"}})),
       "coordinator returned an invalid console ticket"},
      {"no prefix", Answer::json(200, ticket({{"ticket", "tkt-secret"}})),
       "coordinator returned an invalid console ticket"},
      {"other port", Answer::json(200, ticket({{"websocket_url", other_port}})),
       "coordinator returned an unsafe console WebSocket URL"},
      {"a query",
       Answer::json(200, ticket({{"websocket_url", ticket()["websocket_url"].get<std::string>() + "?x"}})),
       "coordinator returned an unsafe console WebSocket URL"},
  };
  for (const auto& c : cases) {
    coordinator_.script("POST", TICKET_PATH, c.answer);
    const std::string error = agents_error("console_info", {{"agentId", id_}});
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.want.substr(0, c.want.size() - 1))) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, c.want) << c.what;
    }
    // Several of these answers carry a ticket, and no error text may repeat it, since errors are
    // shown and logged.
    EXPECT_EQ(error.find("secret-ticket"), std::string::npos) << c.what;
  }
  EXPECT_EQ(account::load_session(*vault_, coordinator_.base_url()), token_) << "a 401 keeps the session";
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
  // The scripted answers took the place of the fake's own, so it minted nothing.
  EXPECT_EQ(access_.tickets().size(), 0u);
}

TEST(ConsoleTicketUrl, Table) {
  // Folds the url or its error into one string so that each row is a single comparison.
  auto url = [](std::string_view base, std::string_view name) {
    auto u = agents::console_ticket_url(base, name);
    return u ? u->href() : "error: " + u.error().message;
  };
  EXPECT_EQ(url("https://coord.example", "alice"), "https://coord.example/a/alice/console-ticket");
  EXPECT_EQ(url("https://coord.example///", "alice"), "https://coord.example/a/alice/console-ticket");
  EXPECT_EQ(url("https://coord.example/p/", "alice"), url("https://coord.example/p", "alice"));
  // The name stays one path segment: the blank becomes %20, the slash %2F and the question mark
  // %3F, so it can add neither a segment nor a query.
  EXPECT_EQ(url("https://coord.example/p", "a b/c?"),
            "https://coord.example/p/a/a%20b%2Fc%3F/console-ticket");
  // Escaping does not help with "..", which url parsing would resolve as a step up the path, so
  // the name is refused outright.
  EXPECT_EQ(url("https://coord.example", ".."), "error: invalid Agent name");
  EXPECT_TRUE(url("nope", "alice").starts_with("error: invalid coordinator base: "));
  EXPECT_EQ(url("mailto:x", "alice"), "error: coordinator base cannot contain opaque paths");
}

}  // namespace
}  // namespace agents2_test
