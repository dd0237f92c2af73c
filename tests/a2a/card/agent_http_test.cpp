// The agent requests as the fake agent logs them, their 401 renewal, their error texts, task
// cancel and pre-warm.
#include "a2a/agent_http.h"

#include <atomic>

#include "a2a/upload.h"
#include "coordinator/hooks.h"
#include "coordinator/urls.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using a2a::MessageRequestOptions;
using fakes::Answer;
using fakes::FakeAgent;
using fakes::FakeServer;
using fakes::Json;
using fakes::Recorded;

// The method name matters to the checks below: the fake agent logs every post of this body under
// "message/send", the streaming one included.
const Json BODY = {{"id", "r-1"}, {"jsonrpc", "2.0"}, {"method", "message/send"}, {"params", Json::object()}};

// These two values are the ones check() expects when agent_headers is set.
MessageRequestOptions device_options() {
  MessageRequestOptions options;
  options.device_id = "device-1";
  options.locale = "de-CH";
  return options;
}

// Passes for any HTTP status, since a Result holds a response even for a refusal; only a request
// that got no response fails here.
void ok(const a2a::Result<http::Response>& r) { EXPECT_TRUE(r) << r.error().message; }

struct Expect {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // present with exactly this value
  std::vector<std::string> absent;
  bool agent_headers = false;  // X-A2A-Device-Id and X-A2A-Locale
};

// Compares one logged request with its row. The client headers are demanded of every request,
// whichever server it went to, while the device headers must be either both right or wholly
// missing.
void check(const Recorded& r, const Expect& e, std::string_view what) {
  SCOPED_TRACE(std::string(what));
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.target, e.target);
  EXPECT_EQ(r.header("user-agent"), "ombrel-client/0.1.0");
  EXPECT_EQ(r.header("x-vantor-client-version"), card_test::CLIENT_VERSION);
  EXPECT_EQ(r.header("x-vantor-client-platform"), "linux");
  for (const auto& [name, value] : e.headers) EXPECT_EQ(r.header(name), value) << name;
  // Counts instead of reading the value, so a header sent with an empty value would fail too.
  for (const auto& name : e.absent) EXPECT_EQ(r.count(name), 0u) << name;
  if (e.agent_headers) {
    EXPECT_EQ(r.header("x-a2a-device-id"), "device-1");
    EXPECT_EQ(r.header("x-a2a-locale"), "de-CH");
  } else {
    EXPECT_THAT(card_test::a2a_headers(r), testing::IsEmpty());
  }
}

// Each row runs one operation and inspects the single request it caused. The rows also fix where
// the token may go: it is passed to most calls as "tok", but is sent only when the final URL lies
// on the agent's route.
TEST(AgentRequests, EachOperationSendsItsMethodUrlAndHeaders) {
  FakeAgent agent;
  // Another port on the same machine is another origin, which is enough to test that the token
  // stays away.
  FakeServer elsewhere;
  elsewhere.set_handler([](const Recorded&) { return Answer::reply(200, "{}"); });
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("tok"));
  struct Case {
    std::string what;
    std::function<void()> run;
    // The server whose log must grow; a request that went to the wrong one shows up as a missing
    // entry.
    const FakeServer* server;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"post_json_rpc_sse",
       [&] { ok(a2a::post_json_rpc_sse(*connection, device_options(), BODY, "tok")); },
       &agent.server(),
       {"POST",
        "/a/fake/",
        {{"accept", "text/event-stream"},
         {"content-type", "application/json"},
         {"authorization", "Bearer tok"}},
        {},
        true}},
      {"post_message_send",
       [&] { ok(a2a::post_message_send(*connection, device_options(), BODY, "tok")); },
       &agent.server(),
       {"POST",
        "/a/fake/",
        {{"content-type", "application/json"}, {"authorization", "Bearer tok"}},
        {},
        true}},
      {"post_message_send without a token",
       [&] { ok(a2a::post_message_send(*connection, device_options(), BODY, std::nullopt)); },
       &agent.server(),
       {"POST", "/a/fake/", {}, {"authorization"}, true}},
      {"post_json_rpc on the route",
       [&] {
         // The foreign host is swapped for the agent's because the path has the route's form. The
         // token goes along, even though the path names "other" and not "fake".
         ok(a2a::post_json_rpc(*connection, device_options(), "https://x.example/a/other/rpc?q=1", BODY,
                               "tok"));
       },
       &agent.server(),
       {"POST", "/a/other/rpc?q=1", {{"authorization", "Bearer tok"}}, {}, true}},
      {"post_json_rpc to another origin",
       [&] { ok(a2a::post_json_rpc(*connection, device_options(), elsewhere.url("/rpc"), BODY, "tok")); },
       &elsewhere,
       {"POST", "/rpc", {{"content-type", "application/json"}}, {"authorization"}, false}},
      {"post_json_rpc on the host, off the route",
       [&] {
         // Same host and port as the agent, but "/rpc" is off the route. Sharing the origin is not
         // enough: neither the token nor the device headers are sent.
         ok(a2a::post_json_rpc(*connection, device_options(), agent.server().url("/rpc"), BODY, "tok"));
       },
       &agent.server(),
       {"POST", "/rpc", {}, {"authorization"}, false}},
      {"agent_get of a link moved onto the route",
       [&] { ok(a2a::agent_get(*connection, "https://files.example/a/fake/files/r.pdf?v=2#top", "tok")); },
       &agent.server(),
       {"GET", "/a/fake/files/r.pdf?v=2", {{"authorization", "Bearer tok"}}, {"content-type"}, false}},
      // What goes out is the parsed URL: the encoded dots are gone, and with them the route.
      {"agent_get that leaves the route by dot segments",
       [&] { ok(a2a::agent_get(*connection, agent.server().url("/a/fake/%2e%2E/%2e%2e/secret"), "tok")); },
       &agent.server(),
       {"GET", "/secret", {}, {"authorization"}, false}},
      {"cancel_agent_task",
       [&] {
         // Takes the client and base URL instead of the connection and has no options parameter,
         // hence a row without device headers.
         EXPECT_TRUE(a2a::cancel_agent_task(connection->client, connection->base_url, "task-9", "tok"));
       },
       &agent.server(),
       {"POST",
        "/a/fake/",
        {{"content-type", "application/json"}, {"authorization", "Bearer tok"}},
        {},
        false}},
      {"prewarm_agent",
       [&] { EXPECT_TRUE(a2a::prewarm_agent(*connection)); },
       &agent.server(),
       {"POST",
        "/a/fake/prewarm",
        {{"content-length", "0"}, {"authorization", "Bearer tok"}},
        {"content-type"},
        false}},
      {"upload",
       [&] {
         // One byte over the limit makes the file go out as its own PUT. The blank in the name is
         // sent as "+" in the query.
         EXPECT_TRUE(a2a::upload_attachments(
             *connection, {{"big file.bin", std::string(a2a::INLINE_ATTACHMENT_MAX + 1, 'x')}}));
       },
       &agent.server(),
       {"PUT",
        "/a/fake/a2a/upload?name=big+file.bin",
        {{"authorization", "Bearer tok"}},
        {"content-type"},
        false}},
  };
  agent.script_rpc("tasks/cancel",
                   Answer::json(200, fakes::rpc_result("1", fakes::task_json("task-9", "c", "canceled"))));
  for (const auto& c : cases) {
    // The servers are shared by all rows, so only the growth of the log counts. Exactly one more
    // entry also rules out a silent repeat or an extra lookup.
    const std::size_t before = c.server->request_count();
    c.run();
    auto seen = c.server->requests();
    // Has to stop the test on failure, because back() on an empty log would be undefined.
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    check(seen.back(), c.expect, c.what);
  }
  auto sends = agent.rpc_calls("message/send");  // the stream post first, then the plain one
  ASSERT_GE(sends.size(), 2u);
  EXPECT_NE(sends[1].request.header("accept"), "text/event-stream");
  auto cancel = agent.rpc_calls("tasks/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].body["params"], (Json{{"id", "task-9"}}));
  EXPECT_EQ(cancel[0].body["jsonrpc"], "2.0");
  // Works as a test for compactness because no value in this request contains a blank itself.
  EXPECT_EQ(cancel[0].request.body.find(' '), std::string::npos) << "compact JSON";
}

// Two redirects are compared: "f" leads to another port and must lose the token, "g" leads to a
// relative path on the same origin and must keep it. The second half shows that the header is
// dropped because of the origin and not on every redirect.
TEST(AgentRequests, AuthorizationStaysBehindOnARedirectToAnotherOrigin) {
  FakeAgent agent;
  FakeServer elsewhere;
  elsewhere.set_handler([](const Recorded&) { return Answer::reply(200, "landed"); });
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("tok"));
  agent.script_route("GET", "/a/fake/files/f",
                     Answer::reply(302, "", {{"Location", elsewhere.url("/landing")}}));
  // A relative Location is resolved against the URL just requested, so the follow-up stays on the
  // agent's host and port.
  agent.script_route("GET", "/a/fake/files/g", Answer::reply(307, "", {{"Location", "/a/fake/files/h"}}));
  agent.add_file("/a/fake/files/h", "here");

  EXPECT_EQ(a2a::agent_get_json(*connection, agent.server().url("/a/fake/files/f")), "landed");
  ASSERT_EQ(elsewhere.request_count(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].count("authorization"), 0u);

  EXPECT_EQ(a2a::agent_get_json(*connection, agent.server().url("/a/fake/files/g")), "here");
  auto followed = card_test::requests_to(agent.server(), "GET", "/a/fake/files/h");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].header("authorization"), "Bearer tok");
}

// Shows that a message post passes through the shared sending layer: a relay answer saying the
// request was not forwarded is repeated there, and an answer demanding an app update fires the
// hook.
TEST(AgentRequests, GoThroughTheSenderForRelayAndAppUpdate) {
  FakeAgent agent("/v1/cells/proxy/cell-1/a/fake/");
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("tok"));
  agent.inject(fakes::relay_not_forwarded());
  auto sent = a2a::post_message_send(*connection, {}, BODY, "tok");
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->status(), 200);
  // The injected relay answer uses up the first try and the repeat gets the real one, so the agent
  // logs two calls while the caller sees a single 200.
  EXPECT_EQ(agent.rpc_calls("message/send").size(), 2u);

  // Static because the hook's lambda captures nothing and stays installed after this test returns;
  // a local counter would be gone by then.
  static std::atomic<int> updates{0};
  coordinator::service_hooks().app_needs_update.install([] { ++updates; });
  account::register_service_host(agent.base_url());
  // The hook may fire more than once in a process, so the test compares the difference and not the
  // total.
  const int before = updates.load();
  agent.inject(fakes::app_needs_update());
  auto refused = a2a::post_message_send(*connection, {}, BODY, "tok");
  // The 409 arrives as a response and not as an error; the hook is an extra signal and does not
  // replace the answer.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 409);
  EXPECT_EQ(updates.load(), before + 1);
}

// --- JSON GET and POST ---------------------------------------------------------------------------------

TEST(AgentJson, AClientCredentialsAgentRenewsOnceAfterA401) {
  // GET and POST share the renewal rule but differ in their error text, so both go through the
  // same steps with a fresh agent.
  for (bool post : {false, true}) {
    FakeAgent agent;
    auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
    const std::string path = "/a/fake/files/x";
    // Two refusals are queued, one for the first try and one for the repeat with the new token.
    // After the second the operation has to give up.
    agent.script_route(post ? "POST" : "GET", path, fakes::unauthorized());
    agent.script_route(post ? "POST" : "GET", path, fakes::unauthorized());
    const std::string url = agent.server().url(path);
    auto twice =
        post ? a2a::agent_post_json(*connection, url, Json::object()) : a2a::agent_get_json(*connection, url);
    ASSERT_FALSE(twice);
    const std::string label =
        fmt::format("{} http //127.0.0.1 {}/a/fake/files/x", post ? "POST" : "GET", agent.server().port());
    // A failed GET adds the JSON body to its text, while a failed POST leaves it out.
    EXPECT_EQ(twice.error().message,
              post ? "HTTP 401 Unauthorized (" + label + ")"
                   : "HTTP 401 Unauthorized (" + label + R"(): {"error":"unauthorized"})");
    auto sent = card_test::requests_to(agent.server(), post ? "POST" : "GET", path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer fake-token-1");
    EXPECT_EQ(sent[1].header("authorization"), "Bearer fake-token-2");
    // One token for the first try and one after the 401; the second 401 fetches no more.
    EXPECT_EQ(agent.token_requests(), 2u);

    agent.script_route(post ? "POST" : "GET", path, fakes::unauthorized());
    agent.script_route(post ? "POST" : "GET", path, Answer::reply(200, R"({"ok":true})"));
    auto renewed =
        post ? a2a::agent_post_json(*connection, url, Json::object()) : a2a::agent_get_json(*connection, url);
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_EQ(*renewed, R"({"ok":true})");
    // Three, not four: this call starts with the kept second token, is refused, and fetches the
    // third. Had the second token been thrown away after its own 401, the call would have needed
    // two new ones.
    EXPECT_EQ(agent.token_requests(), 3u);
  }
}

// A fixed bearer token has no source for a new one, so repeating would only bring the same
// refusal. The fake's token endpoint must stay untouched as well.
TEST(AgentJson, ABearerAgentReportsA401WithoutRepeating) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("cell-token"));
  agent.script_route("GET", "/a/fake/files/x", fakes::unauthorized());
  auto refused = a2a::agent_get_json(*connection, agent.server().url("/a/fake/files/x"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, testing::StartsWith("HTTP 401 Unauthorized (GET "));
  EXPECT_EQ(card_test::requests_to(agent.server(), "GET", "/a/fake/files/x").size(), 1u);
  EXPECT_EQ(agent.token_requests(), 0u);
}

// The body is shown only for a GET whose answer is JSON. An HTML page is left out, and so is the
// JSON of a failed POST, here "agent internals".
TEST(AgentJson, FailureTextsShowTheBodyOnlyWhereTheyMay) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("t"));
  const std::string url = agent.server().url("/a/fake/x");
  const std::string label = fmt::format("http //127.0.0.1 {}/a/fake/x", agent.server().port());

  agent.script_route("GET", "/a/fake/x", Answer::json(404, {{"detail", "gone"}}));
  EXPECT_EQ(a2a::agent_get_json(*connection, url).error().message,
            "HTTP 404 Not Found (GET " + label + R"(): {"detail":"gone"})");
  agent.script_route("GET", "/a/fake/x", Answer::reply(404, "<html>gone</html>"));
  EXPECT_EQ(a2a::agent_get_json(*connection, url).error().message, "HTTP 404 Not Found (GET " + label + ")");
  agent.script_route("POST", "/a/fake/x", Answer::json(500, {{"detail", "agent internals"}}));
  EXPECT_EQ(a2a::agent_post_json(*connection, url, Json::object()).error().message,
            "HTTP 500 Internal Server Error (POST " + label + ")");

  // A success whose body breaks off is no empty success.
  agent.script_route("GET", "/a/fake/x", fakes::sse_answer({R"({"items":[1,)"}, fakes::StreamEnd::Cut));
  // The status is 200, so the failure can only come from reading the body; treating the partial
  // text as the result would hide the loss.
  auto cut = a2a::agent_get_json(*connection, url);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message, testing::StartsWith("read body: "));

  // Relies on nothing listening on port 9 of this machine. Without an answer the text carries the
  // plain URL, colons included, unlike the label above.
  auto unreachable = a2a::agent_get_json(*connection, "http://127.0.0.1:9/x");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error().message, testing::StartsWith("GET http://127.0.0.1:9/x: error sending"));
}

// With client credentials the token is fetched before the request. When that fails, the caller
// gets the token endpoint's error unchanged, and the agent itself sees no request.
TEST(AgentJson, ATokenFailureIsTheOperationsFailure) {
  FakeAgent agent;
  agent.script_token(Answer::json(503, {{"error", "down"}}));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  auto failed = a2a::agent_get_json(*connection, agent.server().url("/a/fake/x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "token endpoint " + agent.token_url() + R"( returned 503 Service Unavailable: {"error":"down"})");
  EXPECT_EQ(card_test::requests_to(agent.server(), "GET", "/a/fake/x").size(), 0u);
}

// --- JSON-RPC answers ----------------------------------------------------------------------------------

TEST(ReadJsonRpcResponse, GivesTheValueOrTheTextOfWhatWentWrong) {
  // A canned response needs no server. The blanks around the JSON are part of the test and must
  // not upset the parser.
  auto value =
      a2a::read_json_rpc_response(http::Response::canned(200, {}, "u", R"( {"result":{"id":"t"}} )"));
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ((*value)["result"]["id"], "t");

  // The raw body is appended to the parse error, since the parser's message alone would not reveal
  // that a web page came back.
  auto not_json = a2a::read_json_rpc_response(http::Response::canned(200, {}, "u", "<html>"));
  ASSERT_FALSE(not_json);
  EXPECT_THAT(not_json.error().message, testing::StartsWith("parse JSON-RPC: "));
  EXPECT_THAT(not_json.error().message, testing::EndsWith(" (body: <html>)"));

  // The hint comes from the headers, but the body is shown as it arrived: "x" stays "x" and is not
  // replaced by a waking code.
  auto waking = a2a::read_json_rpc_response(http::Response::canned(
      503, {{"x-a2a-agent-waking", "true"}, {"retry-after", "9"}}, "u", R"({"error":"x"})"));
  ASSERT_FALSE(waking);
  EXPECT_EQ(waking.error().message,
            R"(HTTP 503 Service Unavailable [agent-waking retry-after=9]: {"error":"x"})");

  EXPECT_EQ(a2a::empty_json_rpc_result().message, "empty JSON-RPC result");
}

TEST(ReadJsonRpcResponse, ABodyThatBreaksOffIsAReadError) {
  FakeAgent agent;
  agent.script_rpc("message/send", fakes::sse_answer({R"({"jsonrpc":"2.0",)"}, fakes::StreamEnd::Cut));
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("t"));
  auto response = a2a::post_message_send(*connection, {}, BODY, "t");
  // The post itself succeeds because status and headers have arrived; the break appears only when
  // the body is read in the next step.
  ASSERT_TRUE(response) << response.error().message;
  auto read = a2a::read_json_rpc_response(std::move(*response));
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message, testing::StartsWith("read body: "));
}

// --- cancel --------------------------------------------------------------------------------------------

TEST(CancelAgentTask, SucceedsUnlessTheAgentRefuses) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("t"));
  struct Case {
    Answer answer;
    std::optional<std::string> error;  // none: success
  };
  // With a success status the body hardly matters: empty, plain text and a null "error" member all
  // count as cancelled. Failure takes either a real JSON-RPC error, even under status 200, or an
  // error status, and each has its own wording.
  const Case cases[] = {
      {Answer::reply(204), std::nullopt},
      {Answer::reply(200, ""), std::nullopt},
      {Answer::reply(200, "cancelled"), std::nullopt},
      {Answer::json(200, fakes::rpc_result("1", fakes::task_json("t", "c", "canceled"))), std::nullopt},
      {Answer::json(200, {{"jsonrpc", "2.0"}, {"id", "1"}, {"result", {}}, {"error", nullptr}}),
       std::nullopt},
      {Answer::json(200, fakes::rpc_error("1", -32002, "Task not cancelable")),
       R"(cancel error: {"code":-32002,"message":"Task not cancelable"})"},
      {Answer::reply(500, "boom"), "cancel HTTP 500 Internal Server Error: boom"},
  };
  for (const auto& c : cases) {
    // Scripted anew in each round, so that every cancel meets the answer of its own row.
    agent.script_rpc("tasks/cancel", c.answer);
    auto cancelled = a2a::cancel_agent_task(connection->client, connection->base_url, "task-1", "t");
    if (c.error) {
      ASSERT_FALSE(cancelled) << *c.error;
      EXPECT_EQ(cancelled.error().message, *c.error);
    } else {
      EXPECT_TRUE(cancelled) << cancelled.error().message;
    }
  }
  // A body that breaks off is the exception to the leniency above: it cannot be told whether an
  // error was about to follow, so it is a failure.
  agent.script_rpc("tasks/cancel", fakes::sse_answer({R"({"jsonrpc":)"}, fakes::StreamEnd::Cut));
  auto cut = a2a::cancel_agent_task(connection->client, connection->base_url, "task-1", "t");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message, testing::StartsWith("read body: "));

  // The prefix "cancel POST: " sets a request that got no answer apart from "cancel HTTP" and
  // "cancel error", where the agent did reply.
  auto unreachable = a2a::cancel_agent_task(connection->client, "http://127.0.0.1:9/", "task-1", "t");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error().message, testing::StartsWith("cancel POST: error sending"));

  auto ids = agent.rpc_calls("tasks/cancel");
  ASSERT_GE(ids.size(), 2u);
  // The task is the same in both calls, but each request needs its own JSON-RPC id.
  EXPECT_NE(ids[0].body["id"], ids[1].body["id"]);
}

// --- pre-warm ------------------------------------------------------------------------------------------

TEST(PrewarmAgent, PostsBesideTheEndpointAndReportsARefusal) {
  FakeAgent agent;
  // The extra slash must not reach the request: the path is still "/a/fake/prewarm", without an
  // empty segment. No credentials are configured, so no Authorization header may appear.
  auto doubled = card_test::connect(agent.endpoint() + "/", {a2a::AgentAuth::None{}});
  EXPECT_TRUE(a2a::prewarm_agent(*doubled));
  auto sent = card_test::requests_to(agent.server(), "POST", "/a/fake/prewarm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count("authorization"), 0u);

  // Scripted only now, so the first call above met the fake's default answer and this one meets
  // the refusal.
  agent.script_route("POST", "/a/fake/prewarm", Answer::reply(503, "busy"));
  auto refused = a2a::prewarm_agent(*doubled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "prewarm failed (HTTP 503 Service Unavailable): busy");
}

// The token comes first here too. A pre-warm sent without it would be pointless, so the call fails
// and the agent's log stays empty.
TEST(PrewarmAgent, SendsNothingWhenTheTokenCannotBeHad) {
  FakeAgent agent;
  agent.script_token(Answer::json(401, {{"error", "invalid_client"}}));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  EXPECT_FALSE(a2a::prewarm_agent(*connection));
  EXPECT_EQ(card_test::requests_to(agent.server(), "POST", "/a/fake/prewarm").size(), 0u);
}

}  // namespace
