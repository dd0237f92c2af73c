// "transcript_request": a room's transcript on the account's cell, read or corrected through four
// fixed forms of path and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "voice/pipeline.h"

namespace voice {

inline constexpr std::chrono::seconds TRANSCRIPT_REQUEST_TIMEOUT{20};
// The longest PATCH body as compact JSON.
inline constexpr std::size_t TRANSCRIPT_BODY_MAX = 20'000;
inline constexpr std::size_t TRANSCRIPT_ROOM_ID_MAX = 200;

inline constexpr std::string_view INVALID_TRANSCRIPT_ROOM = "Invalid Room";
inline constexpr std::string_view INVALID_TRANSCRIPT_REQUEST = "Invalid transcript request";
inline constexpr std::string_view TRANSCRIPT_INTERRUPTED = "Transcript connection interrupted";
inline constexpr std::string_view INVALID_TRANSCRIPT_RESPONSE = "Invalid transcript response";

// The path under "/transcript/" as it is sent: "live", "live?after_revision=U", "U/history", or
// with a body "U". A "+" before the revision's digits is dropped, since the cell would read it as a
// blank. Fails with "Invalid transcript request".
base::Result<std::string> transcript_path(std::string_view path, const std::optional<nlohmann::json>& body);

// "{base}/rooms/{room}/transcript/{path}" as text, after every trailing "/" of the base is removed.
std::string transcript_url(std::string_view base, std::string_view room_id, std::string_view path);

// The cell's JSON answer unchanged, or one error text. A body of null is no body.
base::Result<nlohmann::json> transcript_request(const account::AppHandle& app, std::string_view room_id,
                                                std::string_view path,
                                                const std::optional<nlohmann::json>& body,
                                                const VoiceEnvironment& env = {});

}  // namespace voice
