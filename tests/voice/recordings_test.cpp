// The recordings client against the fake cell: each operation's request, the failures in the
// order they arise, the privacy rule with the cache it shares with voice, and the recordings URL.
#include "voice/recordings.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/encoding.h"
#include "fakes/fake_cell_recordings.h"
#include "fakes/fake_cell_voice.h"
#include "voice/fixture.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using account::CellDeploymentProfile;

// Upper-case digits: the id goes out exactly as the UI gave it.
const std::string SESSION_ID = "rs_00112233445566778899AABBCCDDEEFF";
// A script set for this path also answers the paths below it, such as the one ending in /stop. The
// failure table depends on that.
constexpr char RECORDINGS[] = "/me/recordings";
constexpr char POLICY[] = "/me/voice-conversation/policy";
// The text for a demand that the current route cannot meet. It is a settled refusal, unlike the
// next one, which means that no verdict could be had.
constexpr char DIRECT_REQUIRED[] =
    "Recording on your hardware needs a direct connection to the computer that keeps your workspace";
constexpr char UNCHECKED[] = "Recording privacy settings could not be checked";

// Covers zero bytes and sequences that are not valid text, so an upload that treated the audio as
// a string would be noticed.
std::string every_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// The sequence is a Json value so that rows can pass -1, 1.5 or text. The audio must already be
// base64, which lets a row pass a broken encoding.
Json audio_payload(Json sequence = 3, std::string pcm = base::base64_encode("pcm")) {
  return Json{{"session_id", SESSION_ID},
              {"sequence", std::move(sequence)},
              {"started_at_ms", 1700000000000ULL},
              {"pcm_base64", std::move(pcm)}};
}

// A JSON object whose compact text is exactly `size` bytes.
std::string object_of_size(std::size_t size) { return R"({"pad":")" + std::string(size - 10, 'x') + "\"}"; }

// Turns either outcome into one string, so a single comparison covers both and a mismatch prints
// the whole result. The "ok " in front keeps a success from matching an error's JSON.
std::string describe(const voice::RecordingResult& result) {
  if (result) return "ok " + result->dump();
  return voice::recording_error_to_json(result.error()).dump();
}

// Uses the same conversion as describe(), so the tables compare message, status and code but not
// how the JSON is written. The command tests below compare that literally.
std::string error_json(std::string message, std::optional<int> status = {},
                       std::optional<std::string> code = {}) {
  return voice::recording_error_to_json({std::move(message), status, std::move(code)}).dump();
}

class Recordings : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    // Operations that name SESSION_ID need a recording the cell knows. This one is still
    // recording, so it accepts audio and a stop.
    cell_.recordings().add(
        {{"session_id", SESSION_ID}, {"state", "recording"}, {"session", {{"room_id", "room_1"}}}});
  }
  // Counts creates, uploads and stops alike, since the path is matched as a prefix. The comparison
  // adds 0 or 1.
  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& r : cell_requests(RECORDINGS)) n += r.method == "POST";
    return n;
  }
  // Takes any method under the recordings path. Policy requests and the session's name claim are
  // left out, as they go to other paths.
  std::size_t recording_requests() const {
    std::size_t n = 0;
    for (const auto& r : cell_.requests()) n += r.path.starts_with(RECORDINGS);
    return n;
  }
};

TEST_F(Recordings, EveryOperationSendsItsRequest) {
  sign_in();
  struct Row {
    const char* operation;
    Json payload;
    const char* method;
    // The path and query exactly as sent, so escaping and the order of the pairs are part of the
    // check.
    std::string target;
    const char* content_type;  // none for a GET
    std::string body;
    int timeout_secs;
    // Used as a yes or no: the hits are counted for the one query that the shared context gives.
    const char* policy_query;  // none: the policy is not asked
  };
  const std::string pcm = every_byte();
  // Only agent and context_id become query pairs for the GETs: an empty text stays as
  // "context_id=", a number is dropped, and list ignores the session id. The JSON POSTs send the
  // payload without session_id, which moves into the path for stop and finish-accepted, while
  // create just drops it. Audio sends the decoded bytes, with its numbers in the query and a limit
  // of 15 s instead of 110.
  const Row rows[] = {
      {"list",
       {{"agent", "a b"}, {"context_id", "c&d"}, {"session_id", 7}},
       "GET",
       "/me/recordings?agent=a+b&context_id=c%26d",
       nullptr,
       "",
       110,
       nullptr},
      {"get",
       {{"session_id", SESSION_ID}, {"context_id", ""}, {"agent", 5}},
       "GET",
       "/me/recordings/" + SESSION_ID + "?context_id=",
       nullptr,
       "",
       110,
       nullptr},
      {"requests", {{"agent", "ag"}}, "GET", "/me/recordings/requests?agent=ag", nullptr, "", 110, nullptr},
      {"create",
       {{"session_id", SESSION_ID}, {"room_id", "room_1"}, {"title", "Standup"}},
       "POST",
       "/me/recordings",
       "application/json",
       R"({"room_id":"room_1","title":"Standup"})",
       110,
       "?agent=ag&room=room_1"},
      {"audio", audio_payload(3, base::base64_encode(pcm)), "POST",
       "/me/recordings/" + SESSION_ID + "/audio?sequence=3&started_at_ms=1700000000000",
       "application/octet-stream", pcm, 15, "?agent=ag&room=room_1"},
      {"stop",
       {{"session_id", SESSION_ID}, {"reason", "user"}},
       "POST",
       "/me/recordings/" + SESSION_ID + "/stop",
       "application/json",
       R"({"reason":"user"})",
       110,
       nullptr},
      {"finish-accepted",
       {{"session_id", SESSION_ID}},
       "POST",
       "/me/recordings/" + SESSION_ID + "/finish-accepted",
       "application/json",
       "{}",
       110,
       nullptr},
  };
  // Context members in the other order: the pairs still go agent first.
  const Json context = {{"room", "room_1"}, {"agent", "ag"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    now_ += 1h;  // every check asks the cell
    // The fake counts over the whole test, so each row compares with the count before it.
    const std::size_t policy_before = fakes::voice_policy_hits(cell_, "?agent=ag&room=room_1");
    auto result = record(row.operation, row.payload, context);
    ASSERT_TRUE(result) << describe(result);
    EXPECT_TRUE(result->is_object());

    // The session's name claim runs beside the operations, so the operation's own request is the
    // last one under the recordings path, not the cell's last request.
    const Recorded r = cell_requests(RECORDINGS).back();
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.target, row.target);
    // Recordings go to the cell with the token the cell issued last, not with the coordinator's
    // session token.
    EXPECT_EQ(r.header("authorization"), "Bearer " + cell_.issued().back());
    EXPECT_EQ(r.header("content-type"),
              row.content_type ? std::optional<std::string>(row.content_type) : std::nullopt);
    EXPECT_EQ(r.body, row.body);
    std::optional<std::chrono::milliseconds> timeout;
    // Keeps the last match, which belongs to this row. The policy's URL does not contain the
    // recordings path, so its limit cannot slip in.
    for (const auto& s : sent()) {
      if (s.url.find(RECORDINGS) != std::string::npos) timeout = s.timeout;
    }
    EXPECT_EQ(timeout, std::chrono::milliseconds(row.timeout_secs * 1000));
    EXPECT_EQ(fakes::voice_policy_hits(cell_, "?agent=ag&room=room_1") - policy_before,
              row.policy_query ? 1u : 0u);
  }
  // Just one row uploads audio, so the fake must hold precisely those 256 bytes.
  EXPECT_EQ(cell_.recordings().audio(SESSION_ID), pcm);
  // The policy request has a limit of its own, 8 s, even when it runs ahead of an upload limited
  // to 15 s.
  for (const auto& s : sent()) {
    if (s.url.find(POLICY) != std::string::npos) {
      EXPECT_EQ(s.timeout, 8000ms);
    }
  }
}

TEST_F(Recordings, OtherPayloadsGoUnchangedAndEmptyAudioIsAnEmptyBody) {
  sign_in();
  // The answer is scripted because the payload is an array, which the fake's own create is not
  // meant to interpret.
  cell_.script("POST", RECORDINGS, Answer::json(201, {{"ok", true}}));
  // Removing session_id applies to an object's member. In an array the same word is ordinary data
  // and goes out with the rest.
  ASSERT_TRUE(record("create", Json::array({1, "session_id"})));
  EXPECT_EQ(cell_.requests("POST", RECORDINGS).back().body, R"([1,"session_id"])");

  // Sequence 0 and empty base64 are both valid. The upload is still sent, with a content length of
  // 0, and is not skipped for having no audio.
  ASSERT_TRUE(record("audio", audio_payload(0, "")));
  // The session's name claim runs on its own and may land after the upload.
  const auto uploads = cell_.requests("POST", "/me/recordings/" + SESSION_ID + "/audio");
  ASSERT_EQ(uploads.size(), 1u);
  const Recorded& upload = uploads[0];
  EXPECT_EQ(upload.target, "/me/recordings/" + SESSION_ID + "/audio?sequence=0&started_at_ms=1700000000000");
  EXPECT_EQ(upload.body, "");
  EXPECT_EQ(upload.header("content-length"), "0");
}

TEST_F(Recordings, SignedOutEvenAnUnknownOperationIsTheSignInError) {
  for (const char* operation : {"sing", "list", "audio"}) {
    // "sing" is no operation, yet it reports the missing session: the session is looked up before
    // the name is judged.
    EXPECT_EQ(describe(record(operation, audio_payload())), error_json("not signed in")) << operation;
  }
  // A JSON string this time, not an object. The limit is on the payload's JSON text, where the
  // quotes and escapes add still more bytes.
  EXPECT_EQ(describe(record("list", Json(object_of_size(1'400'001)))),
            error_json("Recording chunk is too large"))
      << "the size comes before the session";
  // Both the size and the session are checked on this side, before the cell is contacted.
  EXPECT_TRUE(cell_.requests().empty());
}

// Every failure row of the client, in the order the rows can arise, each from the smallest setup
// that reaches it.
TEST_F(Recordings, Failures) {
  sign_in();
  // The localised text beats the message inside the detail. A blank one is passed over, as the row
  // with " " shows, and without either text the fixed "Recording could not be saved" is used.
  const std::string revoked_localized =
      R"({"detail":{"code":"recording_revoked","message":"Revoked"},"detail_localized":"Widerrufen"})";
  struct Case {
    const char* label;
    const char* operation;
    Json payload;
    // Runs just before the row's call, so a row's scripts are not in place while earlier rows run.
    std::function<void()> arrange;
    std::string expected;  // describe() of the result
  };
  // Returns a function that sets the script later and so captures the answer by value. The rows
  // with a reset script two of them, so that a repeat of the request would meet a reset as well.
  auto answer = [this](const char* method, Answer a, std::size_t count = 1) {
    return [this, method, a, count] { cell_.script(method, RECORDINGS, a, count); };
  };
  // A policy answer of 401, even with an HTML body, means that access has changed, and so do 403
  // and 404 when the detail is text. An object as detail, a 500, a body that is not JSON and a
  // lost connection leave the policy unchecked. None of these errors carries the HTTP status,
  // unlike the operation's own failures.
  auto policy = [this](Answer a, std::size_t count = 1) {
    return [this, a, count] { cell_.script("GET", POLICY, a, count); };
  };
  // For bodies that a JSON helper would not produce: HTML, plain text, an empty body, or one of an
  // exact size.
  auto raw = [](int status, std::string body, std::string type = "application/json") {
    return Answer::reply(status, std::move(body), {{"content-type", type}});
  };
  // For rows that fail on the payload alone, either before a request is made or after the policy
  // has answered normally.
  auto nothing = [] {};
  const Json list = Json::object();
  // The shortest payload that gets stop past the id check, so these rows fail on the cell's
  // answer.
  const Json stop = {{"session_id", SESSION_ID}};
  // Shared by several refusals: a text detail with 401 or 403, and the codes recording_revoked and
  // recording_capture_denied. The text detail gets "Access changed: " in front, while the coded
  // ones keep their own message.
  const std::string access = "recording.access_changed";
  // The rows follow the order of the checks: size, operation name, session id, policy, audio
  // payload, answer. The sequence must be a JSON integer from 0 that fits in 64 bits, so 1e2 is
  // refused although its value is whole. A missing started_at_ms is reported as a bad sequence.
  // Base64 must be padded and use the standard alphabet. In the answers, an empty array with 200
  // is invalid, and a 502 in HTML names its status instead of showing the page.
  const Case cases[] = {
      {"payload one byte over", "list", Json::parse(object_of_size(1'400'001)), nothing,
       error_json("Recording chunk is too large")},
      {"unknown operation", "List", list, nothing, error_json("Unknown recording operation")},
      {"no session id", "stop", Json::object(), nothing, error_json("Recording is missing")},
      {"session id not a string", "get", {{"session_id", 7}}, nothing, error_json("Recording is missing")},
      {"payload not an object", "stop", Json::array({SESSION_ID}), nothing,
       error_json("Recording is missing")},
      {"36 characters", "stop", {{"session_id", SESSION_ID + "0"}}, nothing, error_json("Invalid recording")},
      {"other prefix",
       "stop",
       {{"session_id", "rx_" + SESSION_ID.substr(3)}},
       nothing,
       error_json("Invalid recording")},
      {"not hex",
       "stop",
       {{"session_id", SESSION_ID.substr(0, 34) + "g"}},
       nothing,
       error_json("Invalid recording")},
      // The policy, asked only for audio and create.
      {"policy 401", "create", list, policy(raw(401, "<html>no</html>", "text/html")),
       error_json("Access changed: Recording privacy settings could not be checked", {}, access)},
      {"policy 403 text detail", "audio", audio_payload(), policy(Answer::json(403, {{"detail", "no"}})),
       error_json("Access changed: Recording privacy settings could not be checked", {}, access)},
      {"policy 404 text detail", "create", list, policy(Answer::json(404, {{"detail", "gone"}})),
       error_json("Access changed: Recording privacy settings could not be checked", {}, access)},
      {"policy 403 object detail", "create", list,
       policy(Answer::json(403, {{"detail", {{"message", "no"}}}})), error_json(UNCHECKED)},
      {"policy 403 not JSON", "create", list, policy(raw(403, "denied", "text/plain")),
       error_json(UNCHECKED)},
      {"policy 500 text detail", "create", list, policy(Answer::json(500, {{"detail", "down"}})),
       error_json(UNCHECKED)},
      {"policy 2xx not JSON", "create", list, policy(raw(200, "yes", "text/plain")), error_json(UNCHECKED)},
      {"policy unreachable", "create", list, policy(Answer::reset(), 2), error_json(UNCHECKED)},
      // The audio payload, read only after the policy.
      {"sequence -1", "audio", audio_payload(-1), nothing, error_json("Invalid recording sequence")},
      {"sequence 1.5", "audio", audio_payload(1.5), nothing, error_json("Invalid recording sequence")},
      {"sequence 1e2", "audio", audio_payload(Json::parse("1e2")), nothing,
       error_json("Invalid recording sequence")},
      {"sequence as text", "audio", audio_payload("0"), nothing, error_json("Invalid recording sequence")},
      {"sequence over 64 bits", "audio", audio_payload(Json::parse("18446744073709551616")), nothing,
       error_json("Invalid recording sequence")},
      {"no started_at_ms",
       "audio",
       {{"session_id", SESSION_ID}, {"sequence", 1}, {"pcm_base64", ""}},
       nothing,
       error_json("Invalid recording sequence")},
      {"no audio",
       "audio",
       {{"session_id", SESSION_ID}, {"sequence", 1}, {"started_at_ms", 2}},
       nothing,
       error_json("Missing audio")},
      {"audio not text",
       "audio",
       {{"session_id", SESSION_ID}, {"sequence", 1}, {"started_at_ms", 2}, {"pcm_base64", 5}},
       nothing,
       error_json("Missing audio")},
      {"audio unpadded", "audio",
       audio_payload(1,
                     "cGNt"
                     "YQ"),
       nothing, error_json("Invalid audio")},
      {"audio url alphabet", "audio", audio_payload(1, "-_8="), nothing, error_json("Invalid audio")},
      // The operation's answer.
      {"no response", "list", list, answer("GET", Answer::reset(), 2),
       error_json("Connection interrupted. Pending audio is still on this device.")},
      {"2xx empty array", "list", list, answer("GET", raw(200, "[]")),
       error_json("Recording service returned an invalid response. Try again.")},
      {"2xx empty", "stop", stop, answer("POST", raw(200, "")),
       error_json("Recording service returned an invalid response. Try again.")},
      {"HTML 502", "list", list, answer("GET", raw(502, "<html>Bad gateway</html>", "text/html")),
       error_json("Recording service returned HTTP 502. Try again.", 502)},
      {"409 revoked, localised", "stop", stop, answer("POST", raw(409, revoked_localized)),
       error_json("Widerrufen", 409, access)},
      {"409 revoked", "stop", stop,
       answer("POST",
              Answer::json(409, {{"detail", {{"code", "recording_revoked"}, {"message", "Revoked"}}}})),
       error_json("Revoked", 409, access)},
      {"409 revoked, no message", "stop", stop,
       answer("POST", Answer::json(409, {{"detail", {{"code", "recording_revoked"}}}})),
       error_json("Recording could not be saved", 409, access)},
      {"409 live interrupted", "stop", stop,
       answer("POST", Answer::json(409, {{"detail", {{"code", "live_transcription_interrupted_restart"}}},
                                         {"detail_localized", " "}})),
       error_json("Recording could not be saved", 409, "recording.live_interrupted")},
      {"409 other code", "stop", stop,
       answer("POST", Answer::json(409, {{"detail", {{"code", "busy"}, {"message", "Busy"}}}})),
       error_json("Busy", 409)},
      {"401 text detail", "list", list,
       answer("GET", Answer::json(401, {{"detail", "Signed out elsewhere"}})),
       error_json("Access changed: Signed out elsewhere", 401, access)},
      {"403 text detail", "list", list, answer("GET", Answer::json(403, {{"detail", "Not yours"}})),
       error_json("Access changed: Not yours", 403, access)},
      {"404 object detail", "list", list,
       answer("GET", Answer::json(404, {{"detail", {{"message", "Gone"}}}})), error_json("Gone", 404)},
      {"404 object detail, no message", "list", list,
       answer("GET", Answer::json(404, {{"detail", {{"reason", "x"}}}})),
       error_json("Recording could not be saved", 404)},
      {"capture denied", "list", list,
       answer("GET", Answer::json(422, {{"detail", {{"code", "recording_capture_denied"}, {"message", "No"}}},
                                        {"detail_localized", "Nein"}})),
       error_json("Nein", 422, access)},
      {"500 body not an object", "list", list, answer("GET", raw(500, "[1]")),
       error_json("Recording could not be saved", 500)},
      {"answer one byte over", "list", list, answer("GET", raw(200, object_of_size(2'000'001))),
       error_json("Recording response exceeded the size limit")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Makes the verdict of an earlier row stale, so a policy row is sure to reach its scripted
    // answer.
    now_ += 1h;
    // Drops what the row before did not use up, such as a second reset, which would otherwise hit
    // this one.
    cell_.clear_scripts();
    c.arrange();
    EXPECT_EQ(describe(record(c.operation, c.payload)), c.expected);
  }
}

TEST_F(Recordings, SizesUpToTheLimitsPass) {
  sign_in();
  const std::size_t before = recording_requests();
  // The limit is inclusive. The frame {"pad":""} takes 10 bytes and the filler 1,399,990, which
  // makes 1,400,000; one byte more is the first row of the failure table.
  ASSERT_TRUE(record("list", Json::parse(object_of_size(1'400'000))));
  EXPECT_EQ(recording_requests(), before + 1);

  // The answer has a limit of its own, also inclusive: 2,000,000 bytes pass, while the failure
  // table refuses 2,000,001.
  const std::string largest = object_of_size(2'000'000);
  cell_.script("GET", RECORDINGS, Answer::reply(200, largest, {{"content-type", "application/json"}}));
  auto result = record("list", Json::object());
  ASSERT_TRUE(result) << describe(result);
  // The text is already compact with a single member, so writing the parsed value out again must
  // give the same bytes. A shortened answer would differ.
  EXPECT_EQ(result->dump(), largest);
}

TEST_F(Recordings, ABodyThatBreaksOffIsAnInterruption) {
  sign_in();
  auto stream = std::make_shared<fakes::ChunkStream>();
  cell_.script("GET", RECORDINGS, Answer::chunked(stream, 200, {{"content-type", "application/json"}}));
  // The response has started with a 200 when the connection is cut. That gets its own text, apart
  // from the "Connection interrupted" of a request that got no response. Both steps are queued on
  // the stream before the call is made.
  stream->send(R"({"recordings":[)");
  stream->cut();
  EXPECT_EQ(describe(record("list", Json::object())),
            error_json("Recording response was interrupted. Try again."));
}

TEST_F(Recordings, TheContextGivesThePolicyQuery) {
  sign_in();
  // One character over the limit for a context value. Such a value is left out whole, not cut to
  // 200.
  const std::string a201(201, 'a');
  struct Case {
    std::optional<Json> context;
    std::string query;
  };
  // Agent and room are each judged alone: one that is too long, empty or not text drops out and
  // the other still goes. Other members are ignored, and a context that is not an object gives no
  // query. Spaces become + and & becomes %26, so a room named "r&s" cannot add a pair of its own.
  const Case cases[] = {
      {Json{{"agent", a201}, {"room", "r 1"}}, "?room=r+1"},
      {Json{{"agent", std::string(200, 'a')}, {"room", 5}}, "?agent=" + std::string(200, 'a')},
      {Json{{"agent", ""}, {"room", "r&s"}, {"other", "x"}}, "?room=r%26s"},
      {Json(nullptr), ""},
      {Json("room"), ""},
      {Json::array({"room"}), ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context ? c.context->dump() : "none");
    now_ += 1h;
    // Hits are counted for the exact query, so a query with an extra or missing pair would leave
    // this count unchanged.
    const std::size_t before = fakes::voice_policy_hits(cell_, c.query);
    ASSERT_TRUE(record("create", Json::object(), c.context));
    EXPECT_EQ(fakes::voice_policy_hits(cell_, c.query), before + 1);
  }
}

TEST_F(Recordings, AVerdictServesThreeSecondsAndA403OfAnyOperationDropsIt) {
  sign_in();
  ASSERT_TRUE(record("create", Json::object()));
  // The upload comes 2.9 s after the create and has the same empty context, so it is served by the
  // create's verdict. The two operations share one key.
  now_ += 2900ms;
  ASSERT_TRUE(record("audio", audio_payload()));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 1u);
  now_ += 100ms;
  ASSERT_TRUE(record("audio", audio_payload()));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 2u) << "asked again at 3 s";

  // The 403 answers a stop, which does not use the policy itself. It still drops the verdict for
  // this context, since a refusal may mean that the rules have changed.
  cell_.script("POST", RECORDINGS, Answer::json(403, {{"detail", "Not yours"}}));
  EXPECT_EQ(describe(record("stop", {{"session_id", SESSION_ID}})),
            error_json("Access changed: Not yours", 403, "recording.access_changed"));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 2u) << "stop asks no policy";
  // The clock has not moved since the last check, so without the 403 the verdict would still be
  // fresh and the count would stay at 2.
  ASSERT_TRUE(record("create", Json::object()));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 3u) << "the 403 dropped the fresh verdict";
}

TEST_F(Recordings, APinnedDemandIsReusedAndSurvivesA403) {
  // Recording under a demand needs a direct route and a suitable profile. Without this the create
  // below would be refused and the pin's later life could not be tested.
  set_profile(CellDeploymentProfile::Host);
  sign_in();
  cell_.script("GET", POLICY, Answer::json(200, {{"requires_direct", true}}));
  ASSERT_TRUE(record("create", Json::object())) << "a direct host route may record";
  now_ += 1h;
  cell_.script("POST", RECORDINGS, Answer::json(403, {{"detail", "Not yours"}}));
  // The scripted 403 is used up here, so the same upload succeeds on the next line. One policy
  // request in total shows that the pin outlasted both the hour and the refusal.
  ASSERT_FALSE(record("audio", audio_payload()));
  ASSERT_TRUE(record("audio", audio_payload()));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 1u);
  // The cache is keyed by the full policy URL. With an empty context that is the plain path on the
  // cell.
  EXPECT_EQ(cache_.entry(cell_.url(POLICY))->pinned, true);

  for (const char* operation : {"list", "get", "requests", "stop", "finish-accepted"}) {
    EXPECT_TRUE(record(operation, {{"session_id", SESSION_ID}})) << operation;
  }
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), 1u) << "only audio and create ask";
}

class RecordingRoutes : public Recordings, public ::testing::WithParamInterface<RouteCase> {};

// Runs once for each route below, with a demand made through require_customer, the other member
// that can make one.
TEST_P(RecordingRoutes, ADemandForADirectRoute) {
  const RouteCase& c = GetParam();
  set_profile(c.profile);
  if (c.relay) use_relay();
  sign_in();
  // One scripted answer is enough for both operations: the first pins the demand and the second is
  // judged by the pin.
  cell_.script("GET", POLICY, Answer::json(200, {{"require_customer", true}}));
  for (const char* operation : {"audio", "create"}) {
    auto result = record(operation, audio_payload());
    EXPECT_EQ(result ? "ok" : describe(result), c.allowed ? "ok" : error_json(DIRECT_REQUIRED)) << operation;
  }
  // A refusal comes before anything is posted, so no audio leaves on a route that does not meet
  // the demand.
  EXPECT_EQ(posts(), c.allowed ? 2u : 0u);
  EXPECT_TRUE(record("list", Json::object())) << "operations without audio are never refused";
}

// Neither half is enough alone: the host profile fails over a relay, and a direct connection fails
// with the managed profile.
INSTANTIATE_TEST_SUITE_P(
    Routes, RecordingRoutes,
    ::testing::Values(RouteCase{"relay_host", true, CellDeploymentProfile::Host, false},
                      RouteCase{"direct_host", false, CellDeploymentProfile::Host, true},
                      RouteCase{"direct_enterprise", false, CellDeploymentProfile::Enterprise, true},
                      RouteCase{"direct_managed", false, CellDeploymentProfile::Managed, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Recordings, ADemandSeenByVoiceRefusesARecordingOnTheRelay) {
  use_relay();
  sign_in();
  const Json context = {{"room", "r 1"}, {"agent", "ag"}};
  cell_.script("GET", POLICY, Answer::json(200, {{"requires_direct", true}}));
  // A voice turn meets the demand first and is refused. What matters for the rest is the pinned
  // entry it leaves in the cache.
  auto turn = run("turn", Json::object(), context);
  ASSERT_FALSE(turn);
  ASSERT_EQ(turn.error().message.find("voice.direct_required"), 0u) << turn.error().message;
  now_ += 1h;
  // An hour later the recording is refused from that entry. It works because both features turn
  // the context into the same query, agent before room, and so into the same key.
  EXPECT_EQ(describe(record("create", Json::object(), context)), error_json(DIRECT_REQUIRED));
  std::size_t asked = 0;
  // Looks at requests from voice and recordings together, so a second policy request from either
  // would be counted.
  for (const auto& s : sent()) asked += s.url.find(POLICY) != std::string::npos;
  EXPECT_EQ(asked, 1u) << "one cache, one key";
  EXPECT_EQ(posts(), 0u);
}

// The two commands through the dispatcher; they share the process's policy cache.
class RecordingCommands : public Recordings {
 protected:
  // Signs in for every test here, since an error about the session would otherwise hide the ones
  // under test.
  void SetUp() override {
    Recordings::SetUp();
    sign_in();
  }
  Json args(std::string_view operation, Json payload) {
    return Json{{"operation", operation}, {"payload", std::move(payload)}};
  }
  // Returns the raw JSON text of the error, so the tests can tell an object from a bare string.
  std::string rejection(std::string_view command, Json call_args) {
    auto answer = call(command, std::move(call_args));
    EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::error);
    return answer.body;
  }
};

TEST_F(RecordingCommands, TheTwoFormsOfTheError) {
  const Json too_large = Json::parse(object_of_size(1'400'001));
  // The status form answers an object and leaves out the members it has no value for. The plain
  // form answers the message alone, as a JSON string.
  EXPECT_EQ(rejection("recording_request_status", args("list", too_large)),
            R"({"message":"Recording chunk is too large"})");
  EXPECT_EQ(rejection("recording_request", args("list", too_large)), R"("Recording chunk is too large")");

  const Answer revoked =
      Answer::json(409, {{"detail", {{"code", "recording_revoked"}, {"message", "Revoked"}}}});
  cell_.script("POST", RECORDINGS, revoked);
  EXPECT_EQ(rejection("recording_request_status", args("stop", {{"session_id", SESSION_ID}})),
            R"({"message":"Revoked","status":409,"code":"recording.access_changed"})");
  // Scripted a second time because the first call used up its answer. Both commands must see the
  // same 409 for their two forms to be comparable.
  cell_.script("POST", RECORDINGS, revoked);
  EXPECT_EQ(rejection("recording_request", args("stop", {{"session_id", SESSION_ID}})), R"("Revoked")");

  EXPECT_EQ(rejection("recording_request_status", args("sing", Json::object())),
            R"({"message":"Unknown recording operation"})")
      << "an unknown operation reaches the client";
  // On success the plain command returns the recording itself, with nothing wrapped around it.
  auto answer = json_of("recording_request", args("get", {{"session_id", SESSION_ID}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["session_id"], SESSION_ID);
}

TEST_F(RecordingCommands, AContextThatIsNoObjectIsNone) {
  const Json contexts[] = {Json(nullptr), Json("room"), Json::array({"room", "r"}), Json(3)};
  auto create = [this](std::optional<Json> context) {
    // The process-wide verdict would otherwise answer the next call.
    voice::forget_privacy_check(cell_.url(POLICY));
    Json a = args("create", Json::object());
    // Leaving the member out and passing null are separate cases, so it is set only when a value
    // was given.
    if (context) a["context"] = *context;
    return json_of("recording_request_status", a);
  };
  std::size_t expected = 0;
  EXPECT_TRUE(create(std::nullopt));
  EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), ++expected);
  for (const Json& context : contexts) {
    EXPECT_TRUE(create(context)) << context.dump();
    EXPECT_EQ(fakes::voice_policy_hits(cell_, ""), ++expected) << context.dump();
  }
  // The total for the path equals the hits without a query. If one of the contexts had produced a
  // query, the total would be larger.
  EXPECT_EQ(cell_.count("GET", POLICY), expected) << "never a query";
}

TEST(RecordingUrl, Bases) {
  struct Case {
    std::string base;
    std::string expected;  // or "error"
  };
  // Each segment is escaped whole, so the slash in "a/b?" cannot split the path. One trailing
  // slash of the base is absorbed and a second one stays, and the base's query and fragment are
  // dropped. User details, a scheme other than http or https, and a base without a scheme are
  // errors.
  const Case cases[] = {
      {"https://cell.example", "https://cell.example/me/recordings/a%2Fb%3F"},
      {"https://cell.example/", "https://cell.example/me/recordings/a%2Fb%3F"},
      {"https://cell.example/prefix/", "https://cell.example/prefix/me/recordings/a%2Fb%3F"},
      {"https://cell.example/prefix//", "https://cell.example/prefix//me/recordings/a%2Fb%3F"},
      {"http://cell.example:8080/p?x=1#frag", "http://cell.example:8080/p/me/recordings/a%2Fb%3F"},
      {"https://user@cell.example", "error"},
      {"https://:secret@cell.example", "error"},
      {"ftp://cell.example", "error"},
      {"mailto:someone", "error"},
      {"cell.example", "error"},
      {"", "error"},
  };
  for (const Case& c : cases) {
    auto url = voice::recording_url(c.base, {"me", "recordings", "a/b?"});
    // Putting "error " before the message lets one comparison cover both outcomes and the exact
    // text as well.
    EXPECT_EQ(url ? url->href() : "error " + url.error().message,
              c.expected == "error" ? "error Invalid recording route" : c.expected)
        << c.base;
  }
  // A URL parser would resolve ".." and climb out of the path, so the segment is refused and not
  // escaped.
  EXPECT_FALSE(voice::recording_url("https://cell.example", {".."})) << "no dot segment";
}

// The fake cell's live model, as the web UI's recorder and its end-to-end case drive it.
TEST_F(Recordings, ALiveRecordingTakesItsChunksInOrderAndSavesATranscript) {
  sign_in();
  // A null room_id asks for a recording without a room. The request_id is what lets the second
  // create below find the first one.
  const Json create{{"request_id", "rq_1"}, {"agent", "ag"}, {"room_id", nullptr}, {"title", "Standup"}};
  auto made = record("create", create, Json{{"agent", "ag"}});
  ASSERT_TRUE(made) << describe(made);
  const std::string id = made->at("session_id").get<std::string>();
  EXPECT_EQ(made->at("next_sequence"), 0);
  EXPECT_TRUE(made->at("final_sequence").is_null());
  EXPECT_EQ(made->at("session").at("metadata").at("live_transcription"), true);
  EXPECT_EQ(made->at("live_frame_max_bytes"), fakes::LIVE_FRAME_MAX_BYTES);
  const std::string room = made->at("session").at("room_id").get<std::string>();
  ASSERT_TRUE(cell_.room(room)) << "a private room for a recording without one";
  auto again = record("create", create, Json{{"agent", "ag"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("session_id"), id) << "the same request id is the same recording";

  // Sends the room the cell made along with the agent, and starts each chunk 500 ms after the one
  // before: sequence 1 starts at 500.
  auto chunk = [&](int sequence, std::string pcm) {
    return record("audio",
                  {{"session_id", id},
                   {"sequence", sequence},
                   {"started_at_ms", sequence * 500},
                   {"pcm_base64", base::base64_encode(pcm)}},
                  Json{{"agent", "ag"}, {"room", room}});
  };
  // The fake counts 32 bytes for a millisecond, so 16,000 bytes last 500 ms and the two chunks
  // come to the 1000 ms checked below.
  const std::string half_second(16'000, '\x01');
  ASSERT_TRUE(chunk(0, half_second));
  // Sending a chunk again succeeds and still answers 1 as the next sequence, so a client that lost
  // the reply can simply repeat it.
  auto repeated = chunk(0, half_second);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->at("next_sequence"), 1) << "an earlier chunk is ignored";
  // Sequence 1 is due, so 2 would leave a gap and is refused. The refusal does not harm the
  // recording: the right chunk is accepted straight after.
  EXPECT_EQ(describe(chunk(2, half_second)), error_json("Recording chunk out of order", 409));
  auto second = chunk(1, half_second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("next_sequence"), 2);
  EXPECT_EQ(second->at("duration_ms"), 1000);

  // A final sequence of 2 matches the next one due after chunks 0 and 1. The duration given here
  // replaces the 1000 ms summed from the audio.
  auto stopped = record("stop", {{"session_id", id}, {"final_sequence", 2}, {"duration_ms", 1200}});
  ASSERT_TRUE(stopped) << describe(stopped);
  EXPECT_EQ(stopped->at("final_sequence"), 2);
  EXPECT_EQ(stopped->at("duration_ms"), 1200);
  EXPECT_EQ(stopped->at("session").at("state"), "ended");
  const Json& file = stopped->at("files").at(0);
  EXPECT_EQ(file.at("kind"), "transcript");
  // Two halves and no more: neither the repeated chunk nor the refused one was stored.
  EXPECT_EQ(cell_.recordings().audio(id), half_second + half_second);
  // Sequence 2 would have been the next in order, so this refusal comes from the finished state
  // and not from the numbering.
  EXPECT_EQ(describe(chunk(2, half_second)), error_json("Recording is saved", 409));
}

}  // namespace
}  // namespace voice_test
