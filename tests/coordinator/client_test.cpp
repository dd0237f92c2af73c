/*
 * Checks the version and platform headers that identify this client, and the HTTP client that
 * callers share. The header rules are tried first on plain values, then on requests recorded by a
 * fake server. The version is process-wide state, so these tests expect the one from the test
 * environment to stay in place.
 */
#include "coordinator/client.h"

#include <thread>

#include "coordinator/test_env.h"
#include "fakes/fake_server.h"

namespace {

using fakes::Answer;
using fakes::FakeServer;

TEST(ClientIdentity, HeadersOnlyForAUsableVersion) {
  struct Case {
    std::optional<std::string> version;
    bool sent;
  };
  // A tab passes, while newline, carriage return, DEL and 0x01 are refused. The 0x01 literal is
  // split because a hex escape would otherwise swallow the digit after it.
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"1.0\n2", false},
      {"1.0\r", false},
      {"1.0\x7f", false},
      {"\x01"
       "1",
       false},
      {"1.0\t2", true},
      {"1.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("(none)"));
    auto headers = coordinator::identity_headers_for(c.version);
    if (!c.sent) {
      EXPECT_TRUE(headers.empty());
      continue;
    }
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.get("x-vantor-client-version"), c.version);
    EXPECT_EQ(headers.get("x-vantor-client-platform"), "linux");
  }
}

TEST(ClientIdentity, FirstTrimmedVersionWins) {
  // A version is already set by now, so this later call must have no effect.
  coordinator::set_client_version("9.9.9");
  EXPECT_EQ(coordinator::client_version(), coordinator_test::CLIENT_VERSION);
  EXPECT_EQ(coordinator::client_identity_headers().get("x-vantor-client-version"),
            coordinator_test::CLIENT_VERSION);
}

TEST(ClientIdentity, ReachesTheServerOrIsLeftOutWhole) {
  FakeServer server;
  server.set_handler([](const auto&) { return Answer::reply(200); });
  ASSERT_TRUE(coordinator::shared_http_client().get(server.url("/shared")).send());

  http::ClientConfig bad;
  // The unusable version yields no headers at all, and the request itself still succeeds.
  bad.default_headers = coordinator::identity_headers_for("1.0\n2");
  auto client = http::Client::build(bad);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->get(server.url("/bad")).send());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("x-vantor-client-version"), coordinator_test::CLIENT_VERSION);
  EXPECT_EQ(seen[0].header("x-vantor-client-platform"), "linux");
  EXPECT_EQ(seen[1].count("x-vantor-client-version"), 0u);
  EXPECT_EQ(seen[1].count("x-vantor-client-platform"), 0u);
}

TEST(SharedHttpClient, EveryCallerGetsTheOneClient) {
  // The vector is sized before the threads start, so their references stay valid and no two
  // threads write the same slot.
  std::vector<http::Client> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = coordinator::shared_http_client(); });
  for (auto& t : threads) t.join();
  for (const auto& c : seen) EXPECT_TRUE(c.same_as(coordinator::shared_http_client()));
}

}  // namespace
