// Where a request for an agent goes (resolve_agent_url) and whether it may carry the agent's
// token (same_agent_origin), judged on the URL as the WHATWG parser reads it.
#include "a2a/connection.h"
#include "support.h"

namespace {

// The route prefix here is "/v1/cells/proxy/c1", the part before "/a/agent1/". The cases below
// either keep it or try to leave it.
constexpr std::string_view RELAY_BASE = "https://cell.example/v1/cells/proxy/c1/a/agent1/";

// An empty prefix and no prefix are different results: "/a/x/a/y" has its agent segment at the
// root and gives "", while "/ab/x" has no segment that is exactly "a" and gives nullopt.
TEST(RoutePrefix, IsThePathBeforeTheFirstAgentSegment) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {RELAY_BASE, "/v1/cells/proxy/c1"},
      {"https://h/a/x/a/y", ""},
      {"https://h/ab/x", std::nullopt},
      {"https://h/", std::nullopt},
  };
  for (const auto& [url, prefix] : cases) EXPECT_EQ(a2a::route_prefix(*base::Url::parse(url)), prefix) << url;
}

// Scheme, host, port and prefix come from the connection, and everything from "/a/" on comes from
// the link, so a link to another host still travels over the connection's route. A link stays as
// it is when it is relative or has no agent segment, or when the base has none or does not parse.
TEST(ResolveAgentUrl, MovesAgentLinksOntoTheConnectionsRoute) {
  struct Case {
    std::string_view base, url, expected;
  };
  const Case cases[] = {
      {RELAY_BASE, "https://other.example:8443/a/agent2/files/report.pdf?x=1&y#frag",
       "https://cell.example/v1/cells/proxy/c1/a/agent2/files/report.pdf?x=1&y"},
      {RELAY_BASE, "http://other.example/a/agent2/f?", "https://cell.example/v1/cells/proxy/c1/a/agent2/f?"},
      {RELAY_BASE, "/a/agent2/files/report.pdf", "/a/agent2/files/report.pdf"},  // relative: unchanged
      {RELAY_BASE, "https://other.example/ab/x", "https://other.example/ab/x"},
      {RELAY_BASE, "https://other.example/a", "https://other.example/a"},
      // The parser's reading decides: encoded dot segments go, backslashes are slashes.
      {RELAY_BASE, "https://other.example/x/%2e%2E/a/agent2/f",
       "https://cell.example/v1/cells/proxy/c1/a/agent2/f"},
      {RELAY_BASE, "https://other.example\\a\\agent2\\f",
       "https://cell.example/v1/cells/proxy/c1/a/agent2/f"},
      {"https://h.example:8443/a/x/", "https://o.example/a/y/f?q#h", "https://h.example:8443/a/y/f?q"},
      {"https://direct.example/rpc", "https://o.example/a/y/f", "https://o.example/a/y/f"},
      {"not a url", "https://o.example/a/y/f", "https://o.example/a/y/f"},
  };
  for (const auto& c : cases) {
    auto connection = card_test::connect(std::string(c.base), card_test::bearer("t"));
    EXPECT_EQ(a2a::resolve_agent_url(*connection, c.url), c.expected) << c.base << " + " << c.url;
  }
}

// The prefix must be followed by an agent segment, so "/v1/cells/proxy/c1/" alone is refused. A
// base without an agent segment has no prefix to compare, and then any path on the same scheme,
// host and port matches. User info in the URL is refused even when the rest agrees.
TEST(SameAgentOrigin, NeedsSchemeHostPortAndTheRoutePrefix) {
  struct Case {
    std::string_view base, url;
    bool same;
  };
  // Default ports and the case of the host make no difference. In the "%2e%2e" case three steps up
  // from "c1/a/agent1/" end at "proxy/", and "c2/a/x" then lands under another cell. An ftp URL is
  // refused even against the identical base.
  const Case cases[] = {
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1/a/agent2/files/x", true},
      {RELAY_BASE, "https://cell.example:443/v1/cells/proxy/c1/a/agent1/", true},
      {RELAY_BASE, "https://CELL.example/v1/cells/proxy/c1/a/agent1/", true},
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1/x/../a/agent1/", true},
      {RELAY_BASE, "https://user@cell.example/v1/cells/proxy/c1/a/agent1/", false},
      {RELAY_BASE, "https://:pw@cell.example/v1/cells/proxy/c1/a/agent1/", false},
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c2/a/agent1/", false},
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1", false},
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1/", false},
      // Passes a check on the text, but the path the server gets is under another prefix.
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1/a/agent1/%2e%2e/%2e%2e/%2e%2e/c2/a/x", false},
      {RELAY_BASE, "https://cell.example/v1/cells/proxy/c1/a/agent1/..\\..\\..\\c2\\a\\x", false},
      {RELAY_BASE, "http://cell.example/v1/cells/proxy/c1/a/agent1/", false},
      {RELAY_BASE, "https://cell.example:8443/v1/cells/proxy/c1/a/agent1/", false},
      {RELAY_BASE, "https://cell.example.evil/v1/cells/proxy/c1/a/agent1/", false},
      {RELAY_BASE, "/v1/cells/proxy/c1/a/agent1/", false},
      {"https://direct.example/rpc", "https://direct.example/anything/at/all", true},
      {"https://direct.example/rpc", "https://direct.example:444/rpc", false},
      {"http://direct.example/rpc", "http://direct.example:80/x", true},
      {"ftp://direct.example/a/x/", "ftp://direct.example/a/x/", false},
  };
  for (const auto& c : cases) {
    auto connection = card_test::connect(std::string(c.base), card_test::bearer("t"));
    EXPECT_EQ(a2a::same_agent_origin(*connection, c.url), c.same) << c.base << " ~ " << c.url;
  }
}

}  // namespace
