// The live media token and direct-connection commands through the dispatcher, toward the fake agent
// and, for hosts, the fake coordinator.
#include "attach/live_media.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "a2a/connection.h"
#include "account/session.h"
#include "attach/commands.h"
#include "attach/media/media_fixture.h"
#include "fakes/fake_agent.h"
#include "harness/signed_in.h"

namespace {

using Json = nlohmann::json;
using fakes::Answer;
using fakes::Recorded;

using media_test::AGENT;

// With n of 0 the result is empty. The tests use it to build text whose byte count differs from
// its character count: 43 copies of a three-byte character make 129 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The complete text of a failure, for comparing with equality. The reason goes through the JSON
// writer, so quotes or backslashes in it come out escaped as in the real answer. Doubled braces
// are how fmt prints a single one.
std::string failed(std::string_view reason) {
  return fmt::format(R"(error {{"code":"desktop_request_failed","reason":{},"retryable":false}})",
                     Json(std::string(reason)).dump());
}

// The start of a failure whose reason ends in a text of the HTTP client or the JSON reader.
std::string failed_with(std::string_view reason_start) {
  // The reason's closing quote is left out on purpose, so the result works with starts_with.
  // Unlike in failed, the text is inserted unescaped and must hold nothing that JSON would escape.
  return fmt::format(R"(error {{"code":"desktop_request_failed","reason":"{})", reason_start);
}

// The helpers below build arguments and filter the recorded requests; the connection, the sign-in
// and both fakes come from the fixture.
class LiveMediaTest : public media_test::MediaFixture {
 protected:
  // The extra members are merged last and replace members of the same name, so a case can add a
  // key or put its own videoCodecs in place of the default.
  static Json token_args(Json extra = Json::object()) {
    Json args = {{"agentId", AGENT}, {"videoCodecs", {"h264"}}};
    args.update(extra);
    return args;
  }

  // Returns a fresh copy of the list, so sizes taken before and after a command can be compared.
  std::vector<Recorded> fleet_requests() const { return coordinator_requests("/fleet"); }
};

// A value out of range is dropped from the body while the command still succeeds. The cases fix
// directDtls at no more than 128 bytes, directRenew at 1 to 4096 and e2eeEpk at one byte or more.
TEST_F(LiveMediaTest, TheTokenBodyLeavesOutValuesOutsideTheirByteRanges) {
  connect();
  // Each pair stands on both sides of a limit: the first length must be sent, the second, one byte
  // longer, must be left out.
  const std::string dtls128(128, 'd'), dtls129(129, 'd'), renew4096(4096, 'r'), renew4097(4097, 'r');
  struct Case {
    std::string name;
    Json args;
    std::string body;
  };
  // Bodies are compared as exact text, so key order counts: direct_dtls, direct_renew, e2ee_epk,
  // video_codecs. The 43 three-byte characters show that bytes are measured: 43 characters would
  // fit into 128, but their 129 bytes do not. The key " K " shows that white space is not trimmed.
  const std::vector<Case> cases = {
      {"optional values absent", token_args(), R"({"video_codecs":["h264"]})"},
      {"no codecs", token_args({{"videoCodecs", Json::array()}}), R"({"video_codecs":[]})"},
      {"codecs kept in order", token_args({{"videoCodecs", {"vp9", "av1", "h264"}}}),
       R"({"video_codecs":["vp9","av1","h264"]})"},
      {"DTLS of 128 bytes", token_args({{"directDtls", dtls128}}),
       fmt::format(R"({{"direct_dtls":"{}","video_codecs":["h264"]}})", dtls128)},
      {"DTLS of 129 bytes", token_args({{"directDtls", dtls129}}), R"({"video_codecs":["h264"]})"},
      {"DTLS of 43 three-byte characters", token_args({{"directDtls", repeat("\xE2\x82\xAC", 43)}}),
       R"({"video_codecs":["h264"]})"},
      {"renewal of 4096 bytes", token_args({{"directRenew", renew4096}}),
       fmt::format(R"({{"direct_renew":"{}","video_codecs":["h264"]}})", renew4096)},
      {"renewal of 4097 bytes", token_args({{"directRenew", renew4097}}), R"({"video_codecs":["h264"]})"},
      {"empty renewal", token_args({{"directRenew", ""}}), R"({"video_codecs":["h264"]})"},
      {"empty key", token_args({{"e2eeEpk", ""}}), R"({"video_codecs":["h264"]})"},
      {"null key", token_args({{"e2eeEpk", nullptr}, {"directDtls", nullptr}, {"directRenew", nullptr}}),
       R"({"video_codecs":["h264"]})"},
      {"one-character key", token_args({{"e2eeEpk", "k"}}), R"({"e2ee_epk":"k","video_codecs":["h264"]})"},
      {"all present, untouched", token_args({{"e2eeEpk", " K "}, {"directDtls", "D"}, {"directRenew", "R"}}),
       R"({"direct_dtls":"D","direct_renew":"R","e2ee_epk":" K ","video_codecs":["h264"]})"},
  };
  for (const Case& c : cases) {
    // The agent's record grows over the whole loop, so each case measures from its own starting
    // count.
    const std::size_t before = agent_requests("/livekit-token").size();
    EXPECT_TRUE(answer("livekit_token", c.args).starts_with("json {")) << c.name;
    auto seen = agent_requests("/livekit-token");
    // Exactly one more request also proves that the last one belongs to this case. It has to be an
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().body, c.body) << c.name;
    EXPECT_EQ(seen.back().header("content-type"), "application/json") << c.name;
  }
}

TEST_F(LiveMediaTest, AnAgentIsAskedAtItsBaseWithoutTrailingSlashesAndWithItsTokenOnlyWhenItHasOne) {
  const Json direct = {{"agentId", AGENT}, {"grant", "g"}, {"offer", "o"}};
  // The base has a path of its own and three trailing slashes. The targets below must keep /a/fake
  // and have a single slash before the endpoint.
  connect(agent_.server().url("/a/fake///"));
  const std::string token = answer("livekit_token", token_args());
  EXPECT_TRUE(token.starts_with(R"(json {"clipboard":true,"codec":"h264")")) << token;
  EXPECT_EQ(answer("livekit_direct", direct),
            R"(json {"answer":"v=0 fake-direct-answer","publisher":"publisher-agent-screen"})");
  // Takes the full record rather than one endpoint's, so a stray request to another path would
  // break the count of two.
  auto seen = agent_.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/a/fake/livekit-token");
  EXPECT_EQ(seen[1].target, "/a/fake/livekit-direct");
  EXPECT_EQ(seen[1].body, R"({"grant":"g","offer":"o"})");
  // The connection was made with the default auth, so the header must be absent altogether, not
  // merely empty.
  for (const auto& r : seen) EXPECT_EQ(r.count("authorization"), 0u) << r.target;

  // Connecting again replaces the entry for the same agent id, so the next command uses the bearer
  // token.
  connect(agent_.endpoint(), a2a::AgentAuth{a2a::AgentAuth::Bearer{"agent-secret"}});
  EXPECT_TRUE(answer("livekit_direct", direct).starts_with("json "));
  EXPECT_EQ(agent_.server().requests().back().header("authorization"), "Bearer agent-secret");
}

// Nothing is connected in this test. The empty grant and offer pass the size check, so the second
// command gets as far as looking up the agent.
TEST_F(LiveMediaTest, AnAgentThatIsNotConnectedFailsWithoutARequest) {
  const std::string not_connected = failed("agent.not_connected: Not connected to ghost.");
  EXPECT_EQ(answer("livekit_token", {{"agentId", "ghost"}, {"videoCodecs", Json::array()}}), not_connected);
  EXPECT_EQ(answer("livekit_direct", {{"agentId", "ghost"}, {"grant", ""}, {"offer", ""}}), not_connected);
  EXPECT_TRUE(agent_.server().requests().empty());
}

// Characters that would end or split a path segment are percent-encoded: "a/b" becomes a%2Fb, and
// the ? and # of "x?y#z" become %3F and %23. An empty id is not refused; it leaves an empty
// segment, seen as two slashes in a row.
TEST_F(LiveMediaTest, AHostIdStaysOnePathSegmentAndTheSessionTokenAlwaysGoes) {
  sign_in();
  struct Case {
    std::string host;
    std::string token_target;
  };
  const std::vector<Case> cases = {
      {"host-1", "/fleet/hosts/host-1/livekit-viewer-token"},
      {"a/b", "/fleet/hosts/a%2Fb/livekit-viewer-token"},
      {"x?y#z", "/fleet/hosts/x%3Fy%23z/livekit-viewer-token"},
      {"", "/fleet/hosts//livekit-viewer-token"},
  };
  for (const Case& c : cases) {
    const std::size_t before = fleet_requests().size();
    const std::string token = answer("livekit_host_token", {{"hostId", c.host}, {"videoCodecs", {"h264"}}});
    EXPECT_TRUE(token.starts_with("json {")) << c.host << ": " << token;
    auto seen = fleet_requests();
    ASSERT_EQ(seen.size(), before + 1) << c.host;
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().target, c.token_target);
    EXPECT_EQ(seen.back().body, R"({"video_codecs":["h264"]})");
    EXPECT_EQ(seen.back().header("authorization"), "Bearer " + token_) << c.host;
  }
  // The publisher in the fake's answer carries the segment in encoded form, so the slash reached
  // the coordinator as part of the id.
  EXPECT_EQ(answer("livekit_host_direct", {{"hostId", "a/b"}, {"grant", "g"}, {"offer", "o"}}),
            R"(json {"answer":"v=0 fake-direct-answer","publisher":"publisher-host-a%2Fb"})");
  EXPECT_EQ(fleet_requests().back().target, "/fleet/hosts/a%2Fb/livekit-direct");
  EXPECT_EQ(fleet_requests().back().body, R"({"grant":"g","offer":"o"})");
  EXPECT_EQ(fleet_requests().back().header("authorization"), "Bearer " + token_);
}

// Percent-encoding would leave these ids unchanged, and as path segments they mean the current and
// the parent directory, so they are refused outright.
TEST_F(LiveMediaTest, DotHostIdsAreRefusedAfterTheSessionAndBeforeAnyRequest) {
  // While signed out the same ids give the session failure, which shows that the session is looked
  // at before the id.
  for (const std::string host : {".", ".."}) {
    EXPECT_EQ(answer("livekit_host_token", {{"hostId", host}, {"videoCodecs", {"h264"}}}),
              failed("not signed in"))
        << host;
  }
  sign_in();
  for (const std::string host : {".", ".."}) {
    EXPECT_EQ(answer("livekit_host_token", {{"hostId", host}, {"videoCodecs", {"h264"}}}),
              failed("invalid host id"))
        << host;
    EXPECT_EQ(answer("livekit_host_direct", {{"hostId", host}, {"grant", "g"}, {"offer", "o"}}),
              failed("invalid host id"))
        << host;
  }
  EXPECT_TRUE(coordinator_.requests().empty());
}

// The first expectation spells the object out instead of calling failed, so it also pins the text
// that helper produces for the other tests.
TEST_F(LiveMediaTest, SignedOutTheHostCommandsAnswerTheThreeMemberObject) {
  EXPECT_EQ(answer("livekit_host_token", {{"hostId", "h"}, {"videoCodecs", Json::array()}}),
            R"(error {"code":"desktop_request_failed","reason":"not signed in","retryable":false})");
  EXPECT_EQ(answer("livekit_host_direct", {{"hostId", "h"}, {"grant", ""}, {"offer", ""}}),
            failed("not signed in"));
  EXPECT_TRUE(coordinator_.requests().empty());
}

// An answer with a 2xx status still needs a JSON body, and any JSON value, such as an array, is
// passed through. For an error status, a detail object supplies code, reason and retryable;
// without one, the 502 gives desktop_unavailable with the status in the reason.
TEST_F(LiveMediaTest, AnswersOfTheAgentBecomeValuesOrDesktopErrors) {
  connect();
  struct Case {
    std::string name;
    std::string command;
    Answer scripted;
    std::string expected;
    bool whole = true;  // false: the start of it
  };
  const Json direct = {{"agentId", AGENT}, {"grant", "g"}, {"offer", "o"}};
  const std::vector<Case> cases = {
      {"204 empty", "livekit_token", Answer::reply(204), failed_with("invalid desktop response: "), false},
      {"200 empty", "livekit_direct", Answer::reply(200), failed_with("invalid desktop response: "), false},
      {"200 array", "livekit_token", Answer::json(200, Json::array({1, "two"})), R"(json [1,"two"])"},
      {"503 with details", "livekit_direct",
       Answer::json(
           503, {{"detail",
                  {{"code", "publisher_offline"}, {"reason", "Desktop is asleep"}, {"retryable", true}}}}),
       R"(error {"code":"publisher_offline","reason":"Desktop is asleep","retryable":true})"},
      {"502 HTML", "livekit_token", Answer::reply(502, "<html>bad gateway</html>"),
       R"(error {"code":"desktop_unavailable","reason":"desktop request returned 502","retryable":false})"},
  };
  for (const Case& c : cases) {
    // A scripted answer serves one request, so each case scripts its own just before the command.
    agent_.script_route("POST",
                        c.command == "livekit_token" ? "/a/fake/livekit-token" : "/a/fake/livekit-direct",
                        c.scripted);
    const std::string out = answer(c.command, c.command == "livekit_token" ? token_args() : direct);
    if (c.whole) {
      EXPECT_EQ(out, c.expected) << c.name;
    } else {
      // The reason goes on with the JSON reader's own wording, which the test leaves open.
      EXPECT_TRUE(out.starts_with(c.expected)) << c.name << ": " << out;
    }
  }
}

TEST_F(LiveMediaTest, A401IsSessionExpiredAndLeavesTheAgentTokenAndTheSessionAlone) {
  const std::string expired =
      R"(error {"code":"session_expired","reason":"session expired — sign in again","retryable":false})";
  // With client credentials the agent's token is fetched from the token endpoint and cached on the
  // connection, which is kept here to look into that cache.
  auto connection = connect(agent_.endpoint(), a2a::AgentAuth{a2a::AgentAuth::OAuth2ClientCredentials{
                                                   agent_.token_url(), "client", "secret", std::nullopt}});
  agent_.script_route("POST", "/a/fake/livekit-token", fakes::unauthorized());
  EXPECT_EQ(answer("livekit_token", token_args()), expired);
  // One request means that the 401 was not answered with a new token and a second try.
  EXPECT_EQ(agent_requests("/livekit-token").size(), 1u);
  {
    // The block releases the cache before the next command goes out on the same connection.
    auto guard = connection->token_cache.lock({});
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->token());
    EXPECT_EQ(guard->token()->token, "fake-token-1");
  }
  EXPECT_TRUE(answer("livekit_token", token_args()).starts_with("json {"));
  // Still a single token request after two commands: the second one reused the cached token.
  EXPECT_EQ(agent_.token_requests(), 1u);

  sign_in();
  // The script is given for /fleet/hosts and yet answers a request below it, so the coordinator's
  // scripts match by path prefix.
  coordinator_.script("POST", "/fleet/hosts", Answer::json(401, {{"detail", "Not authenticated"}}));
  EXPECT_EQ(answer("livekit_host_token", {{"hostId", "h"}, {"videoCodecs", {"h264"}}}), expired);
  auto session = account::current_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, token_);
  // The 401 did not sign the account out, so the next host command goes through.
  EXPECT_TRUE(
      answer("livekit_host_direct", {{"hostId", "h"}, {"grant", ""}, {"offer", ""}}).starts_with("json {"));
}

TEST_F(LiveMediaTest, AResetGivesEachCommandItsOwnTransportText) {
  connect();
  sign_in();
  const Json direct = {{"agentId", AGENT}, {"grant", "g"}, {"offer", "o"}};
  const Json host_direct = {{"hostId", "h"}, {"grant", "g"}, {"offer", "o"}};
  struct Case {
    std::string command;
    Json args;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"livekit_token", token_args(), "desktop request failed: "},
      {"livekit_direct", direct, "direct request failed: "},
      {"livekit_host_token", {{"hostId", "h"}, {"videoCodecs", {"h264"}}}, "desktop request failed: "},
      {"livekit_host_direct", host_direct, "direct request failed: "},
  };
  for (const Case& c : cases) {
    // A reset on a kept-alive connection is tried once more on a new one.
    if (c.command.starts_with("livekit_host")) {
      // Two resets, one for the first try and one for the repeat. With a single one the repeat
      // could succeed and hide the failure.
      coordinator_.script("POST", "/fleet/hosts", Answer::reset(), 2);
    } else {
      const std::string path =
          c.command == "livekit_token" ? "/a/fake/livekit-token" : "/a/fake/livekit-direct";
      agent_.script_route("POST", path, Answer::reset());
      agent_.script_route("POST", path, Answer::reset());
    }
    const std::string out = answer(c.command, c.args);
    EXPECT_TRUE(out.starts_with(failed_with(c.prefix))) << c.command << ": " << out;
    // If the first try already ran on a new connection, the second reset is left over and would
    // hit a later case.
    coordinator_.clear_scripts();
    agent_.clear_scripted_routes();
  }
}

TEST_F(LiveMediaTest, AnAnswerPastEightMebibytesIsNotRead) {
  connect();
  const std::size_t limit = attach::DESKTOP_ANSWER_MAX;
  // One byte over the limit. Blanks alone are not valid JSON either, so the reason text is what
  // shows that the size stopped it.
  agent_.script_route("POST", "/a/fake/livekit-token", Answer::reply(200, std::string(limit + 1, ' ')));
  EXPECT_EQ(answer("livekit_token", token_args()),
            failed("could not read desktop response: answer too large"));
  // Exactly at the bound it is read.
  agent_.script_route("POST", "/a/fake/livekit-token",
                      Answer::reply(200, "[]" + std::string(limit - 2, ' ')));
  // Two bytes of array and limit - 2 blanks make exactly the limit, and JSON allows white space
  // after the value.
  EXPECT_EQ(answer("livekit_token", token_args()), "json []");
}

TEST_F(LiveMediaTest, TheDirectSizeCheckCountsBytesAndComesFirst) {
  connect();
  // Both values sit exactly at their largest accepted size, and the cases below go past it by
  // adding one byte to either.
  const std::string grant(4096, 'g'), offer(32768, 'o');
  EXPECT_TRUE(answer("livekit_direct", {{"agentId", AGENT}, {"grant", grant}, {"offer", offer}})
                  .starts_with("json "));
  auto seen = agent_requests("/livekit-direct");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, fmt::format(R"({{"grant":"{}","offer":"{}"}})", grant, offer));

  EXPECT_TRUE(
      answer("livekit_direct", {{"agentId", AGENT}, {"grant", ""}, {"offer", ""}}).starts_with("json "));
  EXPECT_EQ(agent_requests("/livekit-direct").back().body, R"({"grant":"","offer":""})");

  const std::string too_large = failed("direct offer too large");
  struct Case {
    std::string name;
    std::string grant;
    std::string offer;
  };
  // 1366 characters of three bytes are 4098 bytes, over the grant's 4096 although the character
  // count is far below it.
  const std::vector<Case> cases = {
      {"grant of 4097 bytes", grant + "g", offer},
      {"offer of 32769 bytes", grant, offer + "o"},
      {"grant of 1366 three-byte characters", repeat("\xE2\x82\xAC", 1366), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer("livekit_direct", {{"agentId", AGENT}, {"grant", c.grant}, {"offer", c.offer}}),
              too_large)
        << c.name;
    // An unknown agent gives the size failure, not the one for a missing connection, so the size
    // is checked before the lookup.
    EXPECT_EQ(answer("livekit_direct", {{"agentId", "ghost"}, {"grant", c.grant}, {"offer", c.offer}}),
              too_large)
        << c.name << ", not connected";
    // No sign-in has taken place here, so the size check also comes before the session check.
    EXPECT_EQ(answer("livekit_host_direct", {{"hostId", "h"}, {"grant", c.grant}, {"offer", c.offer}}),
              too_large)
        << c.name << ", signed out";
  }
  // The two are the accepted calls from the start of the test; no oversized one reached the agent.
  EXPECT_EQ(agent_requests("/livekit-direct").size(), 2u);
  EXPECT_TRUE(coordinator_.requests().empty());
}

TEST_F(LiveMediaTest, ARelayThatDidNotHandTheRequestOnIsAskedOnceMore) {
  const std::string path = "/v1/cells/proxy/a/relayed/livekit-token";
  // The agent's base lies on the coordinator itself, which plays the relay here.
  connect(coordinator_.url("/v1/cells/proxy/a/relayed/"));
  // The two scripts are used in order: the first request gets the relay's refusal, the repeat gets
  // the token.
  coordinator_.script("POST", path, fakes::relay_not_forwarded());
  coordinator_.script("POST", path, Answer::json(200, {{"token", "relayed"}}));
  EXPECT_EQ(answer("livekit_token", token_args()), R"(json {"token":"relayed"})");
  // Exactly two requests: the repeat took place and was not followed by another.
  EXPECT_EQ(coordinator_.count("POST", path), 2u);
}

}  // namespace
