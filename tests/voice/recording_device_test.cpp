// The native recorder's command: the account scope from the coordinator's /me and its cache, each
// operation's checks through the dispatcher as the recorder would see them, and sign-out's reset.
#include "voice/recording_device.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "account/reset.h"
#include "account/session_store.h"
#include "coordinator/sender.h"
#include "fakes/fake_cell_recordings.h"
#include "signin/sign_out.h"
#include "voice/fixture.h"
#include "voice/recording_state.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;

// A well-formed id is "rs_" and 32 hex digits, 35 characters in all. The discard test cuts this
// one to 34 to make it invalid.
const std::string SID = "rs_00112233445566778899aabbccddeeff";
const std::string OTHER_SID = "rs_ffeeddccbbaa99887766554433221100";
// In these tests this error is the sign of success: an operation that ends with it has passed its
// checks and was handed to the recorder, which the desktop does not have.
constexpr char NATIVE[] = "Native background recording is available on phones and tablets";

// The sleep takes the stop token, so a stop request ends it long before the hour is over. The flag
// is set after the loop, so a true value proves that the task was told to stop. It is shared
// because the task may outlive the test body.
rt::TaskHandle endless_task(std::shared_ptr<std::atomic<bool>> stopped) {
  return rt::TaskPool::global().spawn([stopped](std::stop_token stop) {
    while (!stop.stop_requested()) rt::sleep_for(1h, stop);
    *stopped = true;
  });
}

// Polls for about 10 s at most (1000 waits of 10 ms) and returns as soon as the flag is set. Tasks
// stop on another thread, so a single read straight after the call could come too early.
bool eventually(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(10ms);
  return flag;
}

// Records what the recorder is handed, in order, so a test can tell a refusal before the recorder
// from an operation that got through to it.
class RecordingDevice : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    // Recorder state belongs to the process, not to the fixture. Without this reset a scope or
    // task left by an earlier test would change the counts below.
    voice::reset_recorder_state();
    voice::watch_native_recorder([this](const Json& object) {
      std::lock_guard lock(handed_mu_);
      handed_.push_back(object);
    });
    // User 7 of customer 42, the pair that scope() builds its expected value from.
    coordinator_.set_user(7, 42);
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to go before the fixture does.
    voice::watch_native_recorder(nullptr);
    voice::reset_recorder_state();
    coordinator_.server().release_hangs();
    VoiceTest::TearDown();
  }

  std::vector<Json> handed() const {
    // The copy is taken under the lock, so a test can compare it at leisure while the hook is
    // still installed.
    std::lock_guard lock(handed_mu_);
    return handed_;
  }
  std::size_t me_requests() const { return coordinator_.count("GET", "/me"); }
  std::string scope() const { return voice::recording_account_scope(coordinator_.base_url(), 42, 7); }
  base::Result<std::string> resolve(voice::RecordingAccountEnvironment env = {}) {
    return voice::resolve_recording_account(account::AppHandle{&harness::fake_app(), nullptr, std::nullopt},
                                            env);
  }

 private:
  mutable std::mutex handed_mu_;
  std::vector<Json> handed_;
};

// The other tests take their expected scope from recording_account_scope() itself, so they would
// not notice a change in how the digest is built. These fixed values do.
TEST(RecordingAccountDigests, AsComputedElsewhere) {
  // Customer before user; the key never holds the token.
  EXPECT_EQ(voice::recording_account_scope("https://coord.example.test", 42, 7),
            "8eb98a0f8254fa392d403ac2ace63cce88ce81b3e4feb19da773a8567d794d14");
  EXPECT_EQ(voice::recording_account_key("https://coord.example.test", "tok-1"),
            "abe42a7fdf066a5e792a751ed4990b80390e98481fda7d55750fb4e765e69c9b");
}

TEST_F(RecordingDevice, TheScopeIsAskedOncePerSession) {
  sign_in();
  // Counted after the sign-in, so that a /me request made by the sign-in itself stays out of the
  // sums.
  const std::size_t before = me_requests();
  std::optional<std::chrono::milliseconds> limit;
  voice::RecordingAccountEnvironment watched;
  watched.send = [&](http::RequestBuilder request, std::stop_token stop) {
    // Reads the limit from the request as it leaves, which shows the default of 10 s without
    // waiting for it.
    if (const http::Request* r = request.request()) limit = r->timeout;
    return coordinator::send_service_request(std::move(request), std::move(stop));
  };
  auto first = resolve(watched);
  EXPECT_EQ(limit, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, scope());
  // This call uses the default environment. The count after it is still one, so the answer came
  // from the cache.
  EXPECT_EQ(voice::resolve_recording_account(account::AppHandle{&harness::fake_app(), nullptr, std::nullopt}),
            first);
  EXPECT_EQ(me_requests(), before + 1);
  const auto asked = coordinator_.requests();
  EXPECT_EQ(fakes::bearer_of(asked.back()), token_);

  // A new sign-in: another key, the same account.
  coordinator_.accept_token("second-token");
  // Saving another token changes the cache key, which is made from the base URL and the token. The
  // next resolve therefore asks /me again, gets the same scope, and the cache holds two entries
  // for one account.
  ASSERT_TRUE(account::save_session(*vault_, coordinator_.base_url(), "second-token"));
  EXPECT_EQ(resolve(), first);
  EXPECT_EQ(me_requests(), before + 2);
  EXPECT_EQ(voice::recording_account_cache().size(), 2u);
}

TEST_F(RecordingDevice, AccountFailuresStoreNothing) {
  sign_in();
  struct Case {
    const char* label;
    std::optional<Json> me;  // the /me answer
    // When present, replaces the status and body of the next /me answer, for failures that a JSON
    // value alone cannot express.
    std::optional<Answer> scripted;
    const char* text;
  };
  // The user id must be a JSON integer and not negative: "7", 7.0 and -7 are refused alike. It is
  // judged before the customer, since an array, which has neither member, reports the missing
  // person. A 401 and a 500 give the same text, while a 200 that is not JSON has its own.
  const Case cases[] = {
      {"user id as text", Json{{"user_id", "7"}, {"customer_id", 42}}, {}, voice::ACCOUNT_NO_PERSON.data()},
      {"user id 7.0",
       Json::parse(R"({"user_id":7.0,"customer_id":42})"),
       {},
       voice::ACCOUNT_NO_PERSON.data()},
      {"user id negative", Json{{"user_id", -7}, {"customer_id", 42}}, {}, voice::ACCOUNT_NO_PERSON.data()},
      {"no user id", Json{{"customer_id", 42}}, {}, voice::ACCOUNT_NO_PERSON.data()},
      {"not an object", Json::array({7, 42}), {}, voice::ACCOUNT_NO_PERSON.data()},
      {"no customer", Json{{"user_id", 7}}, {}, voice::ACCOUNT_NO_CUSTOMER.data()},
      {"customer null",
       Json{{"user_id", 7}, {"customer_id", nullptr}},
       {},
       voice::ACCOUNT_NO_CUSTOMER.data()},
      {"401", {}, Answer::json(401, {{"detail", "expired"}}), voice::ACCOUNT_REFUSED.data()},
      {"500", {}, Answer::reply(500, "oops"), voice::ACCOUNT_REFUSED.data()},
      {"no JSON", {}, Answer::reply(200, "<html>"), voice::ACCOUNT_INVALID.data()},
  };
  for (const auto& c : cases) {
    // A row without a /me value puts the default answer back here, and the script below then takes
    // its place for one request.
    coordinator_.set_me_answer(c.me);
    if (c.scripted) coordinator_.script("GET", "/me", *c.scripted);
    auto got = resolve();
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().message, c.text) << c.label;
    // The session stays the same through the table, so a stored failure or a stored scope would
    // answer for the rows that follow.
    EXPECT_EQ(voice::recording_account_cache().size(), 0u) << c.label;
  }
  // The refused session is still the stored one.
  EXPECT_TRUE(account::load_session(*vault_, coordinator_.base_url()));
  // With the normal answer restored the same session resolves at once: the failures before it left
  // nothing behind.
  coordinator_.set_me_answer(std::nullopt);
  EXPECT_EQ(resolve(), scope());
}

TEST_F(RecordingDevice, TheTimeLimitCoversTheBody) {
  sign_in();
  voice::RecordingAccountEnvironment quick{.timeout = 300ms};
  // No response arrives at all, so the limit runs out while waiting for the headers and the
  // coordinator counts as unreachable.
  coordinator_.script("GET", "/me", Answer::hang());
  auto hung = resolve(quick);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message, voice::ACCOUNT_UNREACHABLE);

  auto stalled = std::make_shared<fakes::ChunkStream>();
  // Here the status, the headers and the start of the body arrive, then nothing more. The limit
  // still ends the wait, and the half-written JSON is reported as an invalid answer, not as an
  // unreachable coordinator.
  stalled->send(R"({"user_id":7,)");
  coordinator_.script("GET", "/me", Answer::chunked(stalled, 200, {{"content-type", "application/json"}}));
  auto cut_short = resolve(quick);
  // Ends the stream for the fake's sake. The result is already in cut_short, so this cannot change
  // it.
  stalled->finish();
  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().message, voice::ACCOUNT_INVALID);
  EXPECT_EQ(voice::recording_account_cache().size(), 0u);
}

TEST_F(RecordingDevice, ChecksBeforeTheRecorderSignedOut) {
  struct Case {
    const char* operation;
    Json payload;
    const char* text;  // none: answers {"available": false}
  };
  // "available" is answered without a sign-in and whatever its payload is. Names are matched with
  // case, and "clear" is refused here although sign-out hands that same operation to the recorder
  // itself. The known operations "status" and "discard" fail on the missing session, the second
  // even with a well-formed id.
  const Case cases[] = {
      {"available", Json::object(), nullptr},
      {"available", nullptr, nullptr},
      {"available", "anything", nullptr},
      {"Available", Json::object(), voice::INVALID_RECORDER_CONTROL.data()},
      {"STOP", Json::object(), voice::INVALID_RECORDER_CONTROL.data()},
      {"clear", Json::object(), voice::INVALID_RECORDER_CONTROL.data()},
      {"", Json::object(), voice::INVALID_RECORDER_CONTROL.data()},
      {"status", Json::object(), "not signed in"},
      {"discard", Json{{"session_id", SID}}, "not signed in"},
  };
  for (const auto& c : cases) {
    Json args{{"operation", c.operation}, {"payload", c.payload}};
    if (c.text) {
      EXPECT_EQ(error_of("recording_device", args), c.text) << c.operation;
    } else {
      EXPECT_EQ(json_of("recording_device", args), (Json{{"available", false}})) << c.payload.dump();
    }
  }
  // Neither the recorder nor the coordinator hears of these calls, so the refusals are all made
  // locally.
  EXPECT_TRUE(handed().empty());
  EXPECT_EQ(me_requests(), 0u);

  // Stop needs no sign-in and no session id check.
  EXPECT_EQ(
      error_of("recording_device", {{"operation", "stop"}, {"payload", {{"session_id", "x"}, {"a", 1}}}}),
      NATIVE);
  EXPECT_EQ(error_of("recording_device", {{"operation", "stop"}, {"payload", nullptr}}), NATIVE);
  // For stop the object is built anew: session_id becomes sessionId, other members such as "a" are
  // dropped, and a null payload gives a null sessionId.
  EXPECT_EQ(handed(), (std::vector<Json>{{{"operation", "stop"}, {"sessionId", "x"}},
                                         {{"operation", "stop"}, {"sessionId", nullptr}}}));
}

TEST_F(RecordingDevice, ThePreparedPayload) {
  sign_in();
  // A null payload counts as an empty object, so the recorder gets just the scope and the
  // operation.
  EXPECT_EQ(error_of("recording_device", {{"operation", "list"}, {"payload", nullptr}}), NATIVE);
  // The id is copied to sessionId without a check of its type, other members pass through, and the
  // scope and operation given by the caller are overwritten. Otherwise a page could name the scope
  // of another account.
  EXPECT_EQ(
      error_of("recording_device",
               {{"operation", "peek"},
                {"payload", {{"session_id", 5}, {"scope", "mine"}, {"operation", "x"}, {"sequence", 2}}}}),
      NATIVE);
  // Neither an object nor null: refused after the scope, the recorder untouched.
  for (const char* operation : {"ack", "list", "peek", "status"}) {
    EXPECT_EQ(error_of("recording_device", {{"operation", operation}, {"payload", "x"}}),
              voice::INVALID_RECORDER_PAYLOAD)
        << operation;
  }
  EXPECT_EQ(error_of("recording_device", {{"operation", "ack"}, {"payload", Json::array({1})}}),
            voice::INVALID_RECORDER_PAYLOAD);
  EXPECT_EQ(
      handed(),
      (std::vector<Json>{
          {{"scope", scope()}, {"operation", "list"}},
          {{"session_id", 5}, {"sessionId", 5}, {"scope", scope()}, {"operation", "peek"}, {"sequence", 2}},
      }));
  // Seven calls, one request: the scope resolved for the first is reused by the rest.
  EXPECT_EQ(me_requests(), 1u);
}

TEST_F(RecordingDevice, DiscardChecksTheIdAfterTheScope) {
  sign_in();
  auto kept_stopped = std::make_shared<std::atomic<bool>>(false);
  auto discarded_stopped = std::make_shared<std::atomic<bool>>(false);
  // Two tasks are registered, so the test can tell stopping the right one from stopping
  // everything.
  voice::recording_task_registry().insert(OTHER_SID, endless_task(kept_stopped));
  voice::recording_task_registry().insert(SID, endless_task(discarded_stopped));

  EXPECT_EQ(error_of("recording_device",
                     {{"operation", "discard"}, {"payload", {{"session_id", SID.substr(0, 34)}}}}),
            "Invalid recording");
  EXPECT_EQ(error_of("recording_device", {{"operation", "discard"}, {"payload", nullptr}}),
            "Recording is missing");
  // Both calls were refused for their id, yet /me was asked once: the scope comes first. The
  // registry and the recorder are untouched until the id has passed.
  EXPECT_EQ(me_requests(), 1u);
  EXPECT_EQ(voice::recording_task_registry().size(), 2u);
  EXPECT_TRUE(handed().empty());

  EXPECT_EQ(error_of("recording_device",
                     {{"operation", "discard"}, {"payload", {{"session_id", SID}, {"sequence", 3}}}}),
            NATIVE);
  EXPECT_TRUE(eventually(*discarded_stopped));
  EXPECT_EQ(voice::recording_task_registry().size(), 1u);
  // Read after the other task is known to have stopped, when a stop sent to both would most likely
  // show here too.
  EXPECT_FALSE(*kept_stopped);
  EXPECT_EQ(handed(), (std::vector<Json>{{{"session_id", SID},
                                          {"sessionId", SID},
                                          {"sequence", 3},
                                          {"scope", scope()},
                                          {"operation", "discard"}}}));
}

TEST_F(RecordingDevice, StartChecksTheLiveRecording) {
  sign_in();
  // Builds a recording that passes the checks unless a row changes it. The session can be replaced
  // whole, while extra adds members at the top level. An extra written as {} is null, not an
  // object, so it adds nothing.
  auto live = [](Json extra,
                 Json session = {{"state", "live"}, {"metadata", {{"live_transcription", true}}}}) {
    Json r{{"state", "recording"}, {"session", std::move(session)}};
    if (extra.is_object()) r.update(extra);
    return r;
  };
  struct Case {
    const char* label;
    Json recording;
    const char* text;                      // none: handed to the recorder
    std::optional<Json> live_frame_bytes;  // what the recorder receives
  };
  // Live transcription is judged before the state: the row that fails both reports the former, and
  // it must be the value true, not 1. A numeric final sequence ends a recording, even 0, but a
  // text one does not. The frame size is capped, so 500,000 becomes 128,000 and 64,000 stays; a
  // missing or negative size is left out.
  const Case cases[] = {
      {"not live", live({}, {{"state", "ending"}, {"metadata", {{"live_transcription", true}}}}),
       voice::RECORDING_NOT_ACTIVE.data()},
      {"numeric final sequence", live({{"final_sequence", 0}}), voice::RECORDING_NOT_ACTIVE.data()},
      {"no live transcription, not live either",
       live({}, {{"state", "ending"}, {"metadata", Json::object()}}), voice::LIVE_UNAVAILABLE.data()},
      {"live transcription 1", live({}, {{"state", "live"}, {"metadata", {{"live_transcription", 1}}}}),
       voice::LIVE_UNAVAILABLE.data()},
      {"capped", live({{"live_frame_max_bytes", 500'000}}), nullptr, 128'000},
      {"under the cap", live({{"live_frame_max_bytes", 64'000}}), nullptr, 64'000},
      {"none, the payload's removed", live({{"final_sequence", nullptr}}), nullptr, std::nullopt},
      {"a text final sequence does not end it", live({{"final_sequence", "3"}, {"live_frame_max_bytes", -1}}),
       nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Json recording = c.recording;
    // The rows share one id, so each recording takes the place of the one before it.
    recording["session_id"] = SID;
    cell_.recordings().add(recording);
    const std::size_t handed_before = handed().size();
    // The payload brings a liveFrameBytes of 99, which must not reach the recorder: it is replaced
    // by the recording's own value or removed.
    auto error = error_of("recording_device", {{"operation", "start"},
                                               {"payload", {{"session_id", SID}, {"liveFrameBytes", 99}}}});
    if (c.text) {
      EXPECT_EQ(error, c.text) << c.label;
      EXPECT_EQ(handed().size(), handed_before) << c.label;
      continue;
    }
    EXPECT_EQ(error, NATIVE) << c.label;
    ASSERT_EQ(handed().size(), handed_before + 1) << c.label;
    Json expected{{"session_id", SID},
                  {"sessionId", SID},
                  {"scope", scope()},
                  {"operation", "start"},
                  {"liveTranscription", true}};
    if (c.live_frame_bytes) expected["liveFrameBytes"] = *c.live_frame_bytes;
    EXPECT_EQ(handed().back(), expected) << c.label;
  }
  // The recordings API's own text for a recording it does not know.
  EXPECT_EQ(error_of("recording_device", {{"operation", "start"}, {"payload", {{"session_id", OTHER_SID}}}}),
            "Access changed: Recording not found");
}

TEST_F(RecordingDevice, SignOutEmptiesTheScopesAndTheTasks) {
  sign_in();
  // Fills the scope cache and accounts for the first of the two /me requests counted at the end.
  ASSERT_EQ(resolve(), scope());
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  voice::recording_task_registry().insert(SID, endless_task(stopped));

  // Start-up hands sign-out the recorder's reset.
  account::install_account_resets({voice::recorder_account_reset()});
  ASSERT_TRUE(signin::sign_out(account::AppHandle{&harness::fake_app(), nullptr, std::nullopt}, false));
  // The installed resets are shared by the process, so they are taken out again before other tests
  // sign out.
  account::install_account_resets({});
  EXPECT_EQ(handed(), (std::vector<Json>{{{"operation", "clear"}}}));
  EXPECT_TRUE(eventually(*stopped));
  EXPECT_EQ(voice::recording_task_registry().size(), 0u);

  sign_in();
  EXPECT_EQ(resolve(), scope());
  // Once before the sign-out and once after it: the second sign-in was not served the old scope.
  EXPECT_EQ(me_requests(), 2u);
}

}  // namespace
}  // namespace voice_test
