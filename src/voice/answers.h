// What a voice answer of the cell becomes for the web UI: spoken replies passed on chunk by chunk,
// and replies whose session WebSocket URLs the client builds itself on its own route's host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/client.h"

namespace voice {

// Takes one message for the calling window, as its JSON text; false when the window is gone.
using ChunkSink = std::function<bool(std::string message_json)>;

inline constexpr std::size_t SPEECH_CAP = 6'000'000;
inline constexpr std::string_view SPEECH_TOO_LARGE = "Spoken response is too large";
inline constexpr std::string_view VOICE_WINDOW_CLOSED = "Voice window closed";
inline constexpr std::string_view SPEECH_INTERRUPTED = "voice.interrupted: Speech connection interrupted";
// What a run gives when its stop token ends a wait.
inline constexpr std::string_view VOICE_REQUEST_CANCELLED = "Voice request cancelled";
inline constexpr std::string_view DIRECT_REQUIRED_SHORT_TEXT =
    "voice.direct_required: Voice on your hardware needs a direct connection to the computer that keeps "
    "your workspace.";
inline constexpr std::string_view TRANSCRIPTION_STREAM_PATH = "/v1/voice-talk/stream";
inline constexpr std::string_view LIVE_VOICE_PROTOCOL = "cell-v1";
inline constexpr std::string_view LIVE_VOICE_STREAM_PATH = "/v1/voice-live/google/stream";

// One chunk as the message the UI reads: the JSON text of the array of its byte values, written
// straight from the bytes (a JSON array of them would take 16 bytes a value, and a large chunk's
// fresh memory is what costs).
std::string speech_message(std::string_view bytes);

// The running side of one spoken answer: the byte total against the cap, and each chunk handed to
// the sink as it comes. Nothing is held across chunks.
class SpeechStream {
 public:
  explicit SpeechStream(const ChunkSink& sink) : sink_(sink) {}

  // "Spoken response is too large" (the chunk not sent) or "Voice window closed".
  base::Result<> chunk(std::string_view bytes);
  // The end message; {} once the sink took it.
  base::Result<nlohmann::json> finish();

  std::size_t total() const { return total_; }

 private:
  const ChunkSink& sink_;
  std::size_t total_ = 0;
};

// Reads the body of a 2xx "speech" answer into the sink. A stop ends it at once with "Voice request
// cancelled"; a body that breaks off gives "voice.interrupted: ...".
base::Result<nlohmann::json> stream_speech(http::Response& response, const ChunkSink& sink,
                                           std::stop_token stop);

// The answer of a 2xx JSON reply as the UI gets it; "Invalid voice route".
base::Result<nlohmann::json> rewrite_voice_reply(std::string_view operation, nlohmann::json answer,
                                                 std::string_view base_url, bool direct_allowed);

// The live session's WebSocket URL on the route base, for a "live-session" answer that names the
// cell's own protocol and stream path; none otherwise.
std::optional<std::string> live_voice_websocket_url(std::string_view operation, const nlohmann::json& answer,
                                                    const base::Url& base);

// The sanitised error of a refused live voice start (409 with a private-voice reason); none for
// any other failure.
std::optional<std::string> live_voice_conflict_error(std::string_view operation, std::uint16_t status,
                                                     const nlohmann::json& body);

}  // namespace voice
