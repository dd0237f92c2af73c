// "app_token": a short-lived app-page token from the agent, the address of the app page built
// from it (the relay form turned into the coordinator's direct form), and a probe that the page
// answers. The token is the page's credential: the page URL appears in no log line or error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "http/client.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::size_t APP_SLUG_MAX_BYTES = 48;
inline constexpr std::chrono::seconds APP_PAGE_PROBE_TIMEOUT{20};
inline constexpr std::string_view NO_APP_TOKEN = "apps token: no token in response";

// 1 to 48 bytes of "a"-"z", "0"-"9" and "-".
bool is_app_slug(std::string_view slug);

// POST of {} to `url` on the shared service client, with the bearer token when there is one.
http::RequestBuilder build_app_token_request(std::string_view url, const std::optional<std::string>& token);

// GET of the page with "Accept: text/html" and no Authorization, redirects followed; 200 to 399
// pass and the body is not read. "app page: {}", "HTTP {status} (app page)".
base::Result<void> probe_app_page(const base::Url& page, std::chrono::milliseconds timeout,
                                  std::stop_token stop = {});

// {agent base}/apps/{slug}/t/{token}/ with the token as one segment, in its direct form.
base::Result<std::string> app_page_url(std::string_view agent_base, std::string_view slug,
                                       std::string_view token);

struct AppTokenOptions {
  std::chrono::milliseconds probe_timeout = APP_PAGE_PROBE_TIMEOUT;
};

// The agent's token answer with "url" set to the app page.
base::Result<base::Json> app_token(state::AppState& state, const std::string& agent_id,
                                   const std::string& slug, const AppTokenOptions& options = {},
                                   std::stop_token stop = {});

}  // namespace agents
