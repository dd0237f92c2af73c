/*
 * Collects what the chat screen shows about the workspace and sends the request that enables one
 * ability. The read goes from the session to the connection status, and asks for the hosts only
 * when the placement says the pool scheduler is on. The enabling call works from the service
 * context instead, and checks its texts before it builds a request.
 */
#include "agents/chat_context.h"

#include <utility>

#include "agents/agent_settings.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/service_context.h"

namespace agents {

namespace {

base::Error settings_word(std::string_view word) { return base::Error(std::string(word)); }

http::RequestBuilder coordinator_get(const base::Url& url, std::string_view token) {
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, url);
  request.bearer_auth(token);
  return request;
}

// Only a JSON true counts: a failed read, a missing member, the text "true" and the number 1 all
// give false.
bool pool_scheduler_of(const SettingsResult& placement) {
  if (!placement || !placement->is_object()) return false;
  auto it = placement->find("pool_scheduler");
  return it != placement->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Length is counted in bytes but controls are sought in decoded characters. U+0085 is a control,
// yet the byte 0x85 is also the second half of "Å" (0xC3 0x85), so a test byte by byte would
// refuse ordinary letters.
bool is_setting_text(std::string_view text) {
  if (text.empty() || text.size() > SETTING_TEXT_MAX_BYTES) return false;
  for (char32_t c : base::decode_utf8(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

base::Result<nlohmann::ordered_json> chat_context_read(const account::AppHandle& app) {
  auto session = account::current_session(app.account());
  if (!session) return std::unexpected(settings_word(SETTINGS_SESSION_EXPIRED));
  // Without a cell route the workspace simply has no placement options to read.
  std::optional<coordinator::ServiceContext> cell;
  if (auto context = coordinator::service_context(app)) cell = std::move(*context);

  const base::Url me = TRY(agent_settings_url(session->base, {"me"}));
  ConnectionStatus status = read_connection_status(coordinator_get(me, session->token), cell, {});

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Null says the profile could not be read, which differs from false for a member who is no
  // admin.
  out["workspace_admin"] =
      status.profile ? nlohmann::ordered_json(is_workspace_admin(*status.profile)) : nullptr;
  const bool pool_scheduler = pool_scheduler_of(status.placement);
  out["pool_scheduler"] = pool_scheduler;
  out["hosts"] = nlohmann::ordered_json::array();
  if (pool_scheduler) {
    const base::Url hosts_url = TRY(agent_settings_url(session->base, {"fleet", "hosts"}));
    // A failed hosts request is dropped, leaving "hosts" as the empty array set above.
    if (auto hosts = agent_settings_request(coordinator_get(hosts_url, session->token), {})) {
      for (const HostSummary& host : read_hosts_list(*hosts)) out["hosts"].push_back(host);
    }
  }
  return out;
}

base::Result<base::Json> agent_ability_enable(const account::AppHandle& app, std::string_view agent_name,
                                              std::string_view setting_key,
                                              const std::optional<std::string>& capability_id) {
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  // The agent name becomes a path segment, where "." and ".." would be dropped or resolved, so
  // these two are refused for it alone. The other texts travel in the JSON body.
  if (!is_setting_text(agent_name) || agent_name == "." || agent_name == ".." ||
      !is_setting_text(setting_key) || (capability_id && !is_setting_text(*capability_id))) {
    return std::unexpected(settings_word(SETTINGS_INVALID));
  }
  const base::Url url =
      TRY(agent_settings_url(context.base_url, {"fleet", "agents", agent_name, "abilities", "enable"}));
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Post, url);
  request.bearer_auth(context.bearer_token);
  // An absent capability is sent as an explicit null, so the body has the same three keys in
  // either case.
  request.json(base::Json{{"capability_id", capability_id ? base::Json(*capability_id) : base::Json(nullptr)},
                          {"expected_effective", false},
                          {"setting_key", setting_key}});
  return agent_settings_request(std::move(request), {});
}

}  // namespace agents
