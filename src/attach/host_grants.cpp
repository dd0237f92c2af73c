/*
 * Turns panel requests about window grants into calls to the local Host's HTTP paths. The caller's
 * window label decides which agent's view is asked for, and agent names and tokens are checked
 * before they become part of a path. Switching control first proves that the calling panel sits on
 * the granted window, then waits for the decision. A frame request decodes the Host's picture and
 * stages it as a file through the attachment grants.
 */
#include "attach/host_grants.h"

#include <fmt/format.h>

#include <exception>

#include "attach/attachments.h"
#include "attach/view_frames.h"
#include "attach/window_rules.h"
#include "base/encoding.h"
#include "base/json.h"
#include "desktop/host_client.h"
#include "desktop/window_grant.h"

namespace attach {
namespace {

constexpr std::string_view LOCAL_PANEL_PREFIX = "panel-local-";
constexpr std::string_view PANEL_PREFIX = "panel-";
constexpr std::string_view FRONT_WINDOW_PATH = "/desktop/front-window";
constexpr std::string_view GRANTS_PATH = "/desktop/window-grants";

}  // namespace

// Malformed entries are skipped rather than failing the whole list, and a matching token on
// another window doesn't end the search. An empty or misshapen list answers false.
bool lists_grant_on(const ipc::Json& list, std::string_view token, std::uint64_t window_id) {
  if (!list.is_object()) return false;
  auto grants = list.find("grants");
  if (grants == list.end() || !grants->is_array()) return false;
  for (const auto& grant : *grants) {
    if (!grant.is_object()) continue;
    auto t = grant.find("token");
    auto w = grant.find("window_id");
    if (t == grant.end() || !t->is_string() || t->get_ref<const std::string&>() != token) continue;
    if (w != grant.end() && w->is_number_unsigned() && w->get<std::uint64_t>() == window_id) return true;
  }
  return false;
}

std::optional<std::string> lookup_host_agent(const GrantEnvironment& env) {
  try {
    // The socket named in env wins; the platform's own is used only when env has none.
    return desktop::host_agent_name(env.host ? *env.host : platform::host_socket());
  } catch (const std::exception&) {
    return std::nullopt;  // a failed lookup counts as no agent
  }
}

base::Result<ipc::Json> host_front_window(std::string_view caller_label, const GrantEnvironment& env) {
  std::string path(FRONT_WINDOW_PATH);
  if (caller_label.starts_with(LOCAL_PANEL_PREFIX)) {
    if (auto agent = lookup_host_agent(env)) {
      // Without an agent the general path stays in use, but an agent name that fails validation
      // ends the call with that error instead of falling back.
      path = fmt::format("{}/for/{}", FRONT_WINDOW_PATH, TRY(validate_agent_name(*agent)));
    }
  }
  return host_request_async("GET", path, std::nullopt, env);
}

base::Result<ipc::Json> host_window_grants(std::string_view caller_label, Attach& attach,
                                           const GrantEnvironment& env) {
  // The shared agent must be looked up first: a shared panel whose label also starts with "panel-"
  // would otherwise be given the Host agent's grants.
  std::optional<std::string> holder = shared_panel_agent(attach, caller_label);
  if (!holder && caller_label.starts_with(PANEL_PREFIX)) {
    // A panel sees only its agent's grants; without the Host's agent there are none to see.
    holder = lookup_host_agent(env);
    if (!holder) return ipc::Json{{"grants", ipc::Json::array()}};
  }
  std::string path(GRANTS_PATH);
  if (holder) path = fmt::format("{}/for/{}", GRANTS_PATH, TRY(validate_agent_name(*holder)));
  return host_request_async("GET", path, std::nullopt, env);
}

base::Result<ipc::Json> window_grant_revoke(std::string_view token, const GrantEnvironment& env) {
  return revoke_window_grant(token, env);
}

base::Result<ipc::Json> window_grant_control(std::string_view caller_label, Attach& attach,
                                             std::string_view token, bool on,
                                             const std::optional<std::string>& agent,
                                             const GrantEnvironment& env) {
  auto window = attached_panel_window_id(caller_label);
  // The window id is taken from the label, so the label alone is not enough: the panel must also
  // be registered as attached. Both checks come before any Host request.
  if (!window || !is_attached_panel(attach, caller_label))
    return base::fail(std::string(GRANT_CALLER_REFUSED));
  const std::string checked = TRY(desktop::parse_window_grant_token(token));
  // The whole list: a grant shared with another agent still sits on this panel's window.
  const ipc::Json list = TRY(host_request_async("GET", GRANTS_PATH, std::nullopt, env));
  // The list is fetched anew for each switch, so a grant that has since gone, or one on a
  // different window, stops here before the control request is sent.
  if (!lists_grant_on(list, checked, *window)) return base::fail(std::string(WINDOW_CLOSED));
  // The agent key is sent even without an agent, as an explicit null.
  const ipc::Json body = {{"on", on}, {"agent", agent ? ipc::Json(*agent) : ipc::Json(nullptr)}};
  const ipc::Json answer =
      TRY(host_request_async("POST", fmt::format("{}/{}/control", GRANTS_PATH, checked), body, env));
  return await_window_grant(answer, env);
}

base::Result<std::string> window_grant_frame(AttachmentGrants& grants, std::string_view token,
                                             const GrantEnvironment& env, const platform::EnvLookup& paths) {
  const std::string checked = TRY(desktop::parse_window_grant_token(token));
  const ipc::Json answer = TRY(host_request_async("POST", fmt::format("{}/{}/frame", GRANTS_PATH, checked),
                                                  ipc::Json{{"max_px", WINDOW_FRAME_MAX_PX}}, env));
  auto image = base::req_text(answer, "image");
  // A missing picture and one that is not valid base64 give the caller the same answer.
  if (!image) return base::fail(std::string(WINDOW_UNSEEN));
  auto jpeg = base::base64_decode(*image);
  if (!jpeg) return base::fail(std::string(WINDOW_UNSEEN));
  const std::filesystem::path dir = TRY(view_frames_dir(paths));
  return stage_view_frame_file(grants, dir, *jpeg);
}

}  // namespace attach
