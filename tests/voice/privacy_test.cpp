/*
 * Drives the privacy policy check, its cache and the direct-route rule. The fixture sends the
 * check to a fake HTTP service, with a hand-moved clock behind the cache and a send hook that
 * notes the timeout before passing the request on. A test queues an answer, moves the clock, runs
 * the check, then reads the verdict and the number of requests that arrived. The pruning test
 * fills caches of its own, and the route test is a plain table.
 */
#include "voice/privacy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/client.h"
#include "coordinator/sender.h"
#include "fakes/fake_service.h"

namespace {

using fakes::Answer;
using fakes::Json;
using namespace std::chrono_literals;

class PrivacyCheck : public ::testing::Test {
 protected:
  PrivacyCheck() {
    env_.cache = &cache_;
    // The timeout is noted before short_timeout_ replaces it, so timeouts_ holds what the policy
    // check asked for even when a test shortens the real wait.
    env_.send = [this](http::RequestBuilder request, std::stop_token stop) {
      if (const http::Request* r = request.request()) timeouts_.push_back(r->timeout);
      if (short_timeout_) request.timeout(*short_timeout_);
      return coordinator::send_service_request(std::move(request), std::move(stop));
    };
    service_.route("GET", "/me/voice-conversation/policy", [](const fakes::Recorded&) {
      return Answer::json(200, {{"requires_direct", false}, {"require_customer", false}});
    });
  }

  base::Result<bool> check(const std::string& query = "") {
    return voice::check_privacy_policy(coordinator::shared_http_client(), url(query), "tok_1", {}, env_);
  }
  std::string url(const std::string& query = "") const {
    return voice::privacy_policy_url(service_.base_url(), query);
  }
  std::size_t hits() const { return service_.count("GET", "/me/voice-conversation/policy"); }
  void answer_next(Answer answer, std::size_t count = 1) {
    service_.script("GET", "/me/voice-conversation/policy", std::move(answer), count);
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  voice::PrivacyPolicyCache cache_{[this] { return now_; }};
  voice::PrivacyEnvironment env_;
  std::vector<std::optional<std::chrono::milliseconds>> timeouts_;
  std::optional<std::chrono::milliseconds> short_timeout_;
  fakes::FakeService service_;
};

TEST_F(PrivacyCheck, AnAnswerServesForThreeSeconds) {
  ASSERT_EQ(check(), false);
  EXPECT_EQ(hits(), 1u);
  auto request = service_.requests("GET", "/me/voice-conversation/policy").at(0);
  EXPECT_EQ(request.header("authorization"), "Bearer tok_1");
  EXPECT_EQ(timeouts_.at(0), std::chrono::milliseconds(8000));

  now_ += 2900ms;
  ASSERT_EQ(check(), false);
  EXPECT_EQ(hits(), 1u) << "reused at 2.9 s";
  // This brings the age to exactly 3000 ms. The limit is exclusive: an entry that old is already
  // stale.
  now_ += 100ms;
  ASSERT_EQ(check(), false);
  EXPECT_EQ(hits(), 2u) << "asked again at 3.0 s";

  // Each context is its own key.
  ASSERT_EQ(check("?room=r"), false);
  EXPECT_EQ(hits(), 3u);
}

TEST_F(PrivacyCheck, ADemandIsPinnedForTheProcess) {
  answer_next(Answer::json(200, {{"requires_direct", true}}));
  ASSERT_EQ(check(), true);
  now_ += 1h;
  ASSERT_EQ(check(), true);
  EXPECT_EQ(hits(), 1u) << "a pin never goes stale";

  // forget() leaves a pinned entry in place, and forgetting a URL that was not recorded adds
  // nothing.
  cache_.forget(url());
  EXPECT_TRUE(cache_.entry(url()));
  cache_.forget(url("?absent"));
  EXPECT_EQ(cache_.size(), 1u);

  // A later answer without the demand does not undo it.
  ASSERT_TRUE(cache_.entry(url())->pinned);
  // record() returns the verdict in force, not the one passed in, so a pinned key gives true for
  // false.
  EXPECT_TRUE(cache_.record(url(), false));
  EXPECT_TRUE(cache_.entry(url())->pinned);

  answer_next(Answer::json(200, {{"require_customer", true}}));
  EXPECT_EQ(check("?agent=a"), true);
}

TEST_F(PrivacyCheck, OnlyTheValueTrueIsADemand) {
  const Json answers[] = {
      {{"requires_direct", "true"}}, {{"require_customer", "true"}},
      {{"requires_direct", 1}},      Json::object(),
      Json::array({true}),           Json(true),
  };
  // The counter gives each answer its own room and so its own cache key. Otherwise the first
  // verdict would answer for the rest.
  int n = 0;
  for (const Json& answer : answers) {
    answer_next(Answer::json(200, answer));
    EXPECT_EQ(check("?room=" + std::to_string(++n)), false) << answer.dump();
  }
}

TEST_F(PrivacyCheck, FailuresLeaveTheCacheAsItWas) {
  ASSERT_EQ(check(), false);
  now_ += 5s;  // stale, so each check below asks
  struct Case {
    const char* label;
    Answer answer;
  };
  short_timeout_ = 300ms;  // stands in for the 8 s the request carries
  const Case cases[] = {
      {"500", Answer::json(500, {{"requires_direct", false}})},
      {"403", Answer::json(403, {{"detail", "no"}})},
      {"not JSON", Answer::reply(200, "<html>")},
      {"empty", Answer::reply(200, "")},
      {"time-out", Answer::hang()},
  };
  for (const auto& c : cases) {
    answer_next(c.answer);
    // A failed check must not renew checked_at, or the stale verdict would count as fresh for
    // another three seconds.
    const auto before = cache_.entry(url());
    // This tests the Result itself, not the verdict: a successful check that found no demand would
    // fail here.
    EXPECT_FALSE(check()) << c.label;
    const auto after = cache_.entry(url());
    ASSERT_TRUE(after) << c.label;
    EXPECT_EQ(after->checked_at, before->checked_at) << c.label;
  }
  EXPECT_EQ(timeouts_.back(), std::chrono::milliseconds(8000));
  service_.server().release_hangs();
}

TEST(PrivacyPolicyCache, PruningPastTheBoundKeepsPins) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  auto fill = [&](voice::PrivacyPolicyCache& cache) {
    for (int i = 0; i < 256; ++i) cache.record("k" + std::to_string(i), i % 10 == 0);  // 26 pins
  };
  {
    voice::PrivacyPolicyCache cache([&] { return now; });
    fill(cache);
    now += 3s;
    // The size is compared before the new entry goes in. Recording a finds 256 entries and prunes
    // nothing; recording b finds 257, drops the 230 stale unpinned ones, and 26 pins plus a plus b
    // make 28.
    cache.record("a", false);
    EXPECT_EQ(cache.size(), 257u) << "256 entries are not more than the bound";
    cache.record("b", false);
    EXPECT_EQ(cache.size(), 28u) << "the 26 pins, a and b";
    for (int i = 0; i < 256; i += 10) EXPECT_TRUE(cache.entry("k" + std::to_string(i))) << i;
  }
  {
    voice::PrivacyPolicyCache cache([&] { return now; });
    fill(cache);
    now += 2999ms;
    cache.record("a", false);
    cache.record("b", false);
    EXPECT_EQ(cache.size(), 258u) << "nothing is 3 s old yet";
    // The filled entries are now 3000 ms old, but a and b only 1 ms, so they outlive the pruning
    // that c sets off.
    now += 1ms;
    cache.record("c", false);
    EXPECT_EQ(cache.size(), 29u) << "the pins, a, b and c";

    // Pins alone above the bound are never removed.
    for (int i = 0; i < 300; ++i) cache.record("pin" + std::to_string(i), true);
    // Now a, b and c are stale as well. Of 329 entries 326 pins stay, and last makes 327.
    now += 10s;
    cache.record("last", false);
    EXPECT_EQ(cache.size(), 300u + 26u + 1u);
  }
}

TEST(DirectRouteAllowed, DirectHostOrEnterpriseOnly) {
  struct Case {
    bool direct;
    const char* profile;
    bool allowed;
  };
  // Both conditions must hold, and the profile is compared with case: "Host" is refused on a
  // direct route.
  const Case cases[] = {
      {true, "host", true},   {true, "enterprise", true},   {true, "managed", false},
      {false, "host", false}, {false, "enterprise", false}, {true, "Host", false},
  };
  for (const auto& c : cases) {
    coordinator::CellRouteSession route;
    route.route.direct = c.direct;
    route.route.deploymentProfile = c.profile;
    EXPECT_EQ(voice::direct_route_allowed(route), c.allowed) << c.direct << " " << c.profile;
  }
}

}  // namespace
