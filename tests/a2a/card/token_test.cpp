// The token a connection hands out: bearer and none as they are, client-credentials tokens from
// the fake agent's token endpoint behind one lock per agent, with expiry, rejection and limits.
#include <latch>
#include <thread>

#include "a2a/auth.h"
#include "a2a/connection.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using a2a::RejectedToken;
using a2a::TokenResponse;
using card_test::ManualClock;
using fakes::Answer;
using fakes::FakeAgent;
using fakes::Json;

std::string token_of(const a2a::Result<std::optional<std::string>>& r) {
  EXPECT_TRUE(r) << r.error().message;
  return r && *r ? **r : "<none>";
}

// The three rounds pass no rejection, a rejection of the very token in use, and a rejection
// without a token. A fixed bearer token has nothing to be renewed from, so even a rejected one is
// returned again.
TEST(AgentToken, NoneAndBearerAreHandedOutAsTheyAreWhateverWasRejected) {
  auto none = card_test::connect("https://a.example/a/x/", {a2a::AgentAuth::None{}});
  auto bearer = card_test::connect("https://a.example/a/x/", card_test::bearer("cell-token"));
  for (std::optional<RejectedToken> rejected :
       {std::optional<RejectedToken>(), std::optional<RejectedToken>(RejectedToken{"cell-token"}),
        std::optional<RejectedToken>(RejectedToken{})}) {
    auto n = a2a::get_agent_token(*none, rejected);
    ASSERT_TRUE(n);
    EXPECT_FALSE(*n);
    EXPECT_EQ(token_of(a2a::get_agent_token(*bearer, rejected)), "cell-token");
  }
}

TEST(AgentToken, TheTokenRequestIsAFormWithTheCredentialsInTheBodyOnly) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");

  auto sent = card_test::requests_to(agent.server(), "POST", "/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  // The secret "s3cr&t value" shows the form encoding: "&" becomes %26, since it would otherwise
  // end the field, and the blank becomes "+". The scope "read write" is encoded the same way.
  EXPECT_EQ(sent[0].body,
            "grant_type=client_credentials&client_id=client-1&client_secret=s3cr%26t+value&scope=read+write");
  EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
  // The credentials must not be sent a second time as an Authorization header.
  EXPECT_EQ(sent[0].count("authorization"), 0u);
  EXPECT_EQ(sent[0].header("user-agent"), "ombrel-client/0.1.0");
  EXPECT_EQ(sent[0].header("x-vantor-client-version"), card_test::CLIENT_VERSION);

  // Without scopes the field is left out entirely instead of being sent empty.
  EXPECT_EQ(a2a::client_credentials_form("id", "pw", std::nullopt),
            "grant_type=client_credentials&client_id=id&client_secret=pw");
}

// The latch releases both threads together, and the delay of 300 ms keeps the first request open
// while the second caller arrives. That one waits for the lock and then finds the token in the
// cache, hence one request and two equal tokens.
TEST(AgentToken, TwoCallersWithAnEmptyCacheShareOneRequest) {
  FakeAgent agent;
  agent.set_token_delay(300ms);
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  std::latch start(2);
  std::string tokens[2];
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it. Each thread writes its own slot,
    // and the slots are read only after both joins.
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      tokens[i] = token_of(a2a::agent_bearer_token(*connection));
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(agent.token_requests(), 1u);
  EXPECT_EQ(tokens[0], "fake-token-1");
  EXPECT_EQ(tokens[1], "fake-token-1");
}

// A token counts as expired 60 seconds before its stated end. With 3600 the cache holds for less
// than 3540 seconds: at 3539 the first token is still returned, one second later a new one is
// fetched. With 61 a single second is left, and with 60 or less the next call already fetches.
TEST(AgentToken, ExpiryKeepsAMarginOfAMinute) {
  struct Case {
    std::optional<std::int64_t> expires_in;
    // Negative means that the token cannot be reused even at the moment it was obtained.
    std::chrono::seconds still_cached;  // later than this the next call fetches
  };
  const Case cases[] = {{3600, 3539s}, {61, 0s}, {60, -1s}, {30, -1s}, {0, -1s}};
  for (const auto& c : cases) {
    // A fresh agent per case starts the token numbers at 1 again.
    FakeAgent agent;
    agent.set_token_expires_in(c.expires_in);
    // Declared before the connection because clock.fn() captures its address; the clock has to
    // outlive the connection that calls it.
    ManualClock clock;
    auto connection =
        card_test::connect(agent.endpoint(), card_test::client_credentials(agent), {.now = clock.fn()});
    EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
    if (c.still_cached >= 0s) {
      clock.advance(c.still_cached);
      EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1") << *c.expires_in;
      clock.advance(1s);
    }
    EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-2") << *c.expires_in;
    EXPECT_EQ(agent.token_requests(), 2u);
  }
}

TEST(AgentToken, WithoutExpiresInATokenLastsUntilRejected) {
  FakeAgent agent;
  agent.set_token_expires_in(std::nullopt);
  ManualClock clock;
  auto connection =
      card_test::connect(agent.endpoint(), card_test::client_credentials(agent), {.now = clock.fn()});
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
  // Ten years pass without a new request; only the rejection below leads to one.
  clock.advance(24h * 3650);
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
  EXPECT_EQ(token_of(a2a::get_agent_token(*connection, RejectedToken{"fake-token-1"})), "fake-token-2");
  EXPECT_EQ(agent.token_requests(), 2u);
}

// The rejected token is compared with the cached one. The first report of "fake-token-1" matches
// and fetches the second token; the repeated report no longer matches and simply gets what is
// cached. So several callers refused with the same old token cause one renewal, not one each.
TEST(AgentToken, ARejectionRenewsOnlyTheTokenTheCacheStillHolds) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
  EXPECT_EQ(token_of(a2a::get_agent_token(*connection, RejectedToken{"fake-token-1"})), "fake-token-2");
  // Another caller already renewed what this one saw rejected.
  EXPECT_EQ(token_of(a2a::get_agent_token(*connection, RejectedToken{"fake-token-1"})), "fake-token-2");
  // A request that carried no token says nothing about the cached one.
  EXPECT_EQ(token_of(a2a::get_agent_token(*connection, RejectedToken{})), "fake-token-2");
  // Four calls, two requests: the first fetch and one renewal.
  EXPECT_EQ(agent.token_requests(), 2u);
}

TEST(AgentToken, AnEndpointRefusalNamesUrlStatusAndBodyAndStoresNothing) {
  FakeAgent agent;
  agent.script_token(Answer::json(400, {{"error", "invalid_client"}}));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  auto refused = a2a::agent_bearer_token(*connection);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "token endpoint " + agent.token_url() +
                                         R"( returned 400 Bad Request: {"error":"invalid_client"})");
  // The refusal was not cached, so this call asks again. The fake counts the refused request too,
  // which is why the number is already 2.
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-2");
}

// The scripted answers are used in order: first an expiry given as text, then a body that is not
// JSON. The first one holds a usable access_token, which must neither be accepted nor quoted in
// the error.
TEST(AgentToken, ABadAnswerOrNoConnectionHasItsText) {
  FakeAgent agent;
  agent.script_token(Answer::json(200, {{"access_token", "leaked-secret"}, {"expires_in", "3600"}}));
  agent.script_token(Answer::reply(200, "<html>"));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  for (int i = 0; i < 2; ++i) {
    auto bad = a2a::agent_bearer_token(*connection);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message, testing::StartsWith("parse token response: "));
    EXPECT_THAT(bad.error().message, testing::Not(testing::HasSubstr("leaked-secret")));
  }

  a2a::AgentAuth closed = card_test::client_credentials(agent);
  // Only the token address is changed; the card still points to the running agent, so the failure
  // can come only from the token request.
  std::get<a2a::AgentAuth::OAuth2ClientCredentials>(closed.value).token_url = "http://127.0.0.1:9/token";
  auto unreachable = a2a::agent_bearer_token(*card_test::connect(agent.endpoint(), closed));
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error().message,
              testing::StartsWith("token request to http://127.0.0.1:9/token: error sending"));
  // Checks the start of the secret because form encoding would alter it from the "&" on, and a
  // search for the whole value could miss a leak.
  EXPECT_THAT(unreachable.error().message, testing::Not(testing::HasSubstr("s3cr")));
}

// The answer takes 1500 ms against a limit of 300 ms. A timeout ends only the caller that met it:
// the one waiting behind does not inherit the error but sends its own request once the lock is
// free.
TEST(AgentToken, ASlowEndpointTimesOutAndTheNextInLineTriesItself) {
  FakeAgent agent;
  Answer slow = Answer::json(200, {{"access_token", "late"}});
  slow.delay = 1500ms;
  agent.script_token(slow);
  auto connection =
      card_test::connect(agent.endpoint(), card_test::client_credentials(agent), {.token_timeout = 300ms});

  std::optional<a2a::Result<std::optional<std::string>>> first;
  std::thread caller([&] { first = a2a::agent_bearer_token(*connection); });
  // Once the server has seen the request, the thread is known to hold the lock; without this wait
  // the main thread could get there first.
  ASSERT_TRUE(agent.server().wait_for_requests(1, 5s));
  // The first request is under way and holds the lock; this caller waits, then asks itself.
  auto second = a2a::agent_bearer_token(*connection);
  // The join has to come before first is read, as the other thread writes it.
  caller.join();

  ASSERT_TRUE(first);
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error().message, "token request to " + agent.token_url() + ": timed out");
  EXPECT_EQ(token_of(second), "fake-token-2");
  EXPECT_EQ(agent.token_requests(), 2u);
}

// The holder keeps the lock for about 500 ms and the stop comes after 50 ms, so the waiting caller
// leaves with a failure and without a request. The holder is not disturbed: its token is cached
// and serves the last call, and the count stays at one.
TEST(AgentToken, AStopWhileWaitingForTheLockGivesUpThePlaceInLine) {
  FakeAgent agent;
  agent.set_token_delay(500ms);
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  std::thread holder([&] { EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1"); });
  ASSERT_TRUE(agent.server().wait_for_requests(1, 5s));
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto abandoned = a2a::agent_bearer_token(*connection, stop.get_token());
  stopper.join();
  holder.join();
  EXPECT_FALSE(abandoned);
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
  EXPECT_EQ(agent.token_requests(), 1u);
}

TEST(AgentToken, TheSecretFollowsNoRedirectToAnotherOrigin) {
  FakeAgent agent;
  FakeAgent elsewhere;
  // Both statuses tell a client to repeat the same method and body, so following them would post
  // the secret to the other origin. The redirect itself is returned as a refusal instead.
  for (int status : {307, 308}) {
    agent.script_route("POST", "/oauth/token",
                       Answer::reply(status, "", {{"Location", elsewhere.token_url()}}));
    auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
    auto moved = a2a::agent_bearer_token(*connection);
    ASSERT_FALSE(moved);
    EXPECT_THAT(moved.error().message, testing::StartsWith("token endpoint " + agent.token_url() +
                                                           " returned " + std::to_string(status)));
  }
  EXPECT_EQ(elsewhere.server().request_count(), 0u);

  // Within the endpoint's own origin the form goes on.
  agent.script_route("POST", "/oauth/token", Answer::reply(307, "", {{"Location", "/oauth/token?again=1"}}));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  // The redirects scripted on the route do not advance the token numbers, so the first real answer
  // is still number 1.
  EXPECT_EQ(token_of(a2a::agent_bearer_token(*connection)), "fake-token-1");
  auto sent = card_test::requests_to(agent.server(), "POST", "/oauth/token");
  // Two redirected posts from the loop, then the third and its repeat on the same origin. The
  // repeat is found although its target has a query, because requests_to compares the path alone.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].target, "/oauth/token?again=1");
  EXPECT_EQ(sent[3].body, sent[2].body);
}

// Strict in the same way as the card: known members may not repeat, unknown ones may, and the
// array form takes one or two entries. The expiry must be an unsigned whole number up to the
// 64-bit maximum; null means absent, while -1, 1.5 and "60" refuse the whole answer.
TEST(TokenResponseRead, TakesTheTokenAndAnUnsignedExpiry) {
  struct Case {
    std::string_view text;
    std::optional<TokenResponse> expected;
  };
  const Case cases[] = {
      {R"({"access_token":"a","expires_in":5,"token_type":"Bearer"})", TokenResponse{"a", 5}},
      {R"({"access_token":"a","expires_in":null})", TokenResponse{"a", std::nullopt}},
      {R"({"access_token":"a","expires_in":18446744073709551615})",
       TokenResponse{"a", 18446744073709551615u}},
      {R"({"x":1,"x":2,"access_token":"a"})", TokenResponse{"a", std::nullopt}},
      {R"(["a"])", TokenResponse{"a", std::nullopt}},
      {R"(["a",7])", TokenResponse{"a", 7}},
      {R"(["a",7,1])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"expires_in":5})", std::nullopt},
      {R"({"access_token":"a","access_token":"b"})", std::nullopt},
      {R"({"access_token":"a","expires_in":1,"expires_in":2})", std::nullopt},
      {R"({"access_token":null})", std::nullopt},
      {R"({"access_token":"a","expires_in":-1})", std::nullopt},
      {R"({"access_token":"a","expires_in":1.5})", std::nullopt},
      {R"({"access_token":"a","expires_in":"60"})", std::nullopt},
      {R"({"access_token":"a"} {})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = a2a::read_token_response(c.text);
    // A case without an expected value is a text that has to be refused.
    if (!c.expected) {
      EXPECT_FALSE(read) << c.text;
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->access_token, c.expected->access_token) << c.text;
    EXPECT_EQ(read->expires_in, c.expected->expires_in) << c.text;
  }
}

// The margin is taken off first: 3600 gives now + 3540 s. With 59 the difference stops at zero
// rather than wrapping around, so the token expires at once. No expiry at all, or an end the clock
// cannot represent, gives nullopt, which means that the token is kept until it is rejected.
TEST(TokenExpiry, AnExpiryBeyondTheClockNeverEnds) {
  const auto now = a2a::MonotonicClock::time_point(std::chrono::hours(1));
  EXPECT_EQ(a2a::token_expiry(now, 3600), now + 3540s);
  EXPECT_EQ(a2a::token_expiry(now, 59), now);
  EXPECT_EQ(a2a::token_expiry(now, std::nullopt), std::nullopt);
  EXPECT_EQ(a2a::token_expiry(now, UINT64_MAX), std::nullopt);
  // Here the lifetime is ordinary but the clock is one second from its maximum, so it is the sum
  // that would overflow.
  EXPECT_EQ(a2a::token_expiry(a2a::MonotonicClock::time_point::max() - 1s, 3600), std::nullopt);
}

}  // namespace
