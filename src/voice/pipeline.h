// One voice operation against the account's cell: the session and route, the request shaped from
// the operation table, the privacy rule for audio, and the answer or failure as the command's
// result. The caller's stop token ends every wait at once.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "coordinator/route_state.h"
#include "voice/answers.h"
#include "voice/operations.h"
#include "voice/privacy.h"

namespace voice {

inline constexpr std::string_view VOICE_UNAVAILABLE_TEXT =
    "voice.unavailable: Voice connection is unavailable";
inline constexpr std::string_view VOICE_UNEXPLAINED_TEXT =
    "voice.unavailable: Voice connection is unavailable. Your conversation is in chat.";
inline constexpr std::string_view INVALID_VOICE_RESPONSE = "Invalid voice response";

struct VoiceEnvironment {
  coordinator::RouteEnvironment route;  // how the cell route is found
  PrivacyEnvironment privacy;           // the policy cache; its sender also sends the operation
};

// The result is a JSON value or the error text the command answers with. Only "speech" sends on
// the sink. A stop gives "Voice request cancelled" and nothing further reaches the sink.
base::Result<nlohmann::json> run_voice_request(const account::AppHandle& app, std::string_view operation,
                                               const VoiceOperation& op, const nlohmann::json& payload,
                                               const std::optional<nlohmann::json>& context,
                                               const ChunkSink& on_chunk, std::stop_token stop,
                                               const VoiceEnvironment& env = {});

}  // namespace voice
