/*
 * Drives the service request sender against fake HTTP servers and checks when it sends a request a
 * second time, how long it waits before that, and when it calls the app-needs-update hook. The
 * sending tests queue the answers a server is to give, send through the shared client, then
 * compare what the caller got with what reached the server. RecordingEnv stands in for the random
 * bits and the sleep, so the tests that use it decide the pause and need not wait for it. The
 * installed hook and its call counter belong to the whole process, so tests compare counts before
 * and after a call.
 */
#include "coordinator/sender.h"

#include <thread>

#include "coordinator/client.h"
#include "coordinator/hooks.h"
#include "coordinator/request.h"
#include "coordinator/test_env.h"
#include "coordinator/urls.h"
#include "fakes/fake_server.h"

namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::FakeServer;
using http::ErrorKind;
using http::Method;

// A pause that only takes note of itself.
struct RecordingEnv {
  // Half of the 16-bit range, which relay_pause turns into 550 ms, the exact value the repeat test
  // expects.
  std::uint16_t bits = 32768;
  std::vector<std::chrono::nanoseconds> pauses;
  // Both lambdas hold this object's address, so it must outlive every send that uses the
  // environment and must not be moved meanwhile.
  coordinator::SendEnvironment env() {
    return {[this] { return bits; },
            [this](std::chrono::nanoseconds d, std::stop_token) {
              pauses.push_back(d);
              // True lets the sender go on to the repeat, as if the whole pause had passed.
              return true;
            }};
  }
};

// The one combination that permits a repeat: status 503 together with a header value of exactly
// "0". Other cases spell the header name in lower case, which HTTP treats as the same name.
const Answer RELAY_NOT_FORWARDED = Answer::reply(503, "", {{"X-Vantor-Relay-Forwarded", "0"}});

TEST(RelayPause, DrawnFrom300To800Milliseconds) {
  // The range includes both ends: 0 gives 300 ms, the middle gives 300 + 250 = 550 ms, and 800 ms
  // is already reached at 65470, below the largest input.
  const std::pair<std::uint16_t, int> cases[] = {
      {0, 300}, {1, 300}, {32768, 550}, {65470, 800}, {65535, 800},
  };
  for (auto [bits, ms] : cases) EXPECT_EQ(coordinator::relay_pause(bits).count(), ms) << bits;
}

TEST(SendServiceRequest, RepeatsOnlyARelayAnswerThatWasNotForwarded) {
  const Answer fresh = Answer::reply(200, "fresh");
  auto relay_503 = [](std::string value) {
    return Answer::reply(503, "", {{"x-vantor-relay-forwarded", value}});
  };
  struct Case {
    std::string name;
    std::string path;
    std::vector<Answer> answers;
    bool stream_body;
    std::size_t requests;  // that reach the fake
    int status;            // that the caller gets
  };
  // Each row differs from the first in one condition. The trailing "fresh" answer is bait: a wrong
  // repeat would fetch it and turn the expected error status into 200. In the redirect row the two
  // requests are the old and the new address, not a repeat, although the redirect's target also
  // lies under the relay path.
  const Case cases[] = {
      {"not forwarded", "/v1/cells/proxy/rooms", {RELAY_NOT_FORWARDED, fresh}, false, 2, 200},
      {"header absent", "/v1/cells/proxy/rooms", {Answer::reply(503), fresh}, false, 1, 503},
      {"forwarded", "/v1/cells/proxy/rooms", {relay_503("1"), fresh}, false, 1, 503},
      {"two zeros", "/v1/cells/proxy/rooms", {relay_503("00"), fresh}, false, 1, 503},
      {"502",
       "/v1/cells/proxy/rooms",
       {Answer::reply(502, "", {{"x-vantor-relay-forwarded", "0"}}), fresh},
       false,
       1,
       502},
      {"504",
       "/v1/cells/proxy/rooms",
       {Answer::reply(504, "", {{"x-vantor-relay-forwarded", "0"}}), fresh},
       false,
       1,
       504},
      {"bare prefix", "/v1/cells/proxy", {RELAY_NOT_FORWARDED, fresh}, false, 1, 503},
      {"outside the relay", "/v1/cells/discovery", {RELAY_NOT_FORWARDED, fresh}, false, 1, 503},
      {"through a redirect",
       "/v1/cells/proxy/old",
       {Answer::reply(307, "", {{"Location", "/v1/cells/proxy/new"}}), RELAY_NOT_FORWARDED, fresh},
       false,
       2,
       503},
      {"stream body", "/v1/cells/proxy/upload", {RELAY_NOT_FORWARDED, fresh}, true, 1, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that a "fresh" answer left in the queue cannot reach the next
    // one.
    FakeServer server;
    for (const auto& a : c.answers) server.push(a);
    RecordingEnv env;
    auto builder =
        coordinator::service_request_str(coordinator::shared_http_client(), Method::Post, server.url(c.path));
    builder.bearer_auth("tok").header("x-trace", "t1");
    if (c.stream_body) {
      // Shared by all copies of the reader, so the body can be produced only once: one byte, then
      // 0 for the end. A second send would have nothing left to read, which is why such a request
      // must not be repeated.
      auto done = std::make_shared<bool>(false);
      builder.stream([done](std::span<char> out) -> http::Result<std::size_t> {
        if (*done) return 0;
        *done = true;
        out[0] = 'z';
        return 1;
      });
    } else {
      builder.body("payload");
    }
    auto response = coordinator::send_service_request(std::move(builder), {}, env.env());
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), c.status);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    // Only the row that receives the "fresh" answer ends with 200, so the status also tells
    // whether a pause is due.
    bool repeated = c.status == 200;
    ASSERT_EQ(env.pauses.size(), repeated ? 1u : 0u);
    if (!repeated) continue;
    EXPECT_EQ(env.pauses[0], 550ms);
    EXPECT_EQ(response->read_all().value_or(""), "fresh");
    // The repeat must carry the same method, target, body and headers as the first request, so
    // both recorded requests are held to the same values.
    for (const auto& r : seen) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, c.path);
      EXPECT_EQ(r.body, "payload");
      EXPECT_EQ(r.header("authorization"), "Bearer tok");
      EXPECT_EQ(r.header("x-trace"), "t1");
    }
  }
}

TEST(SendServiceRequest, RepeatsAtMostOnce) {
  FakeServer server;
  // Three refusals are queued so that a second repeat would also find an answer and show up as a
  // third request.
  for (int i = 0; i < 3; ++i) server.push(RELAY_NOT_FORWARDED);
  RecordingEnv env;
  auto response = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), server.url("/v1/cells/proxy/x")), {},
      env.env());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 503);
  // The caller gets the second refusal as it came, header included, and not an error made by the
  // sender.
  EXPECT_EQ(response->headers().get("x-vantor-relay-forwarded"), "0");
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(env.pauses.size(), 1u);
}

TEST(SendServiceRequest, RealPauseKeepsTheRepeatAtLeast300msApart) {
  FakeServer server;
  server.push(RELAY_NOT_FORWARDED);
  server.push(Answer::reply(200));
  // No environment is passed here, so the default random source and real sleep are used.
  auto response = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), server.url("/v1/cells/proxy/x")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].at - seen[0].at, 300ms);
  // The upper bound is far above the 800 ms maximum, to leave room for a slow machine.
  EXPECT_LT(seen[1].at - seen[0].at, 10s);
}

TEST(SendServiceRequest, StopCutsThePauseShort) {
  FakeServer server;
  server.push(RELAY_NOT_FORWARDED);
  server.push(Answer::reply(200));
  std::stop_source stop;
  coordinator::SendEnvironment env{[] { return std::uint16_t{65535}; },
                                   [&](std::chrono::nanoseconds d, std::stop_token token) {
                                     // Stopping from inside the pause, before the sleep begins,
                                     // makes the moment certain: the first answer has arrived and
                                     // the repeat has not gone out. The sleep then gets a token
                                     // that is already stopped.
                                     stop.request_stop();
                                     return rt::sleep_for(d, token);
                                   }};
  auto response = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), server.url("/v1/cells/proxy/x")),
      stop.get_token(), env);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(SendServiceRequest, FailuresWithoutAResponseAreNeverRepeated) {
  FakeServer server;
  server.push(Answer::reset());
  server.push(Answer::hang());
  server.set_handler([](const auto&) { return RELAY_NOT_FORWARDED; });
  RecordingEnv env;
  // The path lies under the relay prefix, so it cannot be the reason why nothing is repeated.
  const auto url = server.url("/v1/cells/proxy/x");

  auto reset = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), url), {}, env.env());
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, ErrorKind::Transport);

  auto timed_out = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), url).timeout(200ms), {}, env.env());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);
  server.release_hangs();

  // The line break in the header value makes the request invalid, so it fails while being built
  // and is never sent.
  auto refused = coordinator::send_service_request(
      coordinator::service_get(coordinator::shared_http_client(), url).header("x-bad", "a\r\nb"), {},
      env.env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Builder);

  // One request met the reset and one the hang; the invalid one never arrived.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_TRUE(env.pauses.empty());
}

TEST(SendServiceRequest, AppNeedsUpdateHookForServiceHostsByTheFinalUrl) {
  FakeServer service, stranger;
  account::register_service_host(service.base_url());
  // The hook needs this exact lower-case code and status 409 together, as the rows with capitals
  // and with status 400 show.
  const fakes::Fields needs_update = {{"x-a2a-error-code", "app_needs_update"}};
  struct Case {
    std::string name;
    FakeServer* target;
    std::vector<Answer> answers;
    int calls;
    int status;
  };
  const Case cases[] = {
      {"service host", &service, {Answer::reply(409, "old", needs_update)}, 1, 409},
      {"unregistered origin", &stranger, {Answer::reply(409, "old", needs_update)}, 0, 409},
      {"capital letters",
       &service,
       {Answer::reply(409, "", {{"x-a2a-error-code", "APP_NEEDS_UPDATE"}})},
       0,
       409},
      {"another code", &service, {Answer::reply(409, "", {{"x-a2a-error-code", "conflict"}})}, 0, 409},
      {"a 400", &service, {Answer::reply(400, "", needs_update)}, 0, 400},
      {"after the relay repeat",
       &service,
       {RELAY_NOT_FORWARDED, Answer::reply(409, "", needs_update)},
       1,
       409},
      {"redirected to the service",
       &stranger,
       {Answer::reply(302, "", {{"Location", service.url("/v1/cells/proxy/x")}})},
       1,
       409},
      {"redirected away",
       &service,
       {Answer::reply(302, "", {{"Location", stranger.url("/elsewhere")}})},
       0,
       409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& a : c.answers) c.target->push(a);
    // After a redirect the final answer comes from the other server, so it has to be queued there.
    // Both servers serve all rows, and each row uses up exactly what it queued.
    if (c.name == "redirected to the service") service.push(Answer::reply(409, "", needs_update));
    if (c.name == "redirected away") stranger.push(Answer::reply(409, "", needs_update));
    RecordingEnv env;
    int before = coordinator_test::app_update_calls();
    auto response = coordinator::send_service_request(
        coordinator::service_get(coordinator::shared_http_client(), c.target->url("/v1/cells/proxy/x")), {},
        env.env());
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(coordinator_test::app_update_calls() - before, c.calls);
  }
}

TEST(ServiceHooks, SecondInstallIsIgnored) {
  EXPECT_FALSE(
      coordinator::service_hooks().app_needs_update.install([] { FAIL() << "the second hook ran"; }));
  int before = coordinator_test::app_update_calls();
  EXPECT_TRUE(coordinator::service_hooks().app_needs_update.call());
  EXPECT_EQ(coordinator_test::app_update_calls() - before, 1);

  // A slot of its own, still empty: calling it reports false instead of failing.
  coordinator::HookSlot<void(const std::string&)> slot;
  EXPECT_FALSE(slot.call(std::string("t")));
  auto handle = std::make_shared<int>(0);
  std::vector<std::thread> racers;
  std::atomic<int> won{0};
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([&, i] {
      // Every racer offers a callable with its own copy of the handle, and only one installation
      // may succeed.
      if (slot.install([handle, i](const std::string&) { *handle = i + 1; })) ++won;
    });
  }
  for (auto& t : racers) t.join();
  EXPECT_EQ(won, 1);
  // One reference is the local handle and the other belongs to the winning callable.
  EXPECT_EQ(handle.use_count(), 2) << "the losers' copies are released";
  EXPECT_TRUE(slot.call(std::string("t")));
  // The winner writes its index plus one, 1 to 8, so any winner leaves a value other than 0.
  EXPECT_NE(*handle, 0);
}

}  // namespace
