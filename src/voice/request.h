// The voice commands around the pipeline: "voice_request" with its checks, its place in the
// registry and its cancellation, "cancel_voice_request", and the "warm_voice" announcement.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "agents/warm_intents.h"
#include "base/result.h"
#include "state/app_state.h"
#include "voice/answers.h"
#include "voice/pipeline.h"

namespace voice {

inline constexpr std::string_view UNKNOWN_VOICE_OPERATION = "Unknown voice operation";
// The payload as compact JSON may hold this many bytes.
inline constexpr std::size_t VOICE_PAYLOAD_MAX = 5'200'000;
inline constexpr std::size_t VOICE_WARM_AGENT_MAX = 128;
inline constexpr std::size_t VOICE_WARM_CONTEXT_MAX = 200;

// 32 hexadecimal digits in either case, or the 8-4-4-4-12 form, bare, in braces or after
// "urn:uuid:".
bool is_voice_request_id(std::string_view text);

// "voice_request": "Unknown voice operation", "Invalid voice request", "voice.busy: ...", then the
// run registered under `id` (the text as sent). A cancel that comes before the run has its result
// wins: "Voice request cancelled", and nothing more reaches the sink.
base::Result<nlohmann::json> voice_request(const account::AppHandle& app,
                                           state::VoiceRequestRegistry& registry, std::string id,
                                           std::string_view operation, const nlohmann::json& payload,
                                           const std::optional<nlohmann::json>& context,
                                           const ChunkSink& on_chunk, const VoiceEnvironment& env = {});

// "cancel_voice_request": stops the request registered under exactly this id, if any.
void cancel_voice_entry(state::VoiceRequestRegistry& registry, std::string_view id);

// "warm_voice": null at once for names outside the limits; the service context's error; otherwise
// one warm intent on a detached task, whose outcome is dropped.
base::Result<void> warm_voice(const account::AppHandle& app, std::string_view agent,
                              std::string_view context_id,
                              const agents::TaskSpawner& spawn = agents::spawn_detached);

}  // namespace voice
