// The agent-endpoint commands through the cell route: request targets and bodies, the files page
// query, the argument checks before and after the look-up, error texts, and the secret's value
// staying out of everything but the request body.
#include "agents/agent_endpoint.h"
#include "agents/commands/direct_agent.h"
#include "agents/commands/fixture.h"

namespace agents2_test {
namespace {

// Each test starts signed in and connected to alice, so a command without an agentId goes to that
// agent. Requests are watched at the cell, where their path is /a/alice/..., while answers are
// scripted on the fake agent under /a/fake/..., the path the cell proxies alice to.
class Endpoint : public AgentsTest {
 protected:
  void SetUp() override {
    AgentsTest::SetUp();
    sign_in();
    ASSERT_EQ(call_agents("connect_my_agent", {{"url", id_}, {"agentName", AGENT}}).kind,
              shell::IpcAnswer::Kind::json);
  }
  // The text answer, or "error {text}".
  std::string run(std::string_view command, Json args) {
    // A case that names its own id, such as "ghost", keeps it; the others act on the connected
    // agent.
    if (!args.contains("agentId")) args["agentId"] = id_;
    auto answer = call_agents(command, std::move(args));
    const Json value = Json::parse(answer.body);
    // An error body is a JSON string too, so both kinds of answer are parsed before the kind is
    // looked at.
    if (answer.kind == shell::IpcAnswer::Kind::error) return "error " + value.get<std::string>();
    return value.is_string() ? value.get<std::string>() : "(not a text) " + answer.body;
  }
  // The cell's request targets under /a/alice/, oldest first.
  std::vector<fakes::Recorded> agent_requests() const {
    std::vector<fakes::Recorded> out;
    // Targets with "well-known" in them, where an A2A agent publishes its card, are skipped, so
    // back() and size() speak of the commands alone.
    for (const auto& r : cell_.requests())
      if (r.target.starts_with("/a/alice/") && r.target.find("well-known") == std::string::npos)
        out.push_back(r);
    return out;
  }
  std::string last_target() const {
    auto all = agent_requests();
    // "(none)" lets a comparison fail with a readable text; back() on an empty vector would be
    // undefined.
    return all.empty() ? "(none)" : all.back().target;
  }

  // The base class is complete when this initialiser runs, so workspace_url can already ask cell_
  // for its address.
  std::string id_ = workspace_url(AGENT);
};

TEST_F(Endpoint, ReadsGoToTheirPathsWithTheRouteToken) {
  struct Case {
    const char* command;
    Json args;
    std::string target;
  };
  // The session id is escaped by where it stands: a space is %20 in a path segment but + in the
  // query, and x/y stays one segment as x%2Fy. A null or empty sessionId drops the query. For the
  // page, q is trimmed, a missing limit becomes 100, and kind "all" and sort "newest" are left out
  // of the query.
  const std::vector<Case> cases = {
      {"agent_usage", Json::object(), "/a/alice/usage"},
      {"agent_threads", Json::object(), "/a/alice/threads"},
      {"agent_thread_messages", {{"sessionId", "x/y"}}, "/a/alice/threads/x%2Fy/messages"},
      {"agent_thread_messages", {{"sessionId", "a b?#%"}}, "/a/alice/threads/a%20b%3F%23%25/messages"},
      {"agent_files", Json::object(), "/a/alice/files"},
      {"agent_files", {{"sessionId", nullptr}}, "/a/alice/files"},
      {"agent_files", {{"sessionId", ""}}, "/a/alice/files"},
      {"agent_files", {{"sessionId", "a b"}}, "/a/alice/files?session_id=a+b"},
      {"agent_files_page", Json::object(), "/a/alice/files?limit=100"},
      {"agent_files_page",
       {{"q", " cat photo "}, {"kind", "image"}, {"sort", "oldest"}, {"limit", 25}, {"cursor", "abc"}},
       "/a/alice/files?q=cat+photo&kind=image&sort=oldest&limit=25&cursor=abc"},
      {"agent_files_page", {{"kind", "all"}, {"sort", "newest"}}, "/a/alice/files?limit=100"},
  };
  for (const auto& c : cases) {
    const std::string body = run(c.command, c.args);
    EXPECT_FALSE(body.starts_with("error")) << c.command << " " << c.args.dump() << ": " << body;
    auto sent = agent_requests();
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().target, c.target) << c.command << " " << c.args.dump();
    // The token expected is the last one the cell issued for the route.
    EXPECT_EQ(fakes::bearer_of(sent.back()), route_token());
  }
  // The answer is the agent's body as text, unparsed.
  EXPECT_EQ(run("agent_threads", Json::object()), R"({"threads":[]})");
  // The id comes back as x/y, so the escaped slash was read as part of one segment.
  EXPECT_EQ(run("agent_thread_messages", {{"sessionId", "x/y"}}), R"({"messages":[],"session_id":"x/y"})");
}

TEST_F(Endpoint, ABaseEndingInTwoSlashesGivesOneSlash) {
  // A second connection to the same cell route under an id of its own. It carries the route's
  // token, since a connection made by hand does not get one from the cell.
  connect_direct(state(), "slashes", cell_.url("/a/alice//"), bearer(route_token()));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"agent_usage", "/a/alice/usage"},
      {"agent_threads", "/a/alice/threads"},
      {"agent_files", "/a/alice/files"},
      {"agent_files_page", "/a/alice/files?limit=100"}};
  for (const auto& [command, target] : cases) {
    EXPECT_FALSE(run(command, {{"agentId", "slashes"}}).starts_with("error")) << command;
    EXPECT_EQ(last_target(), target) << command;
  }
}

TEST_F(Endpoint, FilesPageQueryRules) {
  struct Case {
    Json args;
    std::string want;  // the query, or "error ..."
  };
  // Values of kind and sort must match exactly, and an empty string is refused where a missing key
  // is not. With both wrong, kind is reported, as it is checked first. The limit is brought into 1
  // to 500: 0 becomes 1 and 100000 becomes 500. A q of 250 characters is cut to 200, but a cursor
  // over 128 is refused rather than cut.
  const std::vector<Case> cases = {
      {{{"kind", "Image"}}, "error invalid kind"},
      {{{"kind", ""}}, "error invalid kind"},
      {{{"sort", "Newest"}}, "error invalid sort"},
      {{{"sort", ""}}, "error invalid sort"},
      {{{"kind", "bad"}, {"sort", "bad"}}, "error invalid kind"},
      {{{"limit", 0}}, "limit=1"},
      {{{"limit", 499}}, "limit=499"},
      {{{"limit", 500}}, "limit=500"},
      {{{"limit", 100000}}, "limit=500"},
      {{{"q", std::string(250, 'q')}}, "q=" + std::string(200, 'q') + "&limit=100"},
      {{{"q", "   "}}, "limit=100"},
      {{{"cursor", ""}}, "limit=100"},
      {{{"cursor", std::string(128, 'c')}}, "limit=100&cursor=" + std::string(128, 'c')},
      {{{"cursor", std::string(129, 'c')}}, "error invalid cursor"},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, so a refused one can be shown to have sent nothing.
    const std::size_t before = agent_requests().size();
    const std::string got = run("agent_files_page", c.args);
    if (c.want.starts_with("error")) {
      EXPECT_EQ(got, c.want) << c.args.dump();
      EXPECT_EQ(agent_requests().size(), before) << c.args.dump();
    } else {
      EXPECT_EQ(last_target(), "/a/alice/files?" + c.want) << c.args.dump();
    }
  }
  // The look-up comes before the check of kind: an agent that is not connected is reported even
  // though kind is bad as well.
  EXPECT_EQ(run("agent_files_page", {{"agentId", "ghost"}, {"kind", "bad"}}),
            "error agent.not_connected: Not connected to ghost.");
  // These fail while the arguments are decoded, before the limit could be brought into range, so
  // -1 does not become 1. 4294967296 is 2^32, one more than an unsigned 32-bit number holds.
  for (const Json& bad : {Json(-1), Json(1.5), Json(4294967296)}) {
    EXPECT_TRUE(run("agent_files_page", {{"limit", bad}}).starts_with("error invalid args `limit`")) << bad;
  }
}

TEST_F(Endpoint, ThreadMessagesRefuseDotsAndEmpty) {
  const std::size_t before = agent_requests().size();
  // Percent-encoding leaves dots as they are, so "." and ".." would act as path steps instead of
  // naming a thread. An empty id would leave an empty segment.
  for (const char* session : {"", ".", ".."})
    EXPECT_EQ(run("agent_thread_messages", {{"sessionId", session}}), "error Invalid source identifier")
        << session;
  EXPECT_EQ(agent_requests().size(), before);
  // Here too the look-up comes first, and the bad session id is not mentioned.
  EXPECT_EQ(run("agent_thread_messages", {{"agentId", "ghost"}, {"sessionId", ".."}}),
            "error agent.not_connected: Not connected to ghost.");
}

TEST_F(Endpoint, ErrorTexts) {
  // Formatted twice: the doubled braces leave a {} for the status while the port is filled in now.
  // The second pass needs fmt::runtime because head is not a compile-time constant. The URL is
  // expected without its colons, so the first ": " in the message is the one before the agent's
  // body.
  const std::string head =
      fmt::format("HTTP {{}} (GET http //127.0.0.1 {}/a/alice/files?limit=100)", cell_.port());
  // The plain-text body does not appear in the message.
  agent_.script_route("GET", "/a/fake/files", Answer::reply(404, "nothing here"));
  EXPECT_EQ(run("agent_files_page", Json::object()),
            "error " + fmt::format(fmt::runtime(head), "404 Not Found"));
  agent_.script_route(
      "GET", "/a/fake/files",
      Answer::reply(409, "  {\"detail\": \"busy\"}\n", {{"Content-Type", "application/json"}}));
  // The JSON body is appended as the agent wrote it, trimmed at both ends but not serialised
  // again: the space after "detail": is still there.
  EXPECT_EQ(run("agent_files_page", Json::object()),
            "error " + fmt::format(fmt::runtime(head), "409 Conflict") + ": {\"detail\": \"busy\"}");
  // For a removal the error stops at the request; the agent's JSON body is not repeated.
  agent_.script_route("POST", "/a/fake/files/remove", Answer::json(500, {{"detail", "agent body"}}));
  EXPECT_EQ(
      run("agent_files_remove", {{"ids", {"f1"}}}),
      fmt::format("error HTTP 500 Internal Server Error (POST http //127.0.0.1 {}/a/alice/files/remove)",
                  cell_.port()));
}

TEST_F(Endpoint, RemovalIdsAreCheckedFirstAndSentAsGiven) {
  // One character of four UTF-8 bytes. 64 of them make 256 bytes and pass, 65 make 260 and are
  // refused, so the length of an id is counted in bytes, not characters.
  const std::string four_byte = "\xF0\x9F\x98\x80";
  std::string id64, id65;
  for (int i = 0; i < 64; ++i) id64 += four_byte;
  id65 = id64 + four_byte;
  // Both limits are met at once: 500 ids of 256 bytes.
  const std::vector<std::string> full(500, std::string(256, 'i'));
  const Json removed = {{"removed", Json::array()}, {"not_found", full}};
  EXPECT_EQ(run("agent_files_remove", {{"ids", full}}), removed.dump());
  ASSERT_FALSE(agent_requests().empty());
  const Json sent = {{"ids", full}};
  // Compared as text, so order and spacing count as well as content.
  EXPECT_EQ(agent_requests().back().body, sent.dump());

  // One id too many, no ids, an empty id between good ones, and an id of 260 bytes. A single bad
  // id refuses the whole list.
  const std::vector<Json> refused = {Json(std::vector<std::string>(501, "i")), Json::array(),
                                     Json::array({"a", "", "b"}), Json::array({id65})};
  const std::size_t before = agent_requests().size();
  for (const auto& ids : refused) {
    EXPECT_EQ(run("agent_files_remove", {{"ids", ids}}), "error invalid ids") << ids.dump().substr(0, 40);
    // The same error for an agent that is not connected shows that the ids are checked before the
    // look-up, the reverse of the files page.
    EXPECT_EQ(run("agent_files_remove", {{"agentId", "ghost"}, {"ids", ids}}), "error invalid ids");
  }
  EXPECT_EQ(agent_requests().size(), before);

  // Repeated ids are neither refused nor merged.
  EXPECT_FALSE(run("agent_files_remove", {{"ids", {id64, "dup", "dup"}}}).starts_with("error"));
  const Json duplicates = {{"ids", {id64, "dup", "dup"}}};
  EXPECT_EQ(agent_requests().back().body, duplicates.dump());
  EXPECT_EQ(agent_requests().back().target, "/a/alice/files/remove");
}

TEST_F(Endpoint, VaultSecrets) {
  const std::size_t before = agent_requests().size();
  // A label of blanks counts as missing, and it is reported ahead of the value, which is empty
  // too.
  EXPECT_EQ(run("vault_store_secret", {{"label", " \t "}, {"value", ""}}), "error a secret needs a label");
  // The value is checked before the look-up; the next call, with label and value in order, is the
  // one that gets as far as the missing connection.
  EXPECT_EQ(run("vault_store_secret", {{"agentId", "ghost"}, {"label", "k"}, {"value", ""}}),
            "error a secret needs a value");
  EXPECT_EQ(run("vault_store_secret", {{"agentId", "ghost"}, {"label", "k"}, {"value", "v"}}),
            "error agent.not_connected: Not connected to ghost.");
  EXPECT_EQ(agent_requests().size(), before);

  // The label is trimmed, but the value is sent untouched: a single space is a value, and just the
  // empty string is refused.
  EXPECT_EQ(run("vault_store_secret", {{"label", " key "}, {"value", " "}}), R"({"label":"key","ok":true})");
  EXPECT_EQ(agent_requests().back().target, "/a/alice/vault/store");
  EXPECT_EQ(agent_requests().back().body, R"({"label":"key","value":" "})");

  // The value reaches the agent's body and nothing else.
  const std::string marker = "MARKER-7f3a-secret-value";
  // Port 1 stands for an address where nobody listens, which gives a failure without any HTTP
  // answer.
  connect_direct(state(), "dead", "http://127.0.0.1:1/a/x/");
  // Capturing starts before the first call with the marker, so whatever the calls below write to
  // stderr is searched too.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("vault_store_secret", {{"label", "k"}, {"value", marker}}), R"({"label":"k","ok":true})");
  EXPECT_NE(agent_requests().back().body.find(marker), std::string::npos);
  // The agent repeats the secret in its own error body, so the command's error must not quote that
  // body.
  agent_.script_route("POST", "/a/fake/vault/store", Answer::json(500, {{"detail", marker}}));
  const std::string refused = run("vault_store_secret", {{"label", "k"}, {"value", marker}});
  const std::string unreachable =
      run("vault_store_secret", {{"agentId", "dead"}, {"label", "k"}, {"value", marker}});
  // An array in place of the text makes decoding fail, a step whose error message might quote the
  // offending value.
  const std::string mistyped = run("vault_store_secret", {{"label", "k"}, {"value", Json::array({marker})}});
  // Ends the capture, so it has to come before the checks and after the last call that handles the
  // marker.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(refused.starts_with("error HTTP 500 Internal Server Error (POST ")) << refused;
  EXPECT_TRUE(unreachable.starts_with("error POST http://127.0.0.1:1/a/x/vault/store: ")) << unreachable;
  EXPECT_TRUE(mistyped.starts_with("error invalid args `value`")) << mistyped;
  for (const auto& text : {refused, unreachable, mistyped, err})
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
}

}  // namespace
}  // namespace agents2_test
