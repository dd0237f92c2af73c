// The voice endpoints of the fake cell, each authorised (else 401); scripted answers (speech
// streams, error bodies, hangs, policy demands) go first. Unscripted they answer as the dev
// service does:
//
//   GET  /me/voice-conversation/policy          {"require_customer": false, "requires_direct": false}
//   GET  /me/voice-conversation                 {"available": true, "transcription_streaming": true,
//                                               "languages": ["de", "en"]}
//   GET  /me/voice-conversation/language        {"language": "en"}
//   PUT  /me/voice-conversation/language        {"language"} as sent; 422 without a string "language"
//   POST /me/voice-conversation/turn            {"complete": true}
//   POST /me/voice-conversation/detect          {"language": "en", "speech": true}
//   POST /me/voice-conversation/review          {"text": FAKE_VOICE_TEXT}
//   POST /me/voice-conversation/speech          FAKE_SPEECH_BODY in a few chunks with short pauses
//   POST /me/voice-transcription/clip           {"text": FAKE_VOICE_TEXT}
//   POST /me/voice-conversation/transcription-session
//                                               {"session_id", "websocket_url"} (a URL elsewhere)
//   GET  /me/voice-live                         {"available": true}
//   POST /me/voice-live/session                 {"session_ref" (the build's prefix and 32 hex digits),
//                                               "protocol": "cell-v1", "websocket_path", "websocket_url"}
//   POST /me/voice-live/session/{ref}/heartbeat {"ok": true}; /end {"ended": true}; 404 for a ref
//                                               not of that form
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fakes/fake_cell.h"

namespace fakes {

inline constexpr std::string_view FAKE_VOICE_TEXT = "Hello from the fake cell";
inline constexpr std::string_view VOICE_POLICY_PATH = "/me/voice-conversation/policy";

// The bytes of the unscripted spoken answer (every byte value, a few times over).
std::string fake_speech_body();

void route_voice_endpoints(FakeCell& cell);

// The policy requests the cell has seen whose query is `query` ("" or "?..." as sent).
std::size_t voice_policy_hits(const FakeCell& cell, std::string_view query);

}  // namespace fakes
