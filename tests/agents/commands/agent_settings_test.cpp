// The settings reader against the fake cell, and the profile and placement reads side by side.
#include "agents/agent_settings.h"

#include <future>

#include "account/session_store.h"
#include "agents/commands/fixture.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "fakes/fake_agent_access.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Sends requests over HTTP to a fake cell and a fake coordinator and checks how
// agent_settings_request turns the answers into JSON or a short word. The later tests hand a
// profile request and an optional cell context to read_connection_status, which returns the two
// results separately. Each test signs in first, because the stored session and token_ are what the
// coordinator requests and the session checks rely on. Answers scripted on a server are used up by
// requests, whereas routes and the settings in access_ stay in force.
class AgentSettings : public AgentsTest {
 protected:
  // The bearer is a fixed text and no session of the cell, which suffices where the answer is
  // scripted. The tests that need the cell's own answer take a token from add_session instead.
  http::RequestBuilder cell_get(std::string_view path) {
    auto request = coordinator::service_get(coordinator::shared_http_client(), cell_.url(path));
    request.bearer_auth("cell-token");
    return request;
  }
  http::RequestBuilder profile_request() {
    auto request = coordinator::service_get(coordinator::shared_http_client(), coordinator_.url("/me"));
    request.bearer_auth(token_);
    return request;
  }
  // The "json " prefix separates a JSON value from an error word, so a success holding null reads
  // "json null".
  std::string outcome(const agents::SettingsResult& r) { return r ? "json " + r->dump() : r.error().message; }

  fakes::FakeAgentAccess access_{cell_, coordinator_};
};

TEST_F(AgentSettings, AnswersBecomeJsonOrWords) {
  sign_in();
  struct Case {
    const char* what;
    Answer answer;
    std::string want;
  };
  // A 2xx answer is a success even when its body is empty or not JSON; the value is then null.
  // Error bodies are reduced to the word, so "bad" and "boom" do not appear in the results.
  std::vector<Case> cases = {
      {"400", Answer::json(400, {{"detail", "bad"}}), "invalid"},
      {"422", Answer::reply(422), "invalid"},
      {"403", Answer::json(403, {{"detail", {{"code", "forbidden"}}}}), "not_allowed"},
      {"404", Answer::reply(404, "gone"), "not_allowed"},
      {"409 display_name_taken", Answer::json(409, {{"detail", {{"code", "display_name_taken"}}}}),
       "name_taken"},
      {"409 amid invalid UTF-8", Answer::reply(409, "\xC3(\xFF display_name_taken"), "name_taken"},
      {"409 name_taken only", Answer::json(409, {{"detail", "name_taken"}}), "conflict"},
      {"409 empty", Answer::reply(409), "conflict"},
      {"429", Answer::reply(429), "unavailable"},
      {"500", Answer::json(500, {{"detail", "boom"}}), "unavailable"},
      {"502", Answer::reply(502), "unavailable"},
      {"2xx JSON", Answer::json(200, {{"ok", true}}), R"(json {"ok":true})"},
      {"2xx empty", Answer::reply(200), "json null"},
      {"2xx not JSON", Answer::reply(200, "<html>"), "json null"},
      {"204", Answer::reply(204), "json null"},
  };
  for (auto& c : cases) {
    cell_.script("GET", "/me/placement-options", c.answer);
    EXPECT_EQ(outcome(agents::agent_settings_request(cell_get("/me/placement-options"))), c.want) << c.what;
  }
  // None of the answers above, a 403 with another code included, may be reported as the end of the
  // session.
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());

  // A reset is "unavailable", its cause unreported (scripted twice: the client retries a kept-alive
  // connection once).
  cell_.script("GET", "/me/placement-options", Answer::reset(), 2);
  EXPECT_EQ(outcome(agents::agent_settings_request(cell_get("/me/placement-options"))), "unavailable");
  // Drops whatever is left of the two resets, in case the client made only one attempt.
  cell_.clear_scripts();
}

TEST_F(AgentSettings, A401LeavesTheSessionStored) {
  sign_in();
  cell_.script("GET", "/me/placement-options", Answer::reply(401));
  EXPECT_EQ(outcome(agents::agent_settings_request(cell_get("/me/placement-options"))), "session_expired");
  // The 401 is passed on as a word only: the session stored for the coordinator has to survive it,
  // and no event is sent.
  EXPECT_EQ(account::load_session(*vault_, coordinator_.base_url()), token_);
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
}

TEST_F(AgentSettings, AStepUpGivesItsTextAndCallsTheHookOnce) {
  sign_in();
  cell_.script("GET", "/me/placement-options",
               Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(outcome(agents::agent_settings_request(cell_get("/me/placement-options"))),
            coordinator::STEP_UP_TEXT);
  // The event may arrive after the call has returned, so the test waits for it. The pause that
  // follows gives a second, unwanted event time to show up before the count.
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake_app().events_named("coord://session-ended").size(), 1u);
}

TEST_F(AgentSettings, ConnectionStatusReadsBothAtOnce) {
  sign_in();
  access_.set_placement({{"pool_scheduler", true}});
  // The profile answers only once the placement read has arrived: run one after the other, the
  // two would wait for each other until the bound below.
  coordinator_.route("GET", "/me", [this](const fakes::Recorded&) {
    // If the reads ran one after the other, this wait would run out and the 504 would turn the
    // profile into "unavailable", so the test fails on a comparison and does not hang.
    if (!cell_.wait_for("GET", "/me/placement-options", 1, 5s)) return Answer::reply(504);
    return Answer::json(200, {{"role", "owner"}});
  });
  const std::string cell_token = cell_.add_session(7);
  // Runs on another thread so that the wait below can be bounded. Its 10 s exceed the 5 s of the
  // route, which lets a serial read finish and be reported.
  auto status = std::async(std::launch::async, [&] {
    return agents::read_connection_status(profile_request(),
                                          coordinator::ServiceContext{cell_.base_url(), cell_token});
  });
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  auto both = status.get();
  EXPECT_EQ(outcome(both.profile), R"(json {"role":"owner"})");
  EXPECT_EQ(outcome(both.placement), R"(json {"pool_scheduler":true})");
  auto placement = cell_.requests("GET", "/me/placement-options");
  ASSERT_EQ(placement.size(), 1u);
  // The placement read must carry the token from the context and not the coordinator's, which
  // belongs to the profile request.
  EXPECT_EQ(fakes::bearer_of(placement[0]), cell_token);
}

TEST_F(AgentSettings, OneFailingReadDoesNotStopTheOther) {
  sign_in();
  coordinator_.script("GET", "/me", Answer::reply(500));
  const std::string cell_token = cell_.add_session(7);
  auto both = agents::read_connection_status(profile_request(),
                                             coordinator::ServiceContext{cell_.base_url(), cell_token});
  EXPECT_EQ(outcome(both.profile), "unavailable");
  // The placement was not set in this test, so this is the fake's default value, read normally
  // despite the 500 on the other side.
  EXPECT_EQ(outcome(both.placement), R"(json {"pool_scheduler":false})");
}

TEST_F(AgentSettings, WithoutACellRouteOnlyTheProfileIsRead) {
  sign_in();
  // Without a context there is nowhere to send the placement read. It gives the same word as a
  // failed read, and the count of 0 below proves that nothing was sent.
  auto both = agents::read_connection_status(profile_request(), std::nullopt);
  EXPECT_TRUE(both.profile) << both.profile.error().message;
  EXPECT_EQ(outcome(both.placement), "unavailable");
  EXPECT_EQ(cell_.count("GET", "/me/placement-options"), 0u);
  EXPECT_EQ(coordinator_.count("GET", "/me"), 1u);

  // A base that does not parse ends in the placement result too and does not make the whole call
  // fail.
  auto bad_base =
      agents::read_connection_status(profile_request(), coordinator::ServiceContext{"not a url", "t"});
  EXPECT_EQ(outcome(bad_base.placement), "unavailable");
}

TEST_F(AgentSettings, FleetHostsOnTheFakeCoordinator) {
  sign_in();
  access_.set_hosts({{"hosts", Json::array({{{"slots_taken", {{"a", "ada"}}}, {"ownership", "user"}}})}});
  auto request =
      coordinator::service_get(coordinator::shared_http_client(), coordinator_.url("/fleet/hosts"));
  request.bearer_auth(token_);
  // Feeds the answer of the request into the reducer, which shows that the JSON of one fits the
  // other: slot "a" yields the name ada, and the missing owner_attribution stays empty.
  auto answer = agents::agent_settings_request(std::move(request));
  ASSERT_TRUE(answer) << answer.error().message;
  auto hosts = agents::read_hosts_list(*answer);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0], (agents::HostSummary{{"ada"}, "user", std::nullopt}));
}

}  // namespace
}  // namespace agents2_test
