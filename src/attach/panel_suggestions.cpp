/*
 * Asks the account's service for short suggestions on behalf of an attached panel and reduces its
 * answer to a small list of strings. The calling panel is checked first, then the grant token, if
 * one came, against the Host's list for its holder. Only a token that passes leads to a picture
 * request, whose result joins the application and title in the body. A bad token or a failed list
 * request ends the call, whereas a failed picture request leaves just the picture out.
 */
#include "attach/panel_suggestions.h"

#include <fmt/format.h>

#include "a2a/text.h"
#include "attach/attachments.h"
#include "attach/host_grants.h"
#include "attach/window_rules.h"
#include "base/encoding.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"
#include "desktop/window_grant.h"

namespace attach {
namespace {

constexpr std::string_view LABEL = "panel suggestions";

// The Host's picture as it came, when it is a JPEG small enough to send.
std::optional<std::string> window_frame(const std::string& token, const GrantEnvironment& env) {
  auto answer = host_request_async("POST", fmt::format("/desktop/window-grants/{}/frame", token),
                                   ipc::Json{{"max_px", SUGGESTION_FRAME_MAX_PX}}, env);
  if (!answer) return std::nullopt;
  auto image = base::req_text(*answer, "image");
  if (!image) return std::nullopt;
  auto bytes = base::base64_decode(*image);
  // The limit counts decoded bytes, not base64 text: a picture of exactly 204800 bytes passes,
  // though its padded text has 273068 characters. The three bytes compared are the start of a JPEG
  // stream.
  if (!bytes || bytes->size() < 3 || bytes->size() > SUGGESTION_FRAME_MAX_BYTES ||
      !bytes->starts_with("\xFF\xD8\xFF"))
    return std::nullopt;
  return std::move(*image);
}

}  // namespace

ipc::Json clean_suggestions(const ipc::Json& answer) {
  ipc::Json out = ipc::Json::array();
  if (!answer.is_object()) return out;
  auto list = answer.find("suggestions");
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    // Trimming comes before the cut, so leading white space uses up none of the 80 characters.
    // Skipped items don't count toward the limit of three, and repeated texts are kept.
    std::string_view text = base::trim_unicode_white_space(item.get_ref<const std::string&>());
    text = a2a::first_chars(text, SUGGESTION_MAX);
    if (text.empty()) continue;
    out.push_back(std::string(text));
    if (out.size() == SUGGESTIONS_MAX) break;
  }
  return out;
}

base::Result<ipc::Json> panel_suggestions(const account::AppHandle& app, std::string_view caller_label,
                                          Attach& attach, const std::string& agent,
                                          const std::string& app_name, const std::string& title,
                                          const std::optional<std::string>& token,
                                          const GrantEnvironment& env) {
  const auto window = attached_panel_window_id(caller_label);
  if (!window || !is_attached_panel(attach, caller_label))
    return base::fail(std::string(SUGGESTIONS_REFUSED));

  std::optional<std::string> live_token;
  if (token) {
    std::string checked = TRY(desktop::parse_window_grant_token(*token));
    // The panel's shared agent comes first, and the Host is asked for a holder only when there is
    // none. The grant list is requested for this holder, while `agent` serves only for the service
    // path.
    std::optional<std::string> holder = shared_panel_agent(attach, caller_label);
    if (!holder) holder = lookup_host_agent(env);
    if (!holder) return base::fail(std::string(WINDOW_CLOSED));
    const std::string name = TRY(validate_agent_name(*holder));
    const ipc::Json list =
        TRY(host_request_async("GET", fmt::format("/desktop/window-grants/for/{}", name), std::nullopt, env));
    // A grant the Host no longer lists for this window only means no picture.
    if (lists_grant_on(list, checked, *window)) live_token = std::move(checked);
  }

  // The name becomes a path segment of the service URL below, so it must pass validation before
  // the request is built.
  const std::string agent_name = TRY(validate_agent_name(base::trim_unicode_white_space(agent)));
  ipc::Json body = {{"app", std::string(a2a::first_chars(app_name, SUGGESTION_APP_MAX))},
                    {"title", std::string(a2a::first_chars(title, SUGGESTION_TITLE_MAX))}};
  if (auto language = coordinator::ui_locale()) body["language"] = std::move(*language);
  if (live_token) {
    if (auto frame = window_frame(*live_token, env)) body["frame"] = std::move(*frame);
  }

  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  auto request = coordinator::service_request(
      coordinator::shared_http_client(), http::Method::Post,
      fmt::format("{}/me/agents/{}/panel-suggestions", context.base_url, agent_name));
  request.bearer_auth(context.bearer_token);
  request.json(body);
  auto response = coordinator::send_service_request(std::move(request), env.stop);
  if (!response) return base::failf("{}: {}", LABEL, response.error().message);
  const ipc::Json answer = TRY(coordinator::read_service_json(std::move(*response), LABEL, env.stop));
  return clean_suggestions(answer);
}

}  // namespace attach
