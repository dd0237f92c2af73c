/*
 * Runs one voice operation from account session to finished result. The session gives the cell
 * route, the route and context give the query, and that same query serves both the policy address
 * and the request. For audio the policy verdict must be in before the request goes out. The answer
 * then leaves by one of four ways: failure text, empty object, speech stream or rewritten JSON.
 */
#include "voice/pipeline.h"

#include <string>
#include <utility>

#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace voice {
namespace {

constexpr std::uint16_t NO_CONTENT = 204;
constexpr std::uint16_t FORBIDDEN = 403;

std::unexpected<base::Error> fail_text(std::string_view text) { return base::fail(std::string(text)); }

// A failed wait is the stop's doing when the stop was asked for; its own failure otherwise.
std::unexpected<base::Error> fail_unless_stopped(const std::stop_token& stop, std::string_view text) {
  return fail_text(stop.stop_requested() ? VOICE_REQUEST_CANCELLED : text);
}

// Tries the most specific explanation first: a live voice conflict, then the text of a string
// "detail", then the fixed text. A body that cannot be read or parsed also ends in the fixed text,
// unless a stop was asked for during the read.
base::Result<nlohmann::json> read_failure(std::string_view operation, http::Response& response,
                                          std::stop_token stop) {
  const std::uint16_t status = response.status();
  auto body = response.read_all(stop);
  if (!body) return fail_unless_stopped(stop, VOICE_UNEXPLAINED_TEXT);
  auto value = coordinator::parse_body_json(*body);
  if (!value) return fail_text(VOICE_UNEXPLAINED_TEXT);
  if (auto conflict = live_voice_conflict_error(operation, status, *value)) {
    return base::fail(std::move(*conflict));
  }
  if (value->is_object()) {
    auto detail = value->find("detail");
    if (detail != value->end() && detail->is_string()) {
      if (auto text = coordinator::error_detail_text(*value)) return base::fail(std::move(*text));
    }
  }
  return fail_text(VOICE_UNEXPLAINED_TEXT);
}

}  // namespace

base::Result<nlohmann::json> run_voice_request(const account::AppHandle& app, std::string_view operation,
                                               const VoiceOperation& op, const nlohmann::json& payload,
                                               const std::optional<nlohmann::json>& context,
                                               const ChunkSink& on_chunk, std::stop_token stop,
                                               const VoiceEnvironment& env) {
  const account::Session session = TRY(account::current_session(app.account()));
  const coordinator::CellRouteSession route =
      TRY(coordinator::ensure_cell_session(app, session.base, session.token, env.route));
  // The calls above are not given the stop token, so a stop asked for meanwhile is noticed here,
  // before the policy or the operation is sent.
  if (stop.stop_requested()) return fail_text(VOICE_REQUEST_CANCELLED);
  const bool direct = direct_route_allowed(route);
  const VoiceRouteBase shaped = TRY(voice_context_query(route.base_url, context));
  const http::Client client = coordinator::shared_http_client();
  // Formed for every operation: a 403 to any of them clears the context's cached policy.
  const std::string policy_url = privacy_policy_url(route.base_url, shaped.query);

  if (op.carries_audio) {
    auto requires_direct = check_privacy_policy(client, policy_url, route.bearer_token, stop, env.privacy);
    if (!requires_direct) return fail_unless_stopped(stop, PRIVACY_UNCHECKED_TEXT);
    // Only a demand on a route that is not direct ends here. With no demand, or with a direct
    // route, the audio may go on.
    if (*requires_direct && !direct) return fail_text(DIRECT_REQUIRED_TEXT);
  }

  const std::string path = TRY(resolve_voice_path(op, payload));
  auto request =
      build_voice_request(client, op, route.base_url, path, shaped.query, payload, route.bearer_token);
  auto response = env.privacy.send_request(std::move(request), stop);
  if (!response) return fail_unless_stopped(stop, VOICE_UNAVAILABLE_TEXT);

  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) {
    // Without this, a cached verdict of no demand could still be used until its 3 s are over. A
    // pinned entry stays even so.
    if (status == FORBIDDEN) env.privacy.policy_cache().forget(policy_url);
    return read_failure(operation, *response, stop);
  }
  // This must come before the JSON parse, because a 204 has no body and would otherwise be
  // reported as an invalid response.
  if (status == NO_CONTENT) return nlohmann::json::object();
  if (operation == "speech") return stream_speech(*response, on_chunk, stop);

  auto body = response->read_all(stop);
  if (!body) return fail_unless_stopped(stop, INVALID_VOICE_RESPONSE);
  auto answer = coordinator::parse_body_json(*body);
  if (!answer) return fail_text(INVALID_VOICE_RESPONSE);
  return rewrite_voice_reply(operation, std::move(*answer), route.base_url, direct);
}

}  // namespace voice
