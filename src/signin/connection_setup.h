// Connection set-up on the account's cell: a narrow pass-through for a fixed allow-list of
// (method, path) pairs, and the request that asks an agent to stop a running set-up task. The
// UI never holds the cell route's bearer token on this road; the core adds it.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace signin {

inline constexpr std::array<std::string_view, 17> KNOWN_PROVIDERS = {
    "meta",      "slack",     "google",     "stripe",      "vercel",         "tiktok",
    "openai",    "shopify",   "mistral",    "meta_ai",     "whatsapp",       "together",
    "anthropic", "google_ai", "google_ads", "google_meet", "microsoft_teams"};
inline constexpr std::array<std::string_view, 4> WORKPLACE_PROVIDERS = {"slack", "google", "google_meet",
                                                                        "microsoft_teams"};

inline constexpr std::size_t SETUP_BODY_MAX = 16000;
inline constexpr std::chrono::seconds SETUP_REQUEST_TIMEOUT{20};
inline constexpr std::chrono::seconds PAUSE_REQUEST_TIMEOUT{12};
inline constexpr std::size_t SETUP_AGENT_NAME_MAX = 200;
inline constexpr std::size_t SETUP_TASK_ID_MAX = 200;
inline constexpr std::size_t SETUP_CONTEXT_ID_MAX = 512;

bool is_known_provider(std::string_view provider);
bool is_workplace_provider(std::string_view provider);
// 1 to 200 ASCII letters, digits, "-" or "_".
bool is_setup_agent_name(std::string_view segment);
bool has_hash_mark(std::string_view text);

// Whether the method and path match a row of the allow-list.
bool is_allowed_setup_request(std::string_view path, std::string_view method);

base::Result<base::Json> connection_request(shell::App& app, std::string path, std::string method,
                                            std::optional<base::Json> body);
base::Result<void> cancel_connection_task(shell::App& app, std::string agent_name, std::string task_id);

}  // namespace signin
