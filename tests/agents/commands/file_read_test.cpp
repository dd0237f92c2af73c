// "read_file_b64": the origin check before any token or request, the fetch on the agent's route,
// the 16 MiB cap on received bytes, the media type, and one renewal after a 401.
#include "agents/file_read.h"

#include "agents/commands/direct_agent.h"
#include "agents/commands/fixture.h"
#include "base/encoding.h"

namespace agents2_test {
namespace {

// A std::string, so that it can be joined to "error " with +.
const std::string OUTSIDE(agents::FILE_OUTSIDE_WORKSPACE_TEXT);

// Reads files either from the fake agent directly, through connections made by hand, or through
// the cell as alice.
class ReadFile : public AgentsTest {
 protected:
  // A success is returned as raw JSON text, so the tests also fix the order of its keys: mime,
  // then b64.
  std::string read(const std::string& id, const std::string& uri) {
    auto answer = call_agents("read_file_b64", {{"agentId", id}, {"uri", uri}});
    return answer.kind == shell::IpcAnswer::Kind::json
               ? answer.body
               : "error " + Json::parse(answer.body).get<std::string>();
  }
  // Counts at the fake agent itself, so a repeated fetch shows up here even when the command
  // answers once. The comparison adds 1 for a match and 0 otherwise.
  std::size_t agent_gets(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : agent_.server().requests()) n += r.method == "GET" && r.path == path;
    return n;
  }
};

TEST_F(ReadFile, RefusesWhatIsNotOnTheAgentsOriginBeforeAnyToken) {
  // Both connections use client credentials, so fetching a token too early would show in the
  // agent's token count. The relayed base has a prefix before /a/, which a URI on that host must
  // match too.
  connect_direct(state(), "relayed", "https://files.example/v1/cells/proxy/a/alice/",
                 client_credentials(agent_.token_url()));
  connect_direct(state(), "direct", agent_.endpoint(), client_credentials(agent_.token_url()));
  const std::string own = agent_.base_url();
  struct Case {
    const char* what;
    std::string id;
    std::string uri;
  };
  // A URI has to agree in scheme, port and path prefix, not just in host. An explicit :443 does
  // not turn http into https. The last paths are judged after URL resolution: /a/%2e%2e/v1/x means
  // /v1/x, and since a backslash counts as a slash in http URLs, /a\..\v1\x means the same.
  const std::vector<Case> cases = {
      {"another host", "relayed", "https://other.example/v1/cells/proxy/a/alice/f.txt"},
      {"own host outside the route prefix", "relayed", "https://files.example/v1/other/a/alice/f.txt"},
      {"own host, no agent path", "relayed", "https://files.example/files/f.txt"},
      {"userinfo", "relayed", "https://u:p@files.example/v1/cells/proxy/a/alice/f.txt"},
      {"another port", "relayed", "https://files.example:8443/v1/cells/proxy/a/alice/f.txt"},
      {"explicit :443 on http", "relayed", "http://files.example:443/v1/cells/proxy/a/alice/f.txt"},
      {"http against an https base", "relayed", "http://files.example/v1/cells/proxy/a/alice/f.txt"},
      {"a relative path", "relayed", "/v1/cells/proxy/a/alice/f.txt"},
      {"a bare name", "direct", "f.txt"},
      {"no URL at all", "direct", "http://"},
      {"an encoded dot-dot out of /a/", "direct", own + "/a/%2e%2e/v1/x"},
      {"a backslash path", "direct", own + "/a\\..\\v1\\x"},
      {"another scheme", "direct", "ftp://127.0.0.1/files/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.id, c.uri), "error " + OUTSIDE) << c.what;
  // Both counts at zero show that the refusal came before the token request as well as before the
  // fetch.
  EXPECT_EQ(agent_.token_requests(), 0u);
  EXPECT_EQ(agent_.server().request_count(), 0u);
  // The connection is looked up first, so an unknown agent is reported although the URI lies
  // elsewhere.
  EXPECT_EQ(read("nobody", "https://other.example/x"), "error agent.not_connected: Not connected to nobody.");
}

TEST_F(ReadFile, FetchesOnTheCellRouteWithItsMediaType) {
  sign_in();
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", workspace_url(AGENT)}, {"agentName", AGENT}}).kind,
            shell::IpcAnswer::Kind::json);
  const std::string id = workspace_url(AGENT);
  // Files are stored under the agent's own path /a/fake and read below as /a/alice on the cell,
  // which proxies one to the other.
  agent_.add_file("/a/fake/files/report.txt", "hello", "text/plain; charset=utf-8");
  agent_.add_file("/a/fake/files/empty", "", "application/octet-stream");
  agent_.add_file("/a/fake/files/one", "x", " image/png ;x=1");
  agent_.add_file("/a/fake/files/odd", "x", "text/\xC3\xA9");

  EXPECT_EQ(read(id, cell_.url("/a/alice/files/report.txt")), R"({"mime":"text/plain","b64":"aGVsbG8="})");
  auto sent = cell_.requests("GET", "/a/alice/files/report.txt");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fakes::bearer_of(sent[0]), route_token());

  // Another host, but an agent path: moved onto the agent's route, the fragment dropped.
  EXPECT_EQ(read(id, "http://elsewhere.example:9/a/alice/files/report.txt?v=1#top"),
            R"({"mime":"text/plain","b64":"aGVsbG8="})");
  auto moved = cell_.requests("GET", "/a/alice/files/report.txt");
  // Two, because the first read is still recorded. The look-up goes by path without the query,
  // which is why the target is compared separately.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].target, "/a/alice/files/report.txt?v=1");

  // An empty file is a success with an empty b64, not an error or a null.
  EXPECT_EQ(read(id, cell_.url("/a/alice/files/empty")), R"({"mime":"application/octet-stream","b64":""})");
  EXPECT_EQ(read(id, cell_.url("/a/alice/files/one")), R"({"mime":"image/png","b64":"eA=="})");
  // A media type with bytes outside ASCII gives a null mime, but the content is still delivered.
  EXPECT_EQ(read(id, cell_.url("/a/alice/files/odd")), R"({"mime":null,"b64":"eA=="})");

  const std::string missing = cell_.url("/a/alice/files/missing");
  EXPECT_EQ(
      read(id, missing),
      fmt::format("error HTTP 404 Not Found (GET http //127.0.0.1 {}/a/alice/files/missing)", cell_.port()));
}

TEST(InlineMediaType, Table) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> want;
  };
  // The whole header value is judged, not just the part that is kept: a non-ASCII name parameter
  // voids a plain text/plain. Letter case is preserved, and blanks or tabs around the type are
  // cut. An empty header gives an empty text, while a missing one gives none.
  const std::vector<Case> cases = {
      {"text/plain; charset=utf-8", "text/plain"},
      {"Text/HTML", "Text/HTML"},
      {"\tapplication/json\t", "application/json"},
      {"text/plain; name=\"\xC3\xA9\"", std::nullopt},
      {"text/plain\x7F", std::nullopt},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    // For the case without a header nothing is added, which differs from adding an empty one.
    if (c.header) headers.add("Content-Type", *c.header);
    EXPECT_EQ(agents::inline_media_type(headers), c.want) << c.header.value_or("(none)");
  }
}

TEST_F(ReadFile, TheCapCountsReceivedBytes) {
  connect_direct(state(), "direct", agent_.endpoint());
  // Exactly 16777216 bytes, which must still pass. Base64 makes about 22.4 million characters of
  // them, so a cap applied to the encoded text would refuse this file.
  agent_.add_file("/a/fake/files/full", std::string(agents::INLINE_FILE_CAP, 'z'));
  auto answer =
      call_agents("read_file_b64", {{"agentId", "direct"}, {"uri", agent_.endpoint() + "files/full"}});
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
  auto content = Json::parse(answer.body);
  auto bytes = base::base64_decode(content["b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), agents::INLINE_FILE_CAP);

  // One byte more, chunked without a Content-Length.
  auto stream = std::make_shared<fakes::ChunkStream>();
  // Sixteen chunks of 1 MiB reach the cap exactly, and the "!" makes 16777217. With no length
  // announced, the excess can be noticed only by counting what arrives.
  for (int i = 0; i < 16; ++i) stream->send(std::string(1 << 20, 'z'));
  stream->send("!");
  stream->finish();
  agent_.script_route("GET", "/a/fake/files/over", Answer::chunked(stream));
  EXPECT_EQ(read("direct", agent_.endpoint() + "files/over"), "error file exceeds 16777216 byte inline cap");
}

TEST_F(ReadFile, OneRenewalForClientCredentialsOnly) {
  // Two connections to the same agent that differ in their credentials: one can fetch a new token,
  // the other has a fixed one.
  connect_direct(state(), "oauth", agent_.endpoint(), client_credentials(agent_.token_url()));
  connect_direct(state(), "fixed", agent_.endpoint(), bearer("fixed-token"));
  agent_.add_file("/a/fake/files/x", "data", "text/plain");
  const std::string uri = agent_.endpoint() + "files/x";

  // A scripted answer is used up by one request; after it the stored file is served again.
  agent_.script_route("GET", "/a/fake/files/x", fakes::unauthorized());
  EXPECT_EQ(read("oauth", uri), R"({"mime":"text/plain","b64":"ZGF0YQ=="})");
  // One token for the first attempt and one after the 401.
  EXPECT_EQ(agent_.token_requests(), 2u);
  EXPECT_EQ(agent_gets("/a/fake/files/x"), 2u);

  // Two refusals in a row: the first leads to a renewal, the second meets the renewed token and is
  // reported.
  agent_.script_route("GET", "/a/fake/files/x", fakes::unauthorized());
  agent_.script_route("GET", "/a/fake/files/x", fakes::unauthorized());
  EXPECT_EQ(
      read("oauth", uri),
      fmt::format(
          R"(error HTTP 401 Unauthorized (GET http //127.0.0.1 {}/a/fake/files/x): {{"error":"unauthorized"}})",
          agent_.server().port()));
  EXPECT_EQ(agent_gets("/a/fake/files/x"), 4u) << "a second 401 is not retried";

  // A fixed token cannot be renewed, so one refusal is final: one more GET and no token request.
  agent_.script_route("GET", "/a/fake/files/x", fakes::unauthorized());
  EXPECT_TRUE(read("fixed", uri).starts_with("error HTTP 401 Unauthorized (GET "));
  EXPECT_EQ(agent_gets("/a/fake/files/x"), 5u);
  // Two from the first read and one from the second, which began with the token it already had and
  // so asked just once, after its 401.
  EXPECT_EQ(agent_.token_requests(), 3u);
}

TEST_F(ReadFile, NoTokenAtASecondOriginAfterARedirect) {
  connect_direct(state(), "fixed", agent_.endpoint(), bearer("fixed-token"));
  // A second server with its own port, hence another origin.
  fakes::FakeServer other;
  Answer moved = Answer::reply(200, "moved");
  moved.content_type = "text/csv";
  other.push(moved);
  agent_.script_route("GET", "/a/fake/files/r", Answer::reply(302, "", {{"Location", other.url("/f")}}));
  EXPECT_EQ(read("fixed", agent_.endpoint() + "files/r"), R"({"mime":"text/csv","b64":"bW92ZWQ="})");
  auto first = agent_.server().requests();
  ASSERT_FALSE(first.empty());
  // Shows that the token was sent at the first origin, so its absence at the second is due to the
  // redirect and not to a connection without credentials.
  EXPECT_EQ(first.back().header("authorization"), "Bearer fixed-token");
  auto second = other.requests();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].header("authorization"));
}

}  // namespace
}  // namespace agents2_test
