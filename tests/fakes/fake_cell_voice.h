// The voice endpoints of the fake cell, each authorised (else 401); scripted answers (speech
// streams, error bodies, hangs, policy demands) go first. Unscripted they answer as the dev
// service does:
//
//   GET  /me/voice-conversation/policy          {"require_customer": false, "requires_direct": false}
//   GET  /me/voice-conversation                 {"available": true, "transcription_streaming": false,
//                                               "speech_available": true, "languages": ["de", "en"]}
//   GET  /me/voice-conversation/language        {"language": "en"}
//   PUT  /me/voice-conversation/language        {"language"} as sent; 422 without a string "language"
//   POST /me/voice-conversation/turn            {"complete": true}
//   POST /me/voice-conversation/detect          {"language": "en", "speech": true, "complete": true}
//   POST /me/voice-conversation/review          {"text": FAKE_VOICE_TEXT}
//   POST /me/voice-conversation/speech          FAKE_SPEECH_BODY in a few chunks with short pauses
//   POST /me/voice-transcription/clip           {"text": FAKE_CLIP_TEXT}
//   POST /me/voice-conversation/transcription-session
//                                               a one-use ticket: {"ticket" (the build's prefix
//                                               and 32 hex digits), "expires_at" (in 5 minutes),
//                                               "websocket_url" (elsewhere; the client moves it onto
//                                               its route), "dictation" (1 when asked for),
//                                               "max_seconds": 1800, "continuous" as asked}
//   GET  /v1/voice-talk/stream                  a WebSocket upgrade (fake_websocket.h); anything
//                                               else 400. The first message must be {"ticket"} with
//                                               a minted, unused ticket, else the socket closes with
//                                               4401. Then {"type": "ready"} and the frames scripted
//                                               for the session (script_voice_talk), or: for
//                                               dictation {"type": "partial"} after the first audio
//                                               and {"type": "final"} after two seconds of it; for one
//                                               utterance its final once the input ends; for a
//                                               continuous listener, a burst ("begin" {id}, audio,
//                                               "flush" {id}) is heard as {"type": "partial"} on
//                                               its first audio and {"type": "final", "text":
//                                               FAKE_CLIP_TEXT} when flushed, with its id, then
//                                               {"type": "flushed", "id"}. {"type":
//                                               "end"} from the client is answered {"type": "end",
//                                               "reason": "finished"} and the socket closes.
//   GET  /me/voice-live                         {"available": true, "engine": "openai"}
//   POST /me/voice-live/session                 {"session_ref" (the build's prefix and 32 hex digits),
//                                               "protocol": "cell-v1", "websocket_path" (the live
//                                               peer's, fake_live_voice.h), "websocket_url"
//                                               (elsewhere), "ticket" (one use, for the engine
//                                               asked for), "heartbeat_seconds": 15}
//   POST /me/voice-live/session/{ref}/heartbeat {"ok": true}, or {"ok": false, "status": "ended"}
//                                               once ended; /end {"ended": true}; 404 for a ref
//                                               the cell did not hand out
//   GET  /v1/voice-live/google/stream           the live peer (fake_live_voice.h)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cell.h"
#include "fakes/fake_live_voice.h"

namespace fakes {

inline constexpr std::string_view FAKE_VOICE_TEXT = "Hello from the fake cell";
inline constexpr std::string_view FAKE_CLIP_TEXT = "Hello from the microphone";
inline constexpr std::string_view VOICE_POLICY_PATH = "/me/voice-conversation/policy";

// The bytes of the unscripted spoken answer: speech lines of a short tone, then the end line.
std::string fake_speech_body();

void route_voice_endpoints(FakeCell& cell);
// Every voice operation's body is taken as it comes (its query is still checked): for tests of
// the core's pipeline, which hands any payload on unread.
void accept_any_voice_payload(FakeCell& cell);

inline constexpr std::string_view VOICE_TALK_PATH = "/v1/voice-talk/stream";
inline constexpr std::string_view FAKE_PARTIAL_TEXT = "hello from";
// What the socket hears finally, before the review makes it FAKE_VOICE_TEXT.
inline constexpr std::string_view FAKE_HEARD_TEXT = "hello from the fake cell";

// The five characters before every ticket the cell mints (the build's VANTOR_VOICE_TICKET_PREFIX).
std::string_view voice_ticket_prefix();

// The text frames the next voice-talk session sends after its ready frame, in place of its own.
void script_voice_talk(const FakeCell& cell, std::vector<std::string> frames);

struct VoiceTalkRecord {
  std::size_t tickets = 0;   // minted
  std::size_t sessions = 0;  // that got their ready frame
  std::size_t audio_bytes = 0;
  std::vector<int> refused;  // close codes of sessions refused at the ticket message
};
VoiceTalkRecord voice_talk_record(const FakeCell& cell);

// The live voice peer of the cell.
FakeLiveVoice& live_voice_of(const FakeCell& cell);

// The policy requests the cell has seen whose query is `query` ("" or "?..." as sent).
std::size_t voice_policy_hits(const FakeCell& cell, std::string_view query);

}  // namespace fakes
