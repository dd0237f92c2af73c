/*
 * Runs voice requests that the page can cancel by id, and sends a warm-up call ahead of a
 * conversation. voice_request registers the id, hands the work to run_voice_request with the
 * registration's stop token and withholds output once that token is stopped; cancel_voice_entry
 * reaches the same entry through the registry. warm_voice stands apart: it gathers what it needs,
 * spawns a task and returns without waiting for the answer.
 */
#include "voice/request.h"

#include <cctype>
#include <utility>

#include "base/json_write.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"

namespace voice {
namespace {

// True for an empty text, so callers have to fix the length themselves.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_hyphenated_uuid(std::string_view text) {
  // Four groups of 8, 4, 4 and 4 digits, a last one of 12 and four hyphens make 36. The exact
  // length keeps the indexes below in range and leaves 12 characters for substr(24).
  if (text.size() != 36) return false;
  for (std::size_t i : {8u, 13u, 18u, 23u}) {
    if (text[i] != '-') return false;
  }
  return all_hex(text.substr(0, 8)) && all_hex(text.substr(9, 4)) && all_hex(text.substr(14, 4)) &&
         all_hex(text.substr(19, 4)) && all_hex(text.substr(24));
}

}  // namespace

bool is_voice_request_id(std::string_view text) {
  // The accepted forms are 32 characters long bare, 36 hyphenated, 38 in braces and 45 with the
  // prefix. Hyphens are required in all but the first.
  if (text.size() == 32) return all_hex(text);
  if (text.starts_with("urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
  if (text.starts_with('{') && text.ends_with('}') && text.size() >= 2) {
    return is_hyphenated_uuid(text.substr(1, text.size() - 2));
  }
  return is_hyphenated_uuid(text);
}

base::Result<nlohmann::json> voice_request(const account::AppHandle& app,
                                           state::VoiceRequestRegistry& registry, std::string id,
                                           std::string_view operation, const nlohmann::json& payload,
                                           const std::optional<nlohmann::json>& context,
                                           const ChunkSink& on_chunk, const VoiceEnvironment& env) {
  // All checks come before the registration, so a rejected request never occupies an entry.
  const std::optional<VoiceOperation> op = voice_operation_route(operation);
  if (!op) return base::fail(std::string(UNKNOWN_VOICE_OPERATION));
  if (!is_voice_request_id(id)) return base::fail(std::string(INVALID_VOICE_REQUEST));
  if (base::compact_json(payload).size() > VOICE_PAYLOAD_MAX)
    return base::fail(std::string(INVALID_VOICE_REQUEST));
  // The entry goes with `registration`, whatever the outcome.
  const auto registration = TRY(registry.register_request(std::move(id)));
  const std::stop_token stop = registration.token();
  // Once stopped, the request has lost the race: nothing more goes to the page.
  const ChunkSink guarded = [&](std::string message) {
    return !stop.stop_requested() && on_chunk(std::move(message));
  };
  auto result = run_voice_request(app, operation, *op, payload, context, guarded, stop, env);
  // Cancellation outranks the outcome: even a result that arrived complete is dropped once the
  // stop was requested.
  if (stop.stop_requested()) return base::fail(std::string(VOICE_REQUEST_CANCELLED));
  return result;
}

void cancel_voice_entry(state::VoiceRequestRegistry& registry, std::string_view id) {
  (void)registry.cancel(id);
}

base::Result<void> warm_voice(const account::AppHandle& app, std::string_view agent,
                              std::string_view context_id, const agents::TaskSpawner& spawn) {
  // The limits apply to the trimmed texts. An unusable agent or context ends in success with
  // nothing sent, since warming up is optional.
  const std::string_view name = base::trim_unicode_white_space(agent);
  const std::string_view context = base::trim_unicode_white_space(context_id);
  // A dot segment would move the intent to another path.
  if (name.empty() || name.size() > VOICE_WARM_AGENT_MAX || name == "." || name == "..") return {};
  if (context.empty() || context.size() > VOICE_WARM_CONTEXT_MAX) return {};
  coordinator::ServiceContext service = TRY(coordinator::service_context(app));
  // The task can outlive this call, so it owns its strings instead of holding the caller's views.
  // Failures inside it are dropped; only a failed service_context reaches the caller.
  spawn([base_url = std::move(service.base_url), token = std::move(service.bearer_token),
         name = std::string(name), context = std::string(context)](std::stop_token stop) {
    auto request = coordinator::service_request(
        coordinator::shared_http_client(), http::Method::Post,
        base_url + "/me/agents/" + base::percent_encode(name, base::EncodeSet::SpecialPathSegment) +
            "/warm-intents");
    request.bearer_auth(token);
    const nlohmann::ordered_json body{
        {"surface", "voice"}, {"reason", "talk_start"}, {"context_id", context}};
    request.header("content-type", "application/json").body(body.dump());
    auto response = coordinator::send_service_request(std::move(request), stop);
    if (!response) return;
    (void)coordinator::read_service_json(std::move(*response), "voice warm intent", stop);
  });
  return {};
}

}  // namespace voice
