// Grant requests, the consent wait and revocation against the fake Host and the fake coordinator.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "grants_fixture.h"

namespace {

using namespace std::chrono_literals;
using attach::await_window_grant;
using attach::host_request_async;
using attach::request_window_grant;
using attach::revoke_window_grant;
using fakes::HostAnswer;
using fakes::PendingStep;
using grants_test::GrantsTest;
using Json = nlohmann::json;
using grants_test::describe;
using grants_test::err;
using grants_test::ok;

constexpr std::string_view GRANT_PATH = "/desktop/window-grants";

// Bad JSON gives a discarded value instead of an exception, so a comparison with it simply fails.
Json body_of(const fakes::HostRecorded& r) { return Json::parse(r.body, nullptr, false); }

// ------------------------------------------------------------------ Host answers

TEST_F(GrantsTest, TheHostsFirstAnswerIsMappedAndADecisionEndsAtOnce) {
  sign_in();
  // A success without "pending" is handed over whole.
  const Json grant = {{"grant", {{"window_id", 5}, {"token", "t"}}}};
  struct Case {
    std::string name;
    HostAnswer answer;
    std::string result;
  };
  // Only a "pending" that is a string starts a wait; a number, null or an object is passed on like
  // any other member. With a 2xx status even an "error" member is just data. With an error status
  // its text becomes the error if it is a string, the empty one included, and anything else
  // becomes "host_unavailable".
  const std::vector<Case> cases = {
      {"no pending", HostAnswer::json(200, grant), ok(grant)},
      {"numeric pending", HostAnswer::json(200, {{"pending", 7}}), ok({{"pending", 7}})},
      {"null pending", HostAnswer::json(200, {{"pending", nullptr}}), ok({{"pending", nullptr}})},
      {"object pending", HostAnswer::json(200, {{"pending", {{"id", "wq_1"}}}}),
       ok({{"pending", {{"id", "wq_1"}}}})},
      {"empty 2xx body", HostAnswer::empty(200), ok(nullptr)},
      {"2xx body that is no JSON", HostAnswer::raw("HTTP/1.1 201 Created\r\n\r\nfine"), ok(nullptr)},
      {"2xx holding an error", HostAnswer::json(200, {{"error", "x"}}), ok({{"error", "x"}})},
      {"403 consent_busy", HostAnswer::json(403, {{"error", "consent_busy"}}), err("consent_busy")},
      {"500 numeric error", HostAnswer::json(500, {{"error", 5}}), err("host_unavailable")},
      {"500 array body", HostAnswer::json(500, Json::array({"error"})), err("host_unavailable")},
      {"500 empty body", HostAnswer::empty(500), err("host_unavailable")},
      {"404 empty error", HostAnswer::json(404, {{"error", ""}}), err("")},
      {"unreadable answer", HostAnswer::raw("nonsense"), err("invalid Host response")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    host().push(cases[i].answer);
    auto result = request_window_grant(5, std::nullopt, std::nullopt, false, env_);
    EXPECT_EQ(describe(result), cases[i].result) << cases[i].name;
    // One POST for each case, so the total grows by one each time; a poll would make it more.
    EXPECT_EQ(host_requests().size(), i + 1) << cases[i].name << ": no pending-state request";
  }
  EXPECT_TRUE(pauses().empty());
}

TEST_F(GrantsTest, PipeFailuresKeepTheirTexts) {
  // The hanging answer would otherwise hold the test for the normal limit.
  env_.host_timeout = 200ms;
  host().push(HostAnswer::hang());
  EXPECT_EQ(describe(host_request_async("GET", "/desktop/front-window", std::nullopt, env_)),
            err("the Host didn't answer"));
  host().release_hangs();

  // A copy, so that env_ still points at the running Host.
  auto nowhere = env_;
  nowhere.host = platform::HostSocket{host_dir_.path() / "nobody.sock", {}};
  EXPECT_EQ(describe(host_request_async("GET", "/desktop/front-window", std::nullopt, nowhere)),
            err("no Host here"));
}

// ------------------------------------------------------------------ revocation

TEST_F(GrantsTest, RevocationSendsOnlyWellFormedTokens) {
  const std::string token = host().add_grant(9, "agent.one");
  std::string upper = token;
  upper.back() = 'A';
  // A capital letter, one character too few, one too many, and a text of another form altogether:
  // the token goes into the request path, so its form is checked in full first.
  for (const std::string& bad : {upper, token.substr(0, 67), token + "0", std::string("../x")}) {
    EXPECT_EQ(describe(revoke_window_grant(bad, env_)), err("not a window grant")) << bad;
  }
  EXPECT_TRUE(host_requests().empty());

  // The pushed 204 answers the first call, and an empty success becomes null. The second call gets
  // the fake's own answer, after which no grant is left.
  host().push(HostAnswer::empty(204));
  EXPECT_EQ(describe(revoke_window_grant(token, env_)), ok(nullptr));
  EXPECT_EQ(describe(revoke_window_grant(token, env_)), ok({{"revoked", true}}));
  ASSERT_EQ(host_requests().size(), 2u);
  EXPECT_EQ(host_requests()[1].method, "DELETE");
  EXPECT_EQ(host_requests()[1].path, fmt::format("{}/{}", GRANT_PATH, token));
  EXPECT_TRUE(host().grants().empty());
}

// ------------------------------------------------------------------ the consent wait

TEST_F(GrantsTest, PendingIdsAreCheckedBeforeAnyPoll) {
  sign_in();
  // An id is "wq_" in lower case followed by ASCII letters, digits or underscores, at most 40
  // bytes in all: 3 + 37 passes, 3 + 38 doesn't. Nothing at all after the prefix is accepted too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"wq_", true},
      {"wq_" + std::string(37, 'a'), true},  // 40 bytes
      {"wq_" + std::string(38, 'a'), false},
      {"wq_a-b", false},
      {"wq_\xC3\xA9", false},
      {"wq", false},
      {"WQ_abc", false},
      {"wq_Az09_", true},
  };
  for (const auto& [id, valid] : cases) {
    // The consent is allowed at the first poll, so a valid id needs only one.
    host().set_consent(id, {{Json("allowed")}});
    const std::size_t before = host_requests().size();
    auto result = request_window_grant(5, std::nullopt, std::nullopt, false, env_);
    if (valid) {
      ASSERT_TRUE(result.has_value()) << id << ": " << describe(result);
      EXPECT_EQ((*result)["status"], "allowed") << id;
      EXPECT_EQ(host_requests().back().path, "/desktop/window-grants/pending/" + id);
    } else {
      EXPECT_EQ(describe(result), err("invalid_grant")) << id;
      // A bad id must not reach the path of a poll.
      EXPECT_EQ(host_requests().size(), before + 1) << id << ": the POST only";
    }
  }
}

TEST_F(GrantsTest, StatusesAreComparedByteForByte) {
  sign_in();
  struct Case {
    std::vector<PendingStep> steps;
    std::string result;  // empty: success
  };
  // Only the exact text "allowed" succeeds and only "asking" goes on. Any other text, the empty
  // one included, becomes the error as it stands, while a number, null or a missing status becomes
  // "denied".
  const std::vector<Case> cases = {
      {{{Json("Allowed")}}, err("Allowed")},
      {{{Json(" allowed")}}, err(" allowed")},
      {{{Json("")}}, err("")},
      {{{Json("denied_by_user")}}, err("denied_by_user")},
      {{{Json(7)}}, err("denied")},
      {{{Json(nullptr)}}, err("denied")},
      {{{std::nullopt}}, err("denied")},
      {{{Json("asking")}, {Json("asking")}, {Json("allowed")}}, ""},
  };
  for (const auto& c : cases) {
    // Sets the script anew for each case, so the same id can be used throughout.
    host().set_consent("wq_1", c.steps);
    auto result = request_window_grant(5, std::nullopt, std::nullopt, false, env_);
    if (c.result.empty()) {
      ASSERT_TRUE(result.has_value()) << describe(result);
      // The last answer carries the grant itself; no further request is made for it.
      EXPECT_TRUE((*result)["grant"]["token"].is_string());
    } else {
      EXPECT_EQ(describe(result), c.result);
    }
  }
}

TEST_F(GrantsTest, APollErrorEndsTheWait) {
  sign_in();
  host().set_consent("wq_1", {{Json("asking")}});
  // The Host copies its handler for each request, so the count lives outside it.
  auto polls = std::make_shared<std::atomic<int>>(0);
  host().set_handler([polls](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
    // The method is tested first, so the POST isn't counted. The first poll falls through to the
    // fake's own "asking", the second gets the 410.
    if (r.method == "GET" && ++*polls == 2) return HostAnswer::json(410, {{"error", "request_gone"}});
    return std::nullopt;
  });
  EXPECT_EQ(describe(request_window_grant(5, std::nullopt, std::nullopt, false, env_)), err("request_gone"));
  // The POST and two polls: an error isn't tried again.
  EXPECT_EQ(host_requests().size(), 3u);
}

TEST_F(GrantsTest, TheFirstPollWaitsOneIntervalAndTheLimitEndsTheWait) {
  sign_in();
  host().set_consent("wq_1");  // asking for ever
  std::vector<std::chrono::nanoseconds> sent;
  std::mutex mu;
  // Runs on the fake Host's side while the request is waiting, hence the mutex. The empty return
  // leaves the answer to the fake.
  host().set_handler([&](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
    std::lock_guard lock(mu);
    if (r.method == "GET") sent.push_back(clock_.elapsed());
    return std::nullopt;
  });
  EXPECT_EQ(describe(request_window_grant(5, std::nullopt, std::nullopt, false, env_)), err("timeout"));
  // Checked before each pause: polls at 0.6 s, 1.2 s, ... 125.4 s, then the limit.
  ASSERT_EQ(sent.size(), 209u);
  EXPECT_EQ(sent.front(), 600ms);
  EXPECT_EQ(sent.back(), 125400ms);
  // The pauses are all the same length: the last one isn't shortened to fit the limit.
  for (auto p : pauses()) EXPECT_EQ(p, 600ms);
  // The handler holds references to sent and mu, so it has to go before they do.
  host().set_handler(nullptr);
}

TEST_F(GrantsTest, AnAnswerToAPollSentBeforeTheLimitIsHonoured) {
  sign_in();
  // Poll n leaves at n times 0.6 s, so 207 times "asking" puts the "allowed" at 208 x 0.6 = 124.8
  // s.
  std::vector<PendingStep> steps(207, {Json("asking")});
  steps.push_back({Json("allowed")});
  host().set_consent("wq_1", steps);
  // The 208th poll leaves at 124.8 s and is answered only after the limit.
  host().set_handler([&](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
    // Moves the clock to 129.8 s before the answer is given. As the limit is checked only before a
    // pause, the "allowed" still counts; an "asking" here would have ended in a timeout.
    if (r.method == "GET" && clock_.elapsed() == 124800ms) clock_.advance(5s);
    return std::nullopt;
  });
  auto result = request_window_grant(5, std::nullopt, std::nullopt, false, env_);
  ASSERT_TRUE(result.has_value()) << describe(result);
  EXPECT_EQ((*result)["status"], "allowed");
  EXPECT_GT(clock_.elapsed(), std::chrono::nanoseconds(attach::GRANT_WAIT_LIMIT));
}

TEST_F(GrantsTest, AnAnswerWithoutPendingIsTheResultOfTheWait) {
  // "pending" is false and not a string, so there is nothing to wait for. The status beside it
  // isn't looked at, and neither a session nor a request is needed.
  const Json answer = {{"status", "asking"}, {"pending", false}};
  EXPECT_EQ(describe(await_window_grant(answer, env_)), ok(answer));
  EXPECT_TRUE(host_requests().empty());
}

TEST_F(GrantsTest, AStopEndsTheWaitWithoutAnotherPoll) {
  sign_in();
  host().set_consent("wq_1");
  // False from the sleeper means the wait was stopped. The pause comes before the first poll, so
  // only the POST has gone out.
  env_.sleep = [](std::chrono::nanoseconds, std::stop_token) { return false; };
  auto result = request_window_grant(5, std::nullopt, std::nullopt, false, env_);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(host_requests().size(), 1u);
}

// ------------------------------------------------------------------ control

TEST_F(GrantsTest, ControlFallsBackOnceOnExactlyControlUnavailable) {
  sign_in();
  struct Case {
    std::string name;
    std::vector<HostAnswer> answers;
    std::size_t posts;
    bool granted;
    std::string error;
  };
  const auto unavailable = HostAnswer::json(409, {{"error", "control_unavailable"}});
  // The second try is made only for the exact text, and only once: a full stop or a capital makes
  // it an ordinary error. Where fewer answers are pushed than requests sent, the fake's own model
  // answers the rest, which is how the first and the last case get their grants.
  const std::vector<Case> cases = {
      {"fallback", {unavailable}, 2, true, ""},
      {"unavailable twice", {unavailable, unavailable}, 2, false, "control_unavailable"},
      {"fallback fails otherwise",
       {unavailable, HostAnswer::json(403, {{"error", "consent_busy"}})},
       2,
       false,
       "consent_busy"},
      {"with a full stop",
       {HostAnswer::json(409, {{"error", "control_unavailable."}})},
       1,
       false,
       "control_unavailable."},
      {"other error",
       {HostAnswer::json(403, {{"error", "Control_unavailable"}})},
       1,
       false,
       "Control_unavailable"},
      {"granted at once", {}, 1, true, ""},
  };
  for (const auto& c : cases) {
    // The requests of earlier cases stay in the list, so each case looks only at what was added
    // after this point.
    const std::size_t before = host_requests().size();
    for (const auto& a : c.answers) host().push(a);
    auto result = request_window_grant(5, std::nullopt, std::nullopt, true, env_);
    auto seen = host_requests();
    ASSERT_EQ(seen.size() - before, c.posts) << c.name;
    EXPECT_EQ(body_of(seen[before])["control"], true) << c.name;
    if (c.posts == 2) {
      // The fallback leaves the member out and doesn't send it as false.
      EXPECT_FALSE(body_of(seen[before + 1]).contains("control")) << c.name;
    }
    if (c.granted) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << describe(result);
      // A grant got at the first try has control, one got through the fallback hasn't, so the UI
      // can tell the two apart.
      EXPECT_EQ((*result)["grant"]["control"], c.posts == 1) << c.name;
    } else {
      EXPECT_EQ(describe(result), err(c.error)) << c.name;
    }
  }
}

TEST_F(GrantsTest, WithoutControlTheBodyHasNoControlMember) {
  sign_in();
  ASSERT_TRUE(request_window_grant(5, std::nullopt, std::nullopt, false, env_).has_value());
  ASSERT_EQ(host_requests().size(), 1u);
  EXPECT_EQ(host_requests()[0].path, GRANT_PATH);
  EXPECT_EQ(body_of(host_requests()[0]), Json({{"window_id", 5}, {"person", "user:7"}}));
  // The Host is told that the body is JSON.
  EXPECT_EQ(host_requests()[0].header("Content-Type"), "application/json");
}

// ------------------------------------------------------------------ the body

TEST_F(GrantsTest, LabelAndNameShapeTheBody) {
  sign_in();
  // One character in two bytes. It shows that the label is cut by characters: 50 of them become
  // 40, which are 80 bytes.
  const std::string e_acute = "\xC3\xA9";
  std::string fifty_wide, forty_wide;
  for (int i = 0; i < 50; ++i) fifty_wide += e_acute;
  for (int i = 0; i < 40; ++i) forty_wide += e_acute;
  struct Case {
    std::string name;
    std::optional<std::string> label;
    std::optional<std::string> agent;
    Json agent_sent;  // null: no member
    Json agent_id_sent;
  };
  // The label is trimmed first and cut to 40 characters afterwards. 39 letters, a blank and "b"
  // make 41 characters, and the cut leaves the blank at the end. The three-byte sequence is the
  // ideographic space, so white space beyond ASCII is trimmed too. The agent's name is trimmed but
  // not cut, and whatever is blank after trimming isn't sent.
  const std::vector<Case> cases = {
      {"50 ASCII characters", std::string(50, 'a'), std::nullopt, std::string(40, 'a'), nullptr},
      {"50 two-byte characters", fifty_wide, std::nullopt, forty_wide, nullptr},
      {"blanks around", "  Ada Agent \t", std::nullopt, "Ada Agent", nullptr},
      {"cut not trimmed again", std::string(39, 'a') + " b", std::nullopt, std::string(39, 'a') + " ",
       nullptr},
      {"white space only", " \t\n\xE3\x80\x80", std::nullopt, nullptr, nullptr},
      {"empty", "", std::nullopt, nullptr, nullptr},
      {"name trimmed", std::nullopt, " agent.one@host ", nullptr, "agent.one@host"},
      {"blank name", std::nullopt, "   ", nullptr, nullptr},
      {"128 bytes", std::nullopt, std::string(128, 'x'), nullptr, std::string(128, 'x')},
  };
  for (const auto& c : cases) {
    const std::size_t before = host_requests().size();
    auto result = request_window_grant(5, c.label, c.agent, false, env_);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << describe(result);
    ASSERT_EQ(host_requests().size(), before + 1) << c.name;
    Json body = body_of(host_requests().back());
    // A missing member reads as null, which the table uses for "not sent".
    EXPECT_EQ(body.contains("agent") ? body["agent"] : Json(), c.agent_sent) << c.name;
    EXPECT_EQ(body.contains("agent_id") ? body["agent_id"] : Json(), c.agent_id_sent) << c.name;
  }
}

TEST_F(GrantsTest, ABadAgentNameFailsAfterTheUserLookupWithoutAHostRequest) {
  sign_in();
  // A dash in front, one byte over the 128 accepted above, a blank, and a slash.
  for (const std::string& name :
       {std::string("-x"), std::string(129, 'x'), std::string("my agent"), std::string("agent/one")}) {
    const std::size_t me_before = me_requests();
    EXPECT_EQ(describe(request_window_grant(5, "Ada", name, true, env_)), err("invalid_agent")) << name;
    // Exactly one more lookup for each name: the person is settled before the name is checked.
    EXPECT_EQ(me_requests(), me_before + 1) << name;
  }
  EXPECT_TRUE(host_requests().empty());
}

TEST_F(GrantsTest, TheUserLookupDecidesThePerson) {
  sign_in();
  coordinator_.set_user(42, 1);
  ASSERT_TRUE(request_window_grant(5, std::nullopt, std::nullopt, false, env_).has_value());
  EXPECT_EQ(body_of(host_requests().back())["person"], "user:42");
  // One grant request makes one lookup, sent with the session's own token.
  auto me = coordinator_.requests("GET", "/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("authorization"), "Bearer " + token_);

  // Zero is a valid id. The limit lies below it, as the -1 in the next test shows.
  coordinator_.set_me_answer(Json{{"user_id", 0}});
  ASSERT_TRUE(request_window_grant(5, std::nullopt, std::nullopt, false, env_).has_value());
  EXPECT_EQ(body_of(host_requests().back())["person"], "user:0");
}

TEST_F(GrantsTest, UserLookupFailuresSplitIntoTheTwoTexts) {
  sign_in();
  // Keeps the cases that never finish their answer short.
  env_.me_timeout = 300ms;
  const std::string sign_in_first(attach::SIGN_IN_FIRST);
  const std::string connect_first(attach::CONNECT_FIRST);
  struct Case {
    std::string name;
    std::optional<Json> me;                 // the whole /me body
    std::optional<fakes::Answer> scripted;  // or a scripted answer
    std::string error;
  };
  // The id must be a JSON integer that isn't negative. 42.0 is a number with a fraction to the
  // parser, and 18446744073709551616 is two to the 64th, one past the largest unsigned 64-bit
  // value. A 500 fails even with a good body. Only an answer that never begins gives the text
  // about connecting.
  const std::vector<Case> cases = {
      {"negative", Json{{"user_id", -1}}, std::nullopt, sign_in_first},
      {"fractional form", Json::parse(R"({"user_id": 42.0})"), std::nullopt, sign_in_first},
      {"text", Json{{"user_id", "42"}}, std::nullopt, sign_in_first},
      {"past 64 bits", Json::parse(R"({"user_id": 18446744073709551616})"), std::nullopt, sign_in_first},
      {"missing", Json{{"id", 42}}, std::nullopt, sign_in_first},
      {"not an object", Json::array({42}), std::nullopt, sign_in_first},
      {"401", std::nullopt, fakes::Answer::json(401, {{"detail", "no"}}), sign_in_first},
      {"500", std::nullopt, fakes::Answer::json(500, {{"user_id", 42}}), sign_in_first},
      {"not JSON", std::nullopt, fakes::Answer::reply(200, "{\"user_id\": 42"), sign_in_first},
      {"slow head", std::nullopt, fakes::Answer::hang(), connect_first},
  };
  for (const auto& c : cases) {
    // An empty value puts the fake's normal /me answer back, so a case never inherits the body of
    // the one before.
    coordinator_.set_me_answer(c.me);
    if (c.scripted) coordinator_.script("GET", "/me", *c.scripted);
    EXPECT_EQ(describe(request_window_grant(5, "Ada", std::nullopt, false, env_)), err(c.error)) << c.name;
  }
  coordinator_.set_me_answer(std::nullopt);
  coordinator_.server().release_hangs();

  // The limit covers the body too.
  auto stream = std::make_shared<fakes::ChunkStream>();
  coordinator_.script("GET", "/me", fakes::Answer::chunked(stream));
  // The head and the start of the body arrive, then nothing more. The same time limit ends this
  // one, but as the answer had begun, the text is the one about signing in.
  stream->send("{\"user_id\": ");
  EXPECT_EQ(describe(request_window_grant(5, "Ada", std::nullopt, false, env_)), err(sign_in_first));
  stream->cut();
  // Holds for all the cases above: without a person no grant request is sent.
  EXPECT_TRUE(host_requests().empty());
}

TEST_F(GrantsTest, NoSessionNoLookup) {
  EXPECT_EQ(describe(request_window_grant(5, "Ada", std::nullopt, false, env_)), err("not signed in"));
  // A missing session is noticed locally, without asking the coordinator.
  EXPECT_EQ(me_requests(), 0u);

  sign_in();
  // Two resets are queued, so a second try at the lookup would meet one as well. A broken
  // connection gives the text about connecting, like an answer that never begins.
  coordinator_.server().push(fakes::Answer::reset());
  coordinator_.server().push(fakes::Answer::reset());
  EXPECT_EQ(describe(request_window_grant(5, "Ada", std::nullopt, false, env_)), err(attach::CONNECT_FIRST));
  EXPECT_TRUE(host_requests().empty());
}

}  // namespace
