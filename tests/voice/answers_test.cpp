/*
 * Checks how voice replies are adapted to the route in use, which conflict details may be passed
 * on, and how spoken audio is streamed to a window. Replies go through tables that compare the
 * whole JSON result, so a field wrongly kept or added fails as surely as a wrong value. WebSocket
 * addresses are expected to be built from the route's base, never taken from the answer. Audio
 * passes through a sink callback that collects messages and can act as a closed window, which
 * exposes both the size cap and the error paths.
 */
#include "voice/answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const char DIRECT_MESSAGE[] =
    "voice.direct_required: Voice on your hardware needs a direct connection to the computer that keeps "
    "your workspace.";

TEST(RewriteVoiceReply, Cases) {
  struct Case {
    const char* label;
    const char* operation;
    json answer;
    // The route's base URL. Its scheme decides between ws and wss and whether streaming is
    // offered; its host and port go into the rebuilt address.
    const char* base;
    // Whether the route is direct. It matters to capabilities that demand a direct connection; the
    // session rewrites give the same kind of URL either way.
    bool direct;
    json expected;
  };
  // The foreign websocket_url must be replaced by one made from the base and websocket_path, while
  // unrelated fields such as session_ref survive.
  const json live = {{"protocol", "cell-v1"},
                     {"websocket_path", "/v1/voice-live/google/stream"},
                     {"websocket_url", "wss://elsewhere.example/steal"},
                     {"session_ref", "x"}};
  // Differs from `live` in its protocol, so a live-session reply loses the URL instead of having
  // it rebuilt. Under the operation "live" the same answer passes untouched.
  const json live_other = {{"protocol", "cell-v2"},
                           {"websocket_path", "/v1/voice-live/google/stream"},
                           {"websocket_url", "wss://elsewhere.example/steal"}};
  // For capabilities, only a boolean true is a demand for a direct route. When the route cannot
  // meet it, `available` becomes false and the message is added, even if `available` was absent.
  // An http base turns streaming off, and a null answer is treated as an empty object, but an
  // array is left alone. For sessions, https becomes wss and http becomes ws; host and port 8443
  // are kept, while the base's path, query and fragment are dropped.
  const Case cases[] = {
      {"capabilities demanding direct over the relay",
       "capabilities",
       {{"requires_direct", true}, {"available", true}, {"transcription_streaming", true}, {"x", 1}},
       "https://coord.example/v1/cells/proxy",
       false,
       {{"requires_direct", true},
        {"available", false},
        {"message", DIRECT_MESSAGE},
        {"transcription_streaming", true},
        {"x", 1}}},
      {"require_customer counts the same",
       "capabilities",
       {{"require_customer", true}},
       "https://c.example",
       false,
       {{"require_customer", true}, {"available", false}, {"message", DIRECT_MESSAGE}}},
      {"the same over a direct-capable https route",
       "capabilities",
       {{"requires_direct", true}, {"available", true}, {"transcription_streaming", true}},
       "https://c.example",
       true,
       {{"requires_direct", true}, {"available", true}, {"transcription_streaming", true}}},
      {"a direct-capable http route loses streaming",
       "capabilities",
       {{"requires_direct", true}, {"available", true}, {"transcription_streaming", true}},
       "http://127.0.0.1:9",
       true,
       {{"requires_direct", true}, {"available", true}, {"transcription_streaming", false}}},
      {"a string true is no demand",
       "capabilities",
       {{"requires_direct", "true"}, {"available", true}},
       "https://c.example",
       false,
       {{"requires_direct", "true"}, {"available", true}}},
      {"a null answer on http",
       "capabilities",
       nullptr,
       "http://c.example",
       false,
       {{"transcription_streaming", false}}},
      {"an array passes unchanged", "capabilities", json::array({1}), "http://c.example", false,
       json::array({1})},
      {"transcription session on https",
       "transcription-session",
       {{"websocket_url", "wss://evil.example/x?token=1"}, {"session_id", "s"}},
       "https://cell.example:8443/base?q=1#f",
       true,
       {{"websocket_url", "wss://cell.example:8443/v1/voice-talk/stream"}, {"session_id", "s"}}},
      {"transcription session on http",
       "transcription-session",
       {{"websocket_url", "javascript:alert(1)"}},
       "http://127.0.0.1:4000/x",
       false,
       {{"websocket_url", "ws://127.0.0.1:4000/v1/voice-talk/stream"}}},
      {"transcription session on the relay base",
       "transcription-session",
       json::object(),
       "https://coord.example/v1/cells/proxy",
       false,
       {{"websocket_url", "wss://coord.example/v1/voice-talk/stream"}}},
      {"transcription session, null answer",
       "transcription-session",
       nullptr,
       "https://c.example",
       true,
       {{"websocket_url", "wss://c.example/v1/voice-talk/stream"}}},
      {"live session of the cell's protocol",
       "live-session",
       live,
       "https://coord.example/v1/cells/proxy?a=b",
       false,
       {{"protocol", "cell-v1"},
        {"websocket_path", "/v1/voice-live/google/stream"},
        {"websocket_url", "wss://coord.example/v1/voice-live/google/stream"},
        {"session_ref", "x"}}},
      {"live session on http",
       "live-session",
       live,
       "http://127.0.0.1:4000",
       true,
       {{"protocol", "cell-v1"},
        {"websocket_path", "/v1/voice-live/google/stream"},
        {"websocket_url", "ws://127.0.0.1:4000/v1/voice-live/google/stream"},
        {"session_ref", "x"}}},
      {"live session of another protocol",
       "live-session",
       live_other,
       "https://c.example",
       true,
       {{"protocol", "cell-v2"}, {"websocket_path", "/v1/voice-live/google/stream"}}},
      {"live session of another path",
       "live-session",
       {{"protocol", "cell-v1"}, {"websocket_path", "/v1/other"}, {"websocket_url", "wss://x.example/"}},
       "https://c.example",
       true,
       {{"protocol", "cell-v1"}, {"websocket_path", "/v1/other"}}},
      {"other operations keep their websocket_url", "live", live_other, "https://c.example", true,
       live_other},
  };
  for (const auto& c : cases) {
    auto got = voice::rewrite_voice_reply(c.operation, c.answer, c.base, c.direct);
    // A failed rewrite has no value, so the test must stop here before `got` is dereferenced.
    ASSERT_TRUE(got) << c.label << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.label << ": " << got->dump();
  }
}

TEST(RewriteVoiceReply, RoutesThatCannotCarryWebSockets) {
  // The base is parsed for this operation too, although its reply needs no WebSocket address.
  EXPECT_EQ(voice::rewrite_voice_reply("language", json::object(), "not a url", true).error().message,
            "Invalid voice route");
  // A mailto base parses as a URL but has no host to build an address from. A transcription
  // session cannot do without one, so the rewrite fails.
  EXPECT_EQ(voice::rewrite_voice_reply("transcription-session", json::object(), "mailto:a@b.example", true)
                .error()
                .message,
            "Invalid voice route");
  // A live session on such a base only loses its URL.
  auto live = voice::rewrite_voice_reply(
      "live-session",
      {{"protocol", "cell-v1"}, {"websocket_path", "/v1/voice-live/google/stream"}, {"websocket_url", "x"}},
      "mailto:a@b.example", true);
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->contains("websocket_url"));
}

TEST(LiveVoiceConflict, OnlyAPrivateVoiceReasonIsPassedOnRebuilt) {
  // Adds fields that must not come through: `secret` inside the detail and `trace` beside it. The
  // expected text holds just the code and the reason, because it is rebuilt from those two.
  auto body = [](json reason) {
    return json{{"detail", {{"reason", reason}, {"code", "voice_live_unavailable"}, {"secret", "s"}}},
                {"trace", "internal"}};
  };
  EXPECT_EQ(
      voice::live_voice_conflict_error("live-session", 409, body("private_voice_off")),
      R"(HTTP 409 Conflict (live voice start): {"detail":{"code":"voice_live_unavailable","reason":"private_voice_off"}})");
  // The bare prefix is accepted, so nothing has to follow it. The prefix is 14 bytes, so 50 more
  // letters reach the limit of 64 and the 51 in the refused list make 65.
  EXPECT_TRUE(voice::live_voice_conflict_error("live-session", 409, body("private_voice_")));
  EXPECT_TRUE(
      voice::live_voice_conflict_error("live-session", 409, body("private_voice_" + std::string(50, 'a'))));

  // Each entry breaks a single condition, with status and operation left valid, so a refusal
  // points to that condition. Past the prefix, digits and capitals are refused.
  const std::vector<std::pair<std::string, json>> refused = {
      {"capital letter", body("private_voice_Off")},
      {"digit", body("private_voice_2")},
      {"65 bytes", body("private_voice_" + std::string(51, 'a'))},
      {"other prefix", body("public_voice_off")},
      {"reason not text", body(5)},
      {"other code", {{"detail", {{"code", "other"}, {"reason", "private_voice_off"}}}}},
      {"detail a string", {{"detail", "private_voice_off"}}},
  };
  for (const auto& [label, b] : refused) {
    EXPECT_FALSE(voice::live_voice_conflict_error("live-session", 409, b)) << label;
  }
  // The reason alone is not enough: the status must be 409 and the operation must be the live
  // session start.
  EXPECT_FALSE(voice::live_voice_conflict_error("live-session", 403, body("private_voice_off")));
  EXPECT_FALSE(voice::live_voice_conflict_error("live", 409, body("private_voice_off")));
}

TEST(SpeechStream, AMessageIsTheJsonTextOfTheByteValues) {
  std::string every;
  // Covers all 256 byte values, counting down from 255, so each possible number is written once.
  for (int b = 255; b >= 0; --b) every.push_back(static_cast<char>(b));
  // The digit counts' edges, nothing, and every value once.
  for (const std::string& bytes :
       {std::string("\x09\x0a\x63\x64", 4), std::string(1, '\0'), std::string(), every}) {
    json values = json::array();
    // Where char is signed, byte 255 would otherwise enter the expected array as -1.
    for (char c : bytes) values.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(voice::speech_message(bytes), values.dump()) << bytes.size() << " bytes";
  }
}

TEST(SpeechStream, ChunksAsByteArraysUpToTheCap) {
  std::vector<json> messages;
  bool open = true;
  // Stands in for the window. Returning false means it is closed, which SpeechStream must turn
  // into an error for its caller.
  voice::ChunkSink sink = [&](std::string text) {
    if (!open) return false;
    const json m = json::parse(text);
    messages.push_back(m.size() <= 8 ? m : json(m.size()));  // big ones by their size
    return true;
  };
  {
    voice::SpeechStream speech(sink);
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    ASSERT_TRUE(speech.chunk(std::string("\x00\x7f\xff", 3)));
    // Brings the total to 3 + 5,000,000 + 999,996 = 5,999,999 bytes, one short of the cap. The
    // count is of audio bytes, not of the longer JSON text.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(speech.chunk(std::string(i < 5 ? 1'000'000 : 999'996, 'a')));
    ASSERT_TRUE(speech.chunk("b"));  // exactly the cap
    // The total stands at exactly 6,000,000, so one more byte is refused.
    auto crossing = speech.chunk("c");
    ASSERT_FALSE(crossing);
    EXPECT_EQ(crossing.error().message, "Spoken response is too large");
    // Three bytes, six large chunks and "b" make eight messages; the refused chunk must not have
    // reached the sink.
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[0], json::parse("[0,127,255]"));
    EXPECT_EQ(messages[6], json(999'996));
    EXPECT_EQ(messages[7], json::parse("[98]"));
  }
  messages.clear();
  {
    voice::SpeechStream speech(sink);
    auto end = speech.finish();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, json::object());
    // Finishing sends an empty array even when no chunk came before it, so the window still
    // receives an end mark.
    EXPECT_EQ(messages, std::vector<json>{json::array()});
    // The lambda reads `open` by reference, so this closes the window for the stream that already
    // holds the sink. Both chunk() and finish() must then report it.
    open = false;
    EXPECT_EQ(speech.chunk("x").error().message, "Voice window closed");
    EXPECT_EQ(speech.finish().error().message, "Voice window closed");
  }
}

}  // namespace
