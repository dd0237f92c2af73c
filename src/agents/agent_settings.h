// The building blocks of the agent-settings reads and writes: one prepared request turned into a
// JSON value or a short error word, the settings URL builder, the profile and placement reads run
// side by side for the chat screen, and the reducers of the profile and the fleet's hosts answer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "coordinator/service_context.h"
#include "http/client.h"

namespace agents {

// The error words the UI turns into its own messages.
inline constexpr std::string_view SETTINGS_INVALID = "invalid";
inline constexpr std::string_view SETTINGS_SESSION_EXPIRED = "session_expired";
inline constexpr std::string_view SETTINGS_NOT_ALLOWED = "not_allowed";
inline constexpr std::string_view SETTINGS_NAME_TAKEN = "name_taken";
inline constexpr std::string_view SETTINGS_CONFLICT = "conflict";
inline constexpr std::string_view SETTINGS_UNAVAILABLE = "unavailable";

// The service's JSON (null for an empty or non-JSON 2xx body), or an error word, or the step-up
// text.
using SettingsResult = base::Result<base::Json>;

// Sends the prepared request and reads the whole answer. A 401 only gives "session_expired": the
// stored session is left alone. A step-up answer ends the session through the step-up hook.
SettingsResult agent_settings_request(http::RequestBuilder request, std::stop_token stop = {});

std::string_view agent_settings_error_code(std::uint16_t status, std::string_view body);

// The base with one trailing empty segment dropped and each segment appended as exactly one
// encoded segment; "unavailable" for a base that is no URL or cannot take segments.
base::Result<base::Url> agent_settings_url(std::string_view base, std::span<const std::string_view> segments);
base::Result<base::Url> agent_settings_url(std::string_view base,
                                           std::initializer_list<std::string_view> segments);

struct ConnectionStatus {
  SettingsResult profile;
  SettingsResult placement;
};

// The prepared profile read and GET {cell}/me/placement-options, both in flight at once; each
// runs to its end whatever the other does. Without a cell route the placement read is
// "unavailable" and nothing is sent for it.
ConnectionStatus read_connection_status(http::RequestBuilder profile,
                                        const std::optional<coordinator::ServiceContext>& cell,
                                        std::stop_token stop = {});

// Whether the UI shows the workspace-admin controls: a superadmin, an owner or admin role, or no
// role at all. The service decides every access itself; this only shapes what the UI offers.
bool is_workspace_admin(const base::Json& profile);

// Who owns a host and which agents occupy it.
struct HostSummary {
  std::vector<std::string> agents;
  std::optional<std::string> ownership;
  std::optional<std::string> owner_attribution;

  bool operator==(const HostSummary&) const = default;
};

// Members in byte order of their names: agents, owner_attribution, ownership.
void to_json(nlohmann::ordered_json& j, const HostSummary& host);

HostSummary read_host_slots(const base::Json& host);
// Every element of the answer's "hosts" array, in order; none for any other shape.
std::vector<HostSummary> read_hosts_list(const base::Json& answer);

}  // namespace agents
