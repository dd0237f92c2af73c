// Two checks that window sharing makes before it talks to the Host or to the service: the form
// of a window grant token, and the address of a screen recovery request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/vault.h"
#include "base/result.h"

#ifndef VANTOR_WINDOW_GRANT_PREFIX
#error "VANTOR_WINDOW_GRANT_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

namespace desktop {

// What the Host puts before the 64 hex digits of its window grant tokens; a build setting
// shared with the Host.
inline constexpr std::string_view WINDOW_GRANT_PREFIX = VANTOR_WINDOW_GRANT_PREFIX;
static_assert(WINDOW_GRANT_PREFIX.size() == 4, "a window grant prefix is four characters");

inline constexpr std::size_t WINDOW_GRANT_TOKEN_SIZE = 68;

// The token unchanged when it is the prefix and 64 lower-case hex digits; "not a window grant"
// otherwise. Only a token that passed may go into a Host request path.
base::Result<std::string> parse_window_grant_token(std::string_view token);

// "{base}/a/{agent}/desktop-recovery" under the current session's coordinator base, refused when
// the agent is no workspace Agent or was connected under another sign-in.
base::Result<std::string> desktop_recovery_url(const std::optional<std::string>& workspace_agent,
                                               const std::optional<account::SessionFingerprint>& recorded,
                                               const account::SessionFingerprint& current);

}  // namespace desktop
