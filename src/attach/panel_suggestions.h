// Up to three short suggestions for the chat panel of an attached window, asked of the account's
// cell with the window's application, its title and, when the agent holds a live grant on that
// window, a current picture of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "account/app_handle.h"
#include "attach/states.h"
#include "attach/window_grants.h"
#include "base/result.h"
#include "ipc/args.h"

namespace attach {

inline constexpr std::string_view SUGGESTIONS_REFUSED = "suggestions come only from an attached chat";
inline constexpr int SUGGESTION_FRAME_MAX_PX = 768;
inline constexpr std::size_t SUGGESTION_FRAME_MAX_BYTES = 204800;
inline constexpr std::size_t SUGGESTION_APP_MAX = 200;    // characters
inline constexpr std::size_t SUGGESTION_TITLE_MAX = 300;  // characters
inline constexpr std::size_t SUGGESTION_MAX = 80;         // characters
inline constexpr std::size_t SUGGESTIONS_MAX = 3;

// A frame that cannot be had only leaves the picture out.
base::Result<ipc::Json> panel_suggestions(const account::AppHandle& app, std::string_view caller_label,
                                          Attach& attach, const std::string& agent,
                                          const std::string& app_name, const std::string& title,
                                          const std::optional<std::string>& token,
                                          const GrantEnvironment& env = default_grant_environment());

// The answer's strings, trimmed, cut and without empties, at most SUGGESTIONS_MAX.
ipc::Json clean_suggestions(const ipc::Json& answer);

}  // namespace attach
