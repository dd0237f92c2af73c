// "voice_request", "cancel_voice_request" and "warm_voice" through the dispatcher and the fake
// shell: the checks before anything is sent, the registry's bound, cancellation and sign-out in
// the middle of speech, a page that goes away, and the warm-up announcement.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_cell_voice.h"
#include "signin/sign_out.h"
#include "voice/fixture.h"
#include "voice/request.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using shell::IpcAnswer;

constexpr char SPEECH[] = "/me/voice-conversation/speech";
constexpr char TURN[] = "/me/voice-conversation/turn";
// Written in lower case with hyphens. One test below starts speech under the same digits in upper
// case and cancels with this spelling.
constexpr char ID[] = "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Pads n with zeros to twelve digits, so id_of(8) ends in 000000000008. Different numbers give
// different ids, which lets one test hold several requests open at once.
std::string id_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Channel 1 becomes the string "__CHANNEL__:1". The number after the colon comes back as
// channel_id on the messages the page receives.
Json request_args(std::string_view id, std::string_view operation, Json payload = Json::object(),
                  int channel = 1) {
  return Json{{"id", id},
              {"operation", operation},
              {"payload", std::move(payload)},
              {"onChunk", fmt::format("__CHANNEL__:{}", channel)}};
}

// An error's body is a JSON string, so parsing takes the quotes off. An answer of another kind
// gives nullopt, which fails a comparison with a message instead of throwing.
std::optional<std::string> error_in(const IpcAnswer& a) {
  if (a.kind != IpcAnswer::Kind::error) return std::nullopt;
  return Json::parse(a.body).get<std::string>();
}

class VoiceCommands : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    sign_in();
  }
  // A test must see its requests through to their answers; one still running here would show up as
  // an entry in the registry.
  void TearDown() override { EXPECT_EQ(harness::fake_state().voice_requests().size(), 0u); }

  // Queue the stream before starting the request that is to receive it. The test keeps the
  // returned handle and decides when bytes arrive and when the body ends.
  std::shared_ptr<fakes::ChunkStream> script_stream() {
    auto stream = std::make_shared<fakes::ChunkStream>();
    cell_.script("POST", SPEECH, Answer::chunked(stream, 200, {{"content-type", "audio/mpeg"}}));
    return stream;
  }
  // The 20 second bound turns a request that hangs into a failure. The empty answer returned then
  // lets the test carry on to its own comparison.
  IpcAnswer wait(const std::shared_ptr<ipc_test::AnswerBox>& box) {
    auto answer = box->wait(20s);
    if (!answer) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *answer;
  }
  std::vector<Json> messages() const {
    std::vector<Json> out;
    for (const auto& m : harness::fake_app().channel_messages()) out.push_back(m.message);
    return out;
  }
  // A speech request under way, its first chunk on the page.
  std::shared_ptr<ipc_test::AnswerBox> speaking(const std::shared_ptr<fakes::ChunkStream>& stream,
                                                std::string_view id = ID) {
    auto box = start_call("voice_request", request_args(id, "speech", Json{{"text", "hi"}}));
    stream->send("first");
    // Seeing the chunk on the page proves that the request is registered and its body is flowing,
    // so whatever the test does next lands in mid-speech.
    EXPECT_TRUE(harness::fake_app().wait_for_channel_messages(1, 10s));
    return box;
  }
};

TEST_F(VoiceCommands, TheChecksRunInOrderBeforeAnythingIsSent) {
  // Both the operation and the id are wrong here, and the operation's message wins. The next call
  // keeps the bad id with a known operation, which brings out the id's message.
  EXPECT_EQ(error_of("voice_request", request_args("not-an-id", "sing")), "Unknown voice operation");
  EXPECT_EQ(error_of("voice_request", request_args("not-an-id", "turn")), "Invalid voice request");
  EXPECT_EQ(
      error_of("voice_request",
               {{"id", ID}, {"operation", "speech"}, {"payload", Json::object()}, {"onChunk", "speech"}}),
      "invalid args `onChunk` for command `voice_request`: invalid channel value `speech`, expected a "
      "string in the `__CHANNEL__:ID` format");
  EXPECT_TRUE(voice_requests().empty());
}

TEST_F(VoiceCommands, IdForms) {
  // Four shapes pass: 32 plain digits, the hyphenated form, that form in braces, and that form
  // after "urn:uuid:". Letter case is free in the digits but not in the URN prefix.
  const struct {
    const char* id;
    bool accepted;
  } cases[] = {
      {"0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b", true},
      {"0F8E2C4A1B3D4E5F8A9B0C1D2E3F4A5B", true},
      {"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"0F8E2C4A-1b3d-4E5F-8a9b-0C1D2E3F4A5B", true},
      {"{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}", true},
      {"urn:uuid:0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"", false},
      {"0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5", false},            // 31 digits
      {"0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5bb", false},          // 33 digits
      {"0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5g", false},           // not hexadecimal
      {"0f8e2c4a-1b3d4-e5f-8a9b-0c1d2e3f4a5b", false},       // a hyphen out of place
      {"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b ", false},      // trailing blank
      {"{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", false},      // unclosed brace
      {"{0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b}", false},         // braces round the plain form
      {"urn:uuid:0f8e2c4a1b3d4e5f8a9b0c1d2e3f4a5b", false},  // the URN round the plain form
      {"URN:UUID:0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"urn:uuid:{0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = call("voice_request", request_args(c.id, "capabilities"));
    if (c.accepted) {
      EXPECT_EQ(answer.kind, IpcAnswer::Kind::json) << ipc_test::describe(answer);
    } else {
      EXPECT_EQ(error_in(answer), "Invalid voice request");
    }
  }
  // Six rows are marked true, and "capabilities" becomes one GET for each of them. A refused id
  // that still reached the cell would raise the count.
  EXPECT_EQ(cell_.count("GET", "/me/voice-conversation"), 6u)
      << "one request per accepted id, none for a refused one";
}

TEST_F(VoiceCommands, ThePayloadIsMeasuredAsCompactJson) {
  // {"t":"..."} is 8 bytes besides the string; white space in the sent text does not count.
  auto args_text = [](std::size_t compact) {
    // Doubled braces are fmt's escape for single ones. For compact = 20 the string gets 12 x's,
    // and 12 + 8 gives a payload of 20 bytes.
    return fmt::format(R"({{ "id" : "{}" , "operation" : "turn" , "onChunk" : "__CHANNEL__:1" ,
                           "payload" :   {{   "t"   :   "{}"   }}   }})",
                       ID, std::string(compact - 8, 'x'));
  };
  // One byte over the bound gets the same message as a bad id, so the count of POSTs below is
  // checked as well. A payload of exactly VOICE_PAYLOAD_MAX is accepted.
  EXPECT_EQ(error_of("voice_request", Json::parse(args_text(voice::VOICE_PAYLOAD_MAX + 1))),
            "Invalid voice request");
  EXPECT_EQ(cell_.count("POST", TURN), 0u);
  auto answer = call("voice_request", Json::parse(args_text(voice::VOICE_PAYLOAD_MAX)));
  EXPECT_EQ(answer.kind, IpcAnswer::Kind::json) << ipc_test::describe(answer).substr(0, 200);
  ASSERT_EQ(cell_.count("POST", TURN), 1u);
}

TEST_F(VoiceCommands, ANinthRequestIsBusyUntilOneEnds) {
  std::vector<std::shared_ptr<fakes::ChunkStream>> streams;
  std::vector<std::shared_ptr<ipc_test::AnswerBox>> boxes;
  // Eight streams are queued before the first request starts, so whichever request reaches the
  // cell first finds one waiting.
  for (int i = 0; i < 8; ++i) streams.push_back(script_stream());
  for (int i = 0; i < 8; ++i) {
    boxes.push_back(start_call("voice_request", request_args(id_of(i), "speech", Json{{"text", "hi"}}, i)));
  }
  // Once the eight bodies have started, the requests are registered and none can end by itself, so
  // the size checked next cannot shift.
  for (auto& s : streams) ASSERT_TRUE(s->wait_started(10s));
  EXPECT_EQ(harness::fake_state().voice_requests().size(), 8u);
  // Taken before the refusal, since the eight speech requests are already in the cell's record.
  const auto before = voice_requests().size();
  EXPECT_EQ(error_of("voice_request", request_args(id_of(8), "capabilities")), "voice.busy: Voice is busy");
  EXPECT_EQ(voice_requests().size(), before) << "nothing sent for a busy refusal";

  // Which request took which stream is the cell's business; one of them ends.
  streams[0]->finish();
  auto answered = [&] {
    return std::count_if(boxes.begin(), boxes.end(), [](const auto& b) { return b->count() > 0; });
  };
  // Looks every 10 ms for up to 10 seconds, because the test cannot know which box will be
  // answered.
  for (int i = 0; i < 1000 && answered() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(answered(), 1);
  // The place must be free by the time the answer can be seen: this call follows with no further
  // wait.
  EXPECT_EQ(call("voice_request", request_args(id_of(8), "capabilities")).kind, IpcAnswer::Kind::json);

  // Starts at 1 because streams[0] has already been finished.
  for (int i = 1; i < 8; ++i) streams[i]->finish();
  for (auto& box : boxes) EXPECT_EQ(wait(box).body, "{}");
}

TEST_F(VoiceCommands, ARunningIdIsBusyAndFreeAgainOnceItEnds) {
  auto stream = script_stream();
  auto box = speaking(stream);
  // One request is running, so the bound of eight is not what refuses this. The id itself is
  // taken, even for a different operation.
  EXPECT_EQ(error_of("voice_request", request_args(ID, "capabilities")), "voice.busy: Voice is busy");
  stream->finish();
  EXPECT_EQ(wait(box).body, "{}");
  EXPECT_EQ(call("voice_request", request_args(ID, "capabilities")).kind, IpcAnswer::Kind::json);
}

TEST_F(VoiceCommands, CancellingAnIdThatIsNotRunningChangesNothing) {
  // Cancelling an unknown id answers null, not an error. It also leaves no mark behind: the
  // request that follows under the same id runs normally.
  EXPECT_EQ(json_of("cancel_voice_request", {{"id", ID}}), Json());
  EXPECT_EQ(call("voice_request", request_args(ID, "capabilities")).kind, IpcAnswer::Kind::json);
}

TEST_F(VoiceCommands, CancelInTheOtherLetterCaseDoesNothing) {
  auto stream = script_stream();
  const std::string upper = "0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  auto box = speaking(stream, upper);
  // The registry goes by the text of the id as it was sent, so the lower-case spelling does not
  // find the upper-case request.
  EXPECT_EQ(json_of("cancel_voice_request", {{"id", ID}}), Json());
  stream->send("second");
  stream->finish();
  EXPECT_EQ(wait(box).body, "{}");
  auto seen = messages();
  ASSERT_FALSE(seen.empty());
  // An empty array is the end message. Having it last shows that the speech ran to its normal end
  // in spite of the cancel.
  EXPECT_EQ(seen.back(), Json::array());
}

// Cancel and sign-out end a stream alike: the cancelled answer, no end message, the body let go.
TEST_F(VoiceCommands, CancelOrSignOutInTheMiddleOfSpeech) {
  const std::function<void()> stops[] = {
      [&] {
        EXPECT_EQ(json_of("cancel_voice_request", {{"id", ID}}), Json());
      },
      [&] {
        EXPECT_TRUE(signin::sign_out(
            account::AppHandle{&harness::fake_app(), &harness::fake_state(), std::nullopt}, false));
      },
  };
  for (const auto& stop : stops) {
    // The first round's chunk must go, or speaking() would return at once on the old message and
    // the count of one below would fail. Signing in again gives each round a session of its own.
    harness::fake_app().clear();
    sign_in();
    auto stream = script_stream();
    auto box = speaking(stream);
    stop();
    EXPECT_EQ(error_in(wait(box)), "Voice request cancelled");
    EXPECT_TRUE(stream->wait_closed(10s)) << "the speech connection is closed";
    // Bytes sent after the stop must not reach the page. An absence cannot be waited for, so the
    // short sleep gives a stray message time to appear.
    stream->send("late");
    stream->finish();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(messages().size(), 1u) << "nothing after the first chunk, no []";
    EXPECT_EQ(harness::fake_state().voice_requests().size(), 0u);
  }
}

TEST_F(VoiceCommands, APageThatIsGoneEndsTheSpeech) {
  auto stream = script_stream();
  auto box = speaking(stream);
  // The gate closes after the first chunk has got through. The refused delivery of "second" is
  // what ends the request, and the one message counted below is "first".
  harness::fake_app().set_channel_gate([](const shell::ChannelMessage&) { return false; });
  stream->send("second");
  EXPECT_EQ(error_in(wait(box)), "Voice window closed");
  EXPECT_TRUE(stream->wait_closed(10s));
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(VoiceCommands, SpeechReachesTheCallingPageInOrderThenTheEnd) {
  // With nothing scripted, the fake cell answers with its own speech body. Channel 7 and page 42
  // are unlike the defaults, so a message sent to the wrong place would show.
  auto box = start_call("voice_request", request_args(ID, "speech", Json{{"text", "hi"}}, 7), 42);
  EXPECT_EQ(wait(box).body, "{}");
  const auto sent = harness::fake_app().channel_messages();
  ASSERT_GE(sent.size(), 2u);
  std::string bytes;
  // Joins the chunks, since the test does not fix where the body is split. The last message is
  // left out because it must be the empty end marker, checked afterwards.
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].page, 42u);
    EXPECT_EQ(sent[i].channel_id, 7u);
    for (const Json& b : sent[i].message) bytes.push_back(static_cast<char>(b.get<int>()));
  }
  EXPECT_EQ(sent.back().message, Json::array());
  // EXPECT_TRUE on the comparison keeps the raw audio bytes out of a failure's text.
  EXPECT_TRUE(bytes == fakes::fake_speech_body());
}

// --- warm_voice ---

constexpr char WARM_A1[] = "/me/agents/a1/warm-intents";

class WarmVoice : public VoiceTest {
 protected:
  // Counts the tasks the command starts and runs them on threads of their own.
  struct Spawner {
    std::vector<std::thread> threads;
    // Joining here means that once a Spawner goes out of scope its intents are over, and the
    // cell's counts can be read without waiting.
    ~Spawner() {
      for (auto& t : threads) t.join();
    }
    agents::TaskSpawner spawn() {
      // The returned function keeps a pointer to this Spawner, which must therefore outlive it.
      return [this](rt::TaskFn fn) { threads.emplace_back([fn = std::move(fn)] { fn({}); }); };
    }
  };
  base::Result<void> warm(std::string_view agent, std::string_view context, Spawner& spawner) {
    return voice::warm_voice(account::AppHandle{&harness::fake_app(), &harness::fake_state(), std::nullopt},
                             agent, context, spawner.spawn());
  }
};

TEST_F(WarmVoice, OneIntentAnnouncedWhileTheCellStillHoldsItsAnswer) {
  sign_in();
  auto held = std::make_shared<fakes::ChunkStream>();
  cell_.script("POST", WARM_A1, Answer::chunked(held, 200, {{"content-type", "application/json"}}));
  // The blanks round "a1" are trimmed: the intent arrives at the path for plain a1. The null
  // answer comes back while the stream is still held open.
  EXPECT_EQ(json_of("warm_voice", {{"agent", "  a1  "}, {"contextId", "c-7"}}), Json());
  ASSERT_TRUE(held->wait_started(10s)) << "the command answered before the cell did";
  const auto posts = cell_.requests("POST", WARM_A1);
  ASSERT_EQ(posts.size(), 1u);
  // Compared as text, so the order of the keys and the compact form count too.
  EXPECT_EQ(posts[0].body, R"({"surface":"voice","reason":"talk_start","context_id":"c-7"})");
  EXPECT_EQ(posts[0].header("authorization").value_or("").substr(0, 7), "Bearer ");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  held->send("{}");
  held->finish();
}

TEST_F(WarmVoice, NamesOutsideTheLimitsSendNothing) {
  sign_in();
  const struct {
    std::string agent, context;
    bool sent;
  } cases[] = {
      {" \t\u3000 ", "c-7", false},
      {"a1", "\u2003", false},
      {"a1", std::string(201, 'c'), false},
      {"a1", " " + std::string(200, 'c') + " ", true},
      {std::string(129, 'a'), "c-7", false},
      {std::string(128, 'a'), "c-7", true},
      {".", "c-7", false},
      {" .. ", "c-7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " / " + c.context);
    Spawner spawner;
    // A refused name still counts as success to the caller. The number of threads is what tells
    // whether an intent was started.
    EXPECT_TRUE(warm(c.agent, c.context, spawner));
    EXPECT_EQ(spawner.threads.size(), c.sent ? 1u : 0u);
  }
  EXPECT_EQ(json_of("warm_voice", {{"agent", ".."}, {"contextId", "c-7"}}), Json());
}

TEST_F(WarmVoice, SignedOutIsTheServiceContextsError) {
  Spawner spawner;
  // There is no sign_in() in this test. The missing session is reported to the caller before a
  // task is started, unlike a failure of the intent itself.
  auto result = warm("a1", "c-7", spawner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "not signed in");
  EXPECT_TRUE(spawner.threads.empty());
  EXPECT_EQ(error_of("warm_voice", {{"agent", "a1"}, {"contextId", "c-7"}}), "not signed in");
}

TEST_F(WarmVoice, FailuresOfTheIntentReachNoOne) {
  sign_in();
  cell_.script("POST", WARM_A1, Answer::json(500, {{"detail", "boom"}}));
  // Two resets are queued so that a second try after the first would meet one as well; the count
  // below asks for at least two for the same reason.
  cell_.script("POST", WARM_A1, Answer::reset(), 2);
  for (int i = 0; i < 2; ++i) {
    // Declared inside the loop so that the first intent is over before the second begins, and the
    // 500 and the reset are met in that order.
    Spawner spawner;
    EXPECT_TRUE(warm("a1", "c-7", spawner));
  }
  EXPECT_GE(cell_.count("POST", WARM_A1), 2u);
  EXPECT_TRUE(harness::fake_app().events_named("coord://session-ended").empty());
}

TEST_F(WarmVoice, ASlashStaysInOneSegmentAndCallsAreNotMerged) {
  sign_in();
  {
    // The block makes the Spawner join before the cell's requests are read.
    Spawner spawner;
    EXPECT_TRUE(warm("team/a1", "c-7", spawner));
  }
  const auto seen = cell_.requests();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const Recorded& r) { return r.target == "/me/agents/team%2Fa1/warm-intents"; }),
            1);
  EXPECT_EQ(json_of("warm_voice", {{"agent", "a1"}, {"contextId", "c-7"}}), Json());
  EXPECT_EQ(json_of("warm_voice", {{"agent", "a1"}, {"contextId", "c-7"}}), Json());
  // The dispatcher's tasks cannot be joined from here, so the test waits for the second POST to
  // arrive.
  EXPECT_TRUE(cell_.wait_for("POST", WARM_A1, 2, 10s)) << "two calls, two intents";
}

}  // namespace
}  // namespace voice_test
