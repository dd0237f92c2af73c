/*
 * Sends prepared requests to the service, reduces the outcome to a JSON value or a short error,
 * and reads facts out of such JSON. agent_settings_request is the common path: it sends, reads the
 * body and picks the result by status. read_connection_status runs it twice at once, for the
 * profile on the calling thread and for the placement on a pool task. The reducers at the end
 * touch no network and answer odd shapes with defaults instead of errors.
 */
#include "agents/agent_settings.h"

#include <utility>

#include "base/json_write.h"
#include "base/record.h"
#include "base/url_segments.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"
#include "rt/rt.h"

// Has to stand ahead of to_json below, whose call of record::write uses it: a specialisation must
// be declared before its first use.
template <>
struct base::record::Fields<agents::HostSummary> {
  using T = agents::HostSummary;
  static constexpr std::string_view NAME = "HostSummary";
  static constexpr std::array LIST = {field<&T::agents>("agents"),
                                      field<&T::owner_attribution>("owner_attribution"),
                                      field<&T::ownership>("ownership")};
};

namespace agents {

namespace {

base::Error word(std::string_view w) { return base::Error(std::string(w)); }

// A missing, null or non-string member gives none, while "" is kept as a value.
std::optional<std::string> text_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

SettingsResult read_placement(const std::optional<coordinator::ServiceContext>& cell, std::stop_token stop) {
  if (!cell) return std::unexpected(word(SETTINGS_UNAVAILABLE));
  auto url = agent_settings_url(cell->base_url, {"me", "placement-options"});
  if (!url) return std::unexpected(std::move(url).error());
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, *url);
  request.bearer_auth(cell->bearer_token);
  return agent_settings_request(std::move(request), stop);
}

}  // namespace

SettingsResult agent_settings_request(http::RequestBuilder request, std::stop_token stop) {
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return std::unexpected(word(SETTINGS_UNAVAILABLE));
  const std::uint16_t status = response->status();
  auto bytes = response->read_all(stop);
  // A failed read counts as an empty body, so the status still decides: a 200 then yields null,
  // not an error.
  const std::string body = bytes ? coordinator::body_text(*bytes) : std::string();

  if (http::is_2xx(status)) return coordinator::parse_body_json(body).value_or(base::Json());
  // Asked before the status is mapped, because the mapping would reduce a step-up answer to a
  // plain word.
  if (auto step_up = coordinator::step_up_error(status, body)) return base::fail(std::move(*step_up));
  return std::unexpected(word(agent_settings_error_code(status, body)));
}

std::string_view agent_settings_error_code(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 400:
    case 422:
      return SETTINGS_INVALID;
    case 401:
      return SETTINGS_SESSION_EXPIRED;
    case 403:
    case 404:
      return SETTINGS_NOT_ALLOWED;
    case 409:
      // A plain text search, so the marker counts wherever it appears and the body need not be
      // JSON.
      return body.find("display_name_taken") != std::string_view::npos ? SETTINGS_NAME_TAKEN
                                                                       : SETTINGS_CONFLICT;
    default:
      return SETTINGS_UNAVAILABLE;
  }
}

base::Result<base::Url> agent_settings_url(std::string_view base,
                                           std::span<const std::string_view> segments) {
  auto url = base::url_with_segments(base, segments, base::TrailingSlash::Drop, "", "");
  if (!url) return std::unexpected(word(SETTINGS_UNAVAILABLE));
  return url;
}

base::Result<base::Url> agent_settings_url(std::string_view base,
                                           std::initializer_list<std::string_view> segments) {
  // The braced list's array lives until the call ends, so a span over it is enough and nothing is
  // copied.
  return agent_settings_url(base, std::span(segments.begin(), segments.size()));
}

ConnectionStatus read_connection_status(http::RequestBuilder profile,
                                        const std::optional<coordinator::ServiceContext>& cell,
                                        std::stop_token stop) {
  // The placement read runs on a child task that this one always joins, so the references it
  // holds stay valid; a stop of the caller reaches both reads.
  std::stop_source both;
  // Declared after `both`, so it is destroyed first and cannot fire on a dead source. If `stop`
  // was already requested, it runs at once and both reads start out stopped.
  std::stop_callback forward(stop, [&both] { both.request_stop(); });
  // Written by the child and read here only after wait() returns, so it needs no lock.
  std::optional<SettingsResult> placement;
  rt::TaskHandle child =
      rt::TaskPool::global().spawn([&placement, &cell, token = both.get_token()](std::stop_token) {
        placement = read_placement(cell, token);
      });

  SettingsResult account = agent_settings_request(std::move(profile), both.get_token());
  child.wait();
  if (!placement) placement = std::unexpected(word(SETTINGS_UNAVAILABLE));  // the child never ran
  return ConnectionStatus{std::move(account), std::move(*placement)};
}

// A true is_superadmin wins over the role, so {"is_superadmin": true, "role": "member"} gives
// true. A profile that is not an object counts like one without a role.
bool is_workspace_admin(const base::Json& profile) {
  if (!profile.is_object()) return true;
  auto superadmin = profile.find("is_superadmin");
  if (superadmin != profile.end() && superadmin->is_boolean() && superadmin->get<bool>()) return true;
  auto role = profile.find("role");
  if (role == profile.end() || role->is_null()) return true;
  // Matching is exact: "Owner", or a role that is not a string, gives false.
  return role->is_string() && (*role == "owner" || *role == "admin");
}

// nlohmann finds this through argument-dependent lookup, so a vector of hosts converts too.
void to_json(nlohmann::ordered_json& j, const HostSummary& host) { j = base::record::write(host); }

HostSummary read_host_slots(const base::Json& host) {
  HostSummary out;
  if (!host.is_object()) return out;
  // An object's members come in byte order of their names.
  if (auto slots = host.find("slots_taken"); slots != host.end() && slots->is_object()) {
    // Slot names only set the order, and values that are not strings are skipped: {"b": "y", "a":
    // "x", "c": null} adds x, then y. An agent in two slots appears twice.
    for (const auto& [slot, agent] : slots->items()) {
      if (agent.is_string()) out.agents.push_back(agent.get<std::string>());
    }
  }
  // Appended after the slots, so a native agent is the last in the list.
  if (auto native = text_member(host, "host_native_agent")) out.agents.push_back(std::move(*native));
  out.ownership = text_member(host, "ownership");
  out.owner_attribution = text_member(host, "owner_attribution");
  return out;
}

std::vector<HostSummary> read_hosts_list(const base::Json& answer) {
  std::vector<HostSummary> out;
  if (!answer.is_object()) return out;
  auto hosts = answer.find("hosts");
  if (hosts == answer.end() || !hosts->is_array()) return out;
  out.reserve(hosts->size());
  // An element that is not an object still adds an empty summary, so positions match those in the
  // answer.
  for (const auto& host : *hosts) out.push_back(read_host_slots(host));
  return out;
}

}  // namespace agents
