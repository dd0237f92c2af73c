// Facts about the signed-in account that the coordinator itself answers: the account's UI
// language, the hosts the user may reach remotely, the update state of the user's own host
// application and the role in the workspace. Each is one GET to the coordinator base with the
// coordinator token; nothing is kept, and none of them ends the session on a refusal.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "coordinator/replies.h"
#include "shell/shell.h"

namespace coordinator {

inline constexpr std::chrono::milliseconds UI_LANGUAGE_TIMEOUT{10000};
inline constexpr std::string_view LANGUAGE_UNAVAILABLE_CODE = "language_unavailable";
inline constexpr std::string_view HOST_APP_COMPONENT = "host_app";

struct AccountUiLanguage {
  bool available = true;
  std::optional<std::string> language;

  bool operator==(const AccountUiLanguage&) const = default;
};

void to_json(nlohmann::ordered_json& j, const AccountUiLanguage& answer);

// Readers of the coordinator's answers; they never fail, a member of the wrong kind reads as its
// default.

// "language" trimmed of white space when that leaves 1 to 35 bytes.
std::optional<std::string> ui_language_field(const base::Json& answer);
HostRow read_host_row(const base::Json& element);
// The next element at or after `position` whose "component" is "host_app", whose "mine" is true
// and whose "id" is a non-empty string; `position` ends up just past it.
std::optional<HostUpdateRow> find_host_app_resource(const base::Json& resources, std::size_t& position);
std::vector<HostUpdateRow> parse_software_resources(const base::Json& answer);
// "member", "owner" or "admin", byte for byte.
std::optional<std::string> workspace_role_field(const base::Json& answer);

base::Result<AccountUiLanguage> coordinator_ui_language(
    const account::AppHandle& app, std::chrono::milliseconds timeout = UI_LANGUAGE_TIMEOUT);
base::Result<std::vector<HostRow>> list_my_hosts(const account::AppHandle& app);
base::Result<std::vector<HostUpdateRow>> host_software_updates(const account::AppHandle& app);
base::Result<std::optional<std::string>> workspace_role(const account::AppHandle& app);

// The command handlers, with their answers written for the UI.
base::Result<nlohmann::ordered_json> coordinator_ui_language_command(shell::App& app);
base::Result<nlohmann::ordered_json> list_my_hosts_command(shell::App& app);
base::Result<nlohmann::ordered_json> host_software_updates_command(shell::App& app);
base::Result<nlohmann::ordered_json> workspace_role_command(shell::App& app);

}  // namespace coordinator
