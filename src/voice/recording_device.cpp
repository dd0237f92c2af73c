/*
 * Prepares recorder commands and hands them to the native recorder, after tying them to the
 * signed-in account. Most operations first resolve an account scope, from a shared cache or by
 * asking the service, and send it along with a copy of the payload. A start also fetches the
 * recording and checks that it is live, and a discard first informs the task registry. Two
 * operations return before any of this: one has a fixed answer, the other goes straight to the
 * recorder.
 */
#include "voice/recording_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"
#include "voice/recording_state.h"
#include "voice/recordings.h"

namespace voice {
namespace {

using Json = nlohmann::json;

std::unexpected<base::Error> fail(std::string_view text) { return base::fail(std::string(text)); }

constexpr std::array<std::string_view, 8> OPERATIONS = {"available", "stop",   "ack",     "list",
                                                        "peek",      "status", "discard", "start"};

// Gives null both for a missing member and for a value that is no object, so lookups can be
// chained. The pointer belongs to the object passed in and must not outlive it.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The recording must allow live transcription and still be live; the payload gains the live
// members on the way.
base::Result<void> check_live_recording(const Json& recording, Json& payload) {
  const Json* session = member(recording, "session");
  const Json* metadata = session ? member(*session, "metadata") : nullptr;
  const Json* live = metadata ? member(*metadata, "live_transcription") : nullptr;
  // Only the JSON value true passes; the number 1 or the text "true" does not.
  if (!live || *live != Json(true)) return fail(LIVE_UNAVAILABLE);

  payload["liveTranscription"] = true;
  const Json* max = member(recording, "live_frame_max_bytes");
  // The recording decides the frame size, capped at the maximum. Without a usable number the
  // member is erased, so that a value sent by the caller does not slip through.
  if (auto n = max ? json_unsigned(*max) : std::nullopt) {
    payload["liveFrameBytes"] = std::min(*n, LIVE_FRAME_BYTES_MAX);
  } else {
    payload.erase("liveFrameBytes");
  }

  const Json* state = session ? member(*session, "state") : nullptr;
  const Json* final_sequence = member(recording, "final_sequence");
  // A numeric final sequence means the recording has ended, even if its state still reads "live".
  // A missing or null one does not count.
  if (!state || *state != Json("live") || (final_sequence && final_sequence->is_number())) {
    return fail(RECORDING_NOT_ACTIVE);
  }
  return {};
}

}  // namespace

std::string recording_account_key(std::string_view base, std::string_view token) {
  // The key changes with the token, so a new token leads to a new lookup. Hashing keeps the token
  // itself out of the cache key.
  return base::sha256_hex(fmt::format("{}\n{}", base, token));
}

std::string recording_account_scope(std::string_view base, std::uint64_t customer_id, std::uint64_t user_id) {
  // The line breaks keep the numbers apart: customer 1 with user 23 and customer 12 with user 3
  // would otherwise both read "123". The token is left out, so the scope stays the same when it
  // changes.
  return base::sha256_hex(fmt::format("{}\n{}\n{}", base, customer_id, user_id));
}

base::Result<std::string> resolve_recording_account(const account::AppHandle& app,
                                                    const RecordingAccountEnvironment& env) {
  auto session = account::current_session(app.account());
  if (!session) return std::unexpected(std::move(session.error()));
  std::string key = recording_account_key(session->base, session->token);
  if (auto scope = recording_account_cache().lookup(key)) return std::move(*scope);

  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              session->base + "/me");
  request.bearer_auth(session->token).timeout(env.timeout);
  auto response =
      env.send ? env.send(std::move(request), {}) : coordinator::send_service_request(std::move(request));
  if (!response) return fail(ACCOUNT_UNREACHABLE);
  if (!http::is_2xx(response->status())) return fail(ACCOUNT_REFUSED);
  auto body = response->read_all();
  if (!body) return fail(ACCOUNT_INVALID);
  // With exceptions turned off, a bad body gives a discarded value, which the next line must test
  // before any member is read.
  const Json answer = Json::parse(*body, nullptr, false);
  if (answer.is_discarded()) return fail(ACCOUNT_INVALID);

  const Json* user = member(answer, "user_id");
  const auto user_id = user ? json_unsigned(*user) : std::nullopt;
  if (!user_id) return fail(ACCOUNT_NO_PERSON);
  const Json* customer = member(answer, "customer_id");
  const auto customer_id = customer ? json_unsigned(*customer) : std::nullopt;
  if (!customer_id) return fail(ACCOUNT_NO_CUSTOMER);

  std::string scope = recording_account_scope(session->base, *customer_id, *user_id);
  // Reached only with both ids in hand, so a failed lookup leaves nothing behind and the next call
  // asks again.
  recording_account_cache().insert(std::move(key), scope);
  return scope;
}

base::Result<Json> recording_device(const account::AppHandle& app, std::string_view operation,
                                    const Json& payload, const RecordingDeviceEnvironment& env) {
  if (std::find(OPERATIONS.begin(), OPERATIONS.end(), operation) == OPERATIONS.end()) {
    return fail(INVALID_RECORDER_CONTROL);
  }
  if (operation == "available") return Json{{"available", false}};
  if (operation == "stop") {
    const Json* id = member(payload, "session_id");
    // Stopping needs neither session nor network, so it is sent before the account is resolved. A
    // missing id is passed on as null.
    return run_native_recorder(Json{{"operation", "stop"}, {"sessionId", id ? *id : Json(nullptr)}});
  }

  std::string scope = TRY(resolve_recording_account(app, env.account));
  Json prepared = payload.is_null() ? Json::object() : payload;
  if (operation == "discard") {
    // The id is checked before the registry is touched, so a payload without a valid one discards
    // nothing.
    std::string id = TRY(recording_session_id(payload));
    recording_task_registry().discard(id);
  }
  if (operation == "start") {
    // The original payload is used for the fetch, while the check adds its live members to the
    // copy meant for the recorder.
    Json recording = TRY(send_recording_request_text(app, "get", payload, std::nullopt, env.recordings));
    TRY(check_live_recording(recording, prepared));
  }
  // Needed before the assignments below, since writing a named member to an array or a string
  // throws.
  if (!prepared.is_object()) return fail(INVALID_RECORDER_PAYLOAD);
  // Scope and operation are written after the payload was copied, so they replace members of the
  // same names sent by the caller.
  prepared["scope"] = std::move(scope);
  prepared["operation"] = std::string(operation);
  // The recorder gets the id under a second name as well; the original member stays.
  if (auto it = prepared.find("session_id"); it != prepared.end()) prepared["sessionId"] = Json(*it);
  return run_native_recorder(prepared);
}

base::Result<void> RecorderExtension::setup(shell::App&, const nlohmann::json&) const { return {}; }

RecorderExtension recorder_plugin_init() { return RecorderExtension{}; }

}  // namespace voice
