// The web apps of the user's agents as the service serves them on the account's cell route: the
// apps shared with the user, one agent's apps, and a fresh token for one app's page with the
// page URL built from it. The token is the page's credential: neither it nor the page URL
// appears in a log line or an error text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "agents/app_token.h"
#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace missions {

inline constexpr std::size_t APP_AGENT_NAME_MAX_BYTES = 128;
inline constexpr std::string_view NO_WORKSPACE_APP_TOKEN = "app token: no token in response";

// 1 to 128 bytes of A-Z, a-z, 0-9, ".", "_" and "-", neither "." nor "..".
bool is_app_agent_name(std::string_view name);
// 1 to 48 bytes of a-z, 0-9 and "-".
bool is_app_slug(std::string_view slug);

// {base}/a/{agent}/apps/{app}/{extra}... with every value one percent-encoded segment and one
// trailing empty segment of the base dropped; an empty extra segment ends the URL in "/".
// "coordinator URL: {}", "coordinator URL cannot hold path segments".
base::Result<std::string> agent_app_url(std::string_view base, std::string_view agent, std::string_view app,
                                        std::span<const std::string_view> extra);

// GET {base}/me/apps/shared; the answer's JSON, whatever its shape.
base::Result<base::Json> list_shared_apps(shell::App& app);
// GET {base}/a/{agent}/apps; the body as one text, unparsed.
base::Result<base::Json> workspace_agent_apps(shell::App& app, const std::string& agent);
// The service's token reply with "url" set to the app page, once the page has answered.
base::Result<base::Json> workspace_app_token(shell::App& app, const std::string& agent,
                                             const std::string& slug,
                                             const agents::AppTokenOptions& options = {});

}  // namespace missions
