// The view and voice context the web UI passes with a message, rebuilt into clean metadata
// objects: only documented members and values, every text bounded, coordinates clamped and
// rounded. An input that is not acceptable at all gives none and the member is left out.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace a2a {

using base::Json;

// The prefix of the window grant tokens the Host issues; shared with window sharing, which
// checks the same tokens.
inline constexpr std::string_view WINDOW_GRANT_PREFIX = VANTOR_WINDOW_GRANT_PREFIX;
inline constexpr std::size_t WINDOW_GRANT_TOKEN_BYTES = 68;

// {"anchor", "frame", "frame_missing", "grant", "mode", "pins", "pointer", "target", "v": 1}.
std::optional<Json> view_context_json(const Json& input);

// {"mode", "last_heard", "interrupted"}, and for mode "live" the spoken-conversation members.
std::optional<Json> voice_context_json(const Json& input);

// "view-frame-" + 1 to 64 of [A-Za-z0-9-] + ".jpg".
bool is_view_frame_name(std::string_view name);

// WINDOW_GRANT_PREFIX followed by 64 lower-case hexadecimal digits.
bool is_window_grant_token(std::string_view token);

}  // namespace a2a
