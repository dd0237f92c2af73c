// Voice requests against the fake cell: the table's requests, the context, the privacy rule and
// what the cell's answers and failures become.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/fake_cell_voice.h"
#include "voice/fixture.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using account::CellDeploymentProfile;

// The first ref the fake cell hands out: the live-session row comes before the rows that use it.
const std::string REF = std::string(voice::LIVE_SESSION_REF_PREFIX) + "00000000000000000000000000000001";

class VoicePipeline : public VoiceTest {};

// Walks the operation table with one payload and compares what the cell received with what the
// sender was given. The rows share one cell, one policy cache and one sink, so their order counts,
// and the sink checks after the loop are sums over all thirteen runs.
TEST_F(VoicePipeline, EveryOperationSendsItsRowsRequest) {
  struct Row {
    const char* operation;
    const char* method;
    std::string path;
    int timeout_secs;
    bool audio;
  };
  const Row rows[] = {
      {"capabilities", "GET", "/me/voice-conversation", 110, false},
      {"language", "GET", "/me/voice-conversation/language", 10, false},
      {"language-set", "PUT", "/me/voice-conversation/language", 10, false},
      {"turn", "POST", "/me/voice-conversation/turn", 4, true},
      {"detect", "POST", "/me/voice-conversation/detect", 8, true},
      {"review", "POST", "/me/voice-conversation/review", 110, true},
      {"speech", "POST", "/me/voice-conversation/speech", 110, true},
      {"transcribe", "POST", "/me/voice-transcription/clip", 110, true},
      {"transcription-session", "POST", "/me/voice-conversation/transcription-session", 110, true},
      {"live", "GET", "/me/voice-live", 15, false},
      {"live-session", "POST", "/me/voice-live/session", 30, true},
      {"live-heartbeat", "POST", "/me/voice-live/session/" + REF + "/heartbeat", 15, false},
      {"live-end", "POST", "/me/voice-live/session/" + REF + "/end", 20, false},
  };
  sign_in();
  const Json payload = {{"session_ref", REF}, {"language", "de"}, {"audio", "AAEC"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    // A room of its own gives each row its own policy entry. With one shared room, detect would
    // reuse the policy fetched for turn, and the hit count below could no longer tell the rows
    // apart.
    const std::string room = fmt::format("room {}", row.operation);
    auto result = run(row.operation, payload, Json{{"room", room}});
    ASSERT_TRUE(result) << result.error().message;

    // The room holds one space, at position 4, which form encoding writes as a plus: "room turn"
    // becomes "?room=room+turn".
    const std::string query = "?room=" + std::string(room).replace(4, 1, "+");
    auto requests = cell_.requests(row.method, row.path);
    ASSERT_EQ(requests.size(), 1u);
    const Recorded& r = requests[0];
    EXPECT_EQ(r.target, row.path + query);
    EXPECT_EQ(r.header("authorization"), "Bearer " + cell_.issued().back());
    if (std::string_view(row.method) == "GET") {
      EXPECT_TRUE(r.body.empty());
      EXPECT_EQ(r.header("content-length").value_or("0"), "0");
    } else {
      EXPECT_EQ(Json::parse(r.body), payload);
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
    bool found = false;
    for (const auto& s : sent()) {
      // sent() also holds policy requests and the requests of earlier rows, so the full URL with
      // this row's room picks out the one that matters.
      if (s.url != cell_.url(row.path + query)) continue;
      found = true;
      EXPECT_EQ(s.method, row.method);
      EXPECT_EQ(s.timeout, std::chrono::milliseconds(row.timeout_secs * 1000));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(fakes::voice_policy_hits(cell_, query), row.audio ? 1u : 0u);
  }
  EXPECT_EQ(sink_.ends, 1u) << "only speech streams";
  EXPECT_EQ(sink_.bytes, fakes::fake_speech_body());
}

TEST_F(VoicePipeline, ATurnWithoutAnAnswerGivesUpAfterItsFourSeconds) {
  sign_in();
  cell_.script("POST", "/me/voice-conversation/turn", Answer::hang());
  const auto started = std::chrono::steady_clock::now();
  auto result = run("turn", Json{{"audio", "x"}});
  const auto took = std::chrono::steady_clock::now() - started;
  // Comes before the ASSERT, which leaves the test at once on failure and would otherwise skip the
  // release.
  cell_.server().release_hangs();
  ASSERT_FALSE(result);
  // Without any HTTP answer the message stops here; the longer text that mentions the chat belongs
  // to error answers that explain nothing.
  EXPECT_EQ(result.error().message, "voice.unavailable: Voice connection is unavailable");
  // The lower bound leaves 100 ms for timer slack, and the upper one is wide enough for a slow
  // machine yet below the 110 s that other operations allow.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 60s);
}

TEST_F(VoicePipeline, TheContextGivesOneQueryToPolicyAndOperation) {
  sign_in();
  struct Case {
    Json context;
    std::string query;  // or "error"
  };
  const std::string v200(200, 'v');
  const Case cases[] = {
      {Json{{"room", "r 1"}, {"agent", "a&b"}}, "?agent=a%26b&room=r+1"},
      {Json{{"agent", v200}}, "?agent=" + v200},
      {Json{{"agent", v200 + "v"}}, "error"},
      {Json{{"foo", ""}}, "error"},
      {Json("room"), "error"},
      {Json::array({"room"}), "error"},
      {Json{{"room", 1}}, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context.dump());
    // voice_requests() also counts policy requests, so an unchanged number proves that a bad
    // context stops the run before the policy is asked.
    const std::size_t before = voice_requests().size();
    auto result = run("turn", Json{{"audio", "x"}}, c.context);
    if (c.query == "error") {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "Invalid voice context");
      EXPECT_EQ(voice_requests().size(), before) << "nothing sent";
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(fakes::voice_policy_hits(cell_, c.query), 1u);
    auto turns = cell_.requests("POST", "/me/voice-conversation/turn");
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns.back().target, "/me/voice-conversation/turn" + c.query);
  }
}

TEST_F(VoicePipeline, ABadSessionReferenceSendsNothing) {
  sign_in();
  const std::string prefix(voice::LIVE_SESSION_REF_PREFIX);
  const std::string hex = "00112233445566778899aabbccddeeff";
  // Each payload breaks the reference in one way: missing, 31 or 33 digits, uppercase digits, a
  // wrong prefix, or not a string.
  const Json payloads[] = {
      Json::object(),
      Json{{"session_ref", prefix + hex.substr(1)}},
      Json{{"session_ref", prefix + hex + "0"}},
      Json{{"session_ref", prefix + "00112233445566778899AABBCCDDEEFF"}},
      Json{{"session_ref", "abc_" + hex}},
      Json{{"session_ref", Json::array()}},
  };
  for (const char* operation : {"live-end", "live-heartbeat"}) {
    for (const Json& payload : payloads) {
      auto result = run(operation, payload);
      ASSERT_FALSE(result) << operation << " " << payload.dump();
      EXPECT_EQ(result.error().message, "Invalid voice request") << operation << " " << payload.dump();
    }
  }
  EXPECT_TRUE(voice_requests().empty());
}

TEST_F(VoicePipeline, SignedOutEveryOperationFailsWithoutARequest) {
  for (const char* operation :
       {"capabilities", "language", "language-set", "turn", "detect", "review", "speech", "transcribe",
        "transcription-session", "live", "live-session", "live-heartbeat", "live-end"}) {
    // The context is invalid on purpose: "Invalid voice context" would come back if it were
    // checked first, so this also fixes the order of the two checks.
    auto result = run(operation, Json{{"session_ref", REF}}, Json("an invalid context"));
    ASSERT_FALSE(result) << operation;
    EXPECT_EQ(result.error().message, "not signed in") << operation;
  }
  EXPECT_TRUE(cell_.requests().empty());
  EXPECT_TRUE(coordinator_.requests().empty());
  EXPECT_EQ(sink_.messages(), 0u);
}

// Scripts an answer for each row and compares the outcome as text. A 2xx must parse as JSON,
// except a 204, which becomes {}. For errors, the text comes from a non-blank detail_localized,
// then from a string detail, then from a fixed message; one known conflict is passed on in reduced
// form.
TEST_F(VoicePipeline, FailuresAndOddAnswers) {
  sign_in();
  const Json conflict = {{"detail", {{"code", "voice_live_unavailable"}, {"reason", "private_voice_off"}}},
                         {"internal", "not for the UI"}};
  // Differs from conflict in one capital letter, which is enough to lose the special treatment:
  // the reason is compared exactly.
  const Json near_miss = {{"detail", {{"code", "voice_live_unavailable"}, {"reason", "private_voice_Off"}}}};
  const std::string sanitised =
      R"(HTTP 409 Conflict (live voice start): {"detail":{"code":"voice_live_unavailable","reason":"private_voice_off"}})";
  const std::string unexplained =
      "voice.unavailable: Voice connection is unavailable. Your conversation is in chat.";
  struct Case {
    const char* label;
    const char* operation;
    const char* method;
    const char* path;
    Answer answer;
    std::string expected;  // the JSON, or "error <text>"
  };
  // The conflict rows change one condition at a time: reason, status, operation. The reduced
  // conflict text needs the exact reason, status 409 and the live-session operation together.
  const Case cases[] = {
      {"204", "language", "GET", "/me/voice-conversation/language", Answer::reply(204), "{}"},
      {"204 speech", "speech", "POST", "/me/voice-conversation/speech", Answer::reply(204), "{}"},
      {"2xx not JSON", "language", "GET", "/me/voice-conversation/language", Answer::reply(200, "hello"),
       "error Invalid voice response"},
      {"2xx empty", "detect", "POST", "/me/voice-conversation/detect", Answer::reply(201, ""),
       "error Invalid voice response"},
      {"HTML 502", "language", "GET", "/me/voice-conversation/language",
       Answer::reply(502, "<html>Bad gateway</html>", {{"content-type", "text/html"}}),
       "error " + unexplained},
      {"string detail", "turn", "POST", "/me/voice-conversation/turn",
       Answer::json(500, {{"detail", "Busy now"}}), "error Busy now"},
      {"blank detail_localized", "language", "GET", "/me/voice-conversation/language",
       Answer::json(500, {{"detail", "Busy now"}, {"detail_localized", " \t"}}), "error Busy now"},
      {"detail_localized", "language", "GET", "/me/voice-conversation/language",
       Answer::json(500, {{"detail", "Busy now"}, {"detail_localized", "Gerade besetzt"}}),
       "error Gerade besetzt"},
      {"object detail", "language", "GET", "/me/voice-conversation/language",
       Answer::json(500, {{"detail", {{"message", "hidden"}}}}), "error " + unexplained},
      {"number detail", "language", "GET", "/me/voice-conversation/language",
       Answer::json(500, {{"detail", 3}}), "error " + unexplained},
      {"no detail", "language", "GET", "/me/voice-conversation/language", Answer::json(500, Json::object()),
       "error " + unexplained},
      {"401 is the cell's word only", "language", "GET", "/me/voice-conversation/language",
       Answer::json(401, {{"detail", "Not for you"}}), "error Not for you"},
      {"live voice conflict", "live-session", "POST", "/me/voice-live/session", Answer::json(409, conflict),
       "error " + sanitised},
      {"near-miss conflict", "live-session", "POST", "/me/voice-live/session", Answer::json(409, near_miss),
       "error " + unexplained},
      {"conflict body on 403", "live-session", "POST", "/me/voice-live/session", Answer::json(403, conflict),
       "error " + unexplained},
      {"conflict body on another operation", "live", "GET", "/me/voice-live", Answer::json(409, conflict),
       "error " + unexplained},
      {"connection reset", "language", "GET", "/me/voice-conversation/language", Answer::reset(),
       "error voice.unavailable: Voice connection is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops an answer the previous row may have left unused, which could otherwise be served to a
    // later run of the same path.
    cell_.clear_scripts();
    // A reset is retried once by the client on a new connection.
    cell_.script(c.method, c.path, c.answer, c.answer.kind == Answer::Kind::Reset ? 2 : 1);
    auto result = run(c.operation, Json{{"audio", "x"}});
    const std::string got = result ? result->dump() : "error " + result.error().message;
    EXPECT_EQ(got, c.expected);
  }
  // Holds for the 204 speech row too: no body means neither a chunk nor an end message.
  EXPECT_EQ(sink_.messages(), 0u);
  for (const auto& event : harness::fake_app().events()) {
    EXPECT_NE(event.event, "coord://session-ended") << "a voice 401 does not end the session";
  }
}

TEST_F(VoicePipeline, ForbiddenForgetsTheContextsPolicyWhateverTheOperation) {
  sign_in();
  const Json context = {{"room", "r"}};
  // now_ does not move in this test, so the second turn finds the policy of the first still fresh
  // and the count stays at 1.
  ASSERT_TRUE(run("turn", Json::object(), context));
  ASSERT_TRUE(run("turn", Json::object(), context));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, "?room=r"), 1u) << "fresh within 3 s";

  // language neither carries audio nor asks for the policy, yet its 403 must drop the entry stored
  // for room r. The third turn then has to fetch again, which takes the count from 1 to 2.
  cell_.script("GET", "/me/voice-conversation/language",
               Answer::json(403, {{"detail", {{"code", "denied"}}}}));
  ASSERT_FALSE(run("language", Json::object(), context));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, "?room=r"), 1u) << "no policy request for language";
  ASSERT_TRUE(run("turn", Json::object(), context));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, "?room=r"), 2u) << "asked again after the 403";
}

TEST_F(VoicePipeline, APolicyThatCannotBeCheckedKeepsTheAudio) {
  // On a direct route to a Host cell audio may go even when the policy demands a direct one, so a
  // refusal here can only come from the failed policy check.
  set_profile(CellDeploymentProfile::Host);
  sign_in();
  // Makes the hanging case end after 300 ms. sent() notes the time-out before the change, so the 8
  // s that the policy request asks for can still be checked below.
  shorten_ = {"/me/voice-conversation/policy", 300ms};
  struct Case {
    const char* label;
    Answer answer;
  };
  // The 500 carries a body that would permit the audio, which shows that a failed status outweighs
  // the content.
  const Case cases[] = {
      {"500", Answer::json(500, {{"requires_direct", false}})},
      {"not JSON", Answer::reply(200, "yes")},
      {"time-out", Answer::hang()},
  };
  for (const auto& c : cases) {
    cell_.script("GET", "/me/voice-conversation/policy", c.answer);
    auto result = run("transcribe", Json{{"audio", "x"}});
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().message, "voice.privacy_unchecked: Voice privacy settings could not be checked")
        << c.label;
  }
  cell_.server().release_hangs();
  EXPECT_TRUE(cell_.requests("POST", "/me/voice-transcription/clip").empty());
  for (const auto& s : sent()) {
    if (s.url.find("/policy") != std::string::npos) {
      EXPECT_EQ(s.timeout, 8000ms);
    }
  }
}

class VoiceRoutes : public VoiceTest, public ::testing::WithParamInterface<RouteCase> {};

// A demand is met only by a direct route to a Host or Enterprise cell; the relay fails for both
// profiles tried, and a Managed cell fails even when reached directly. Refusal has to come before
// the speech request, so the cell must see none.
TEST_P(VoiceRoutes, ADemandForADirectRoute) {
  const RouteCase& c = GetParam();
  set_profile(c.profile);
  if (c.relay) use_relay();
  sign_in();
  cell_.script("GET", "/me/voice-conversation/policy", Answer::json(200, {{"requires_direct", true}}));
  auto result = run("speech", Json{{"text", "hi"}});
  if (c.allowed) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(sink_.bytes, fakes::fake_speech_body());
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "voice.direct_required: Voice on your hardware needs a direct connection to the computer that "
              "keeps your workspace. Vantor relay is turned off for this audio.");
    EXPECT_TRUE(cell_.requests("POST", "/me/voice-conversation/speech").empty());
  }
  // The demand sticks, whatever the cell answers later.
  now_ += 1h;
  // An hour is far beyond the 3 s a policy stays fresh, so a count of still one policy request
  // shows that the demand is remembered without asking again. The payload is empty, yet turn is
  // judged as audio: the operation decides, not the content.
  auto again = run("turn", Json::object());
  EXPECT_EQ(static_cast<bool>(again), c.allowed);
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 1u);
  // Operations without audio are never refused.
  EXPECT_TRUE(run("capabilities"));
}

// The last field is the expected outcome. The label becomes the end of the test name, where gtest
// accepts only letters, digits and underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Routes, VoiceRoutes,
    ::testing::Values(RouteCase{"relay", true, CellDeploymentProfile::Managed, false},
                      RouteCase{"relay_host", true, CellDeploymentProfile::Host, false},
                      RouteCase{"direct_host", false, CellDeploymentProfile::Host, true},
                      RouteCase{"direct_enterprise", false, CellDeploymentProfile::Enterprise, true},
                      RouteCase{"direct_managed", false, CellDeploymentProfile::Managed, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace voice_test
