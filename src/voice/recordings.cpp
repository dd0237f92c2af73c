/*
 * Turns an operation name and a JSON payload into one HTTP exchange with the cell, and its outcome
 * into a JSON object or a RecordingError. send_recording_request drives it: the payload size, the
 * session and the route come first, then the OPERATIONS row decides the method, the path and
 * whether the privacy policy must be asked before anything is uploaded. The body is read under a
 * size cap and goes to recording_response_json, which leaves failed answers to recording_error and
 * recording_conflict_code. The only state kept between calls is the policy cache supplied by the
 * environment, keyed by the full policy URL.
 */
#include "voice/recordings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/form.h"
#include "base/json_write.h"
#include "base/record.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/service_context.h"
#include "http/status.h"

template <>
struct base::record::Fields<voice::RecordingError> {
  using T = voice::RecordingError;
  static constexpr std::string_view NAME = "RecordingError";
  static constexpr std::array LIST = {field<&T::message>("message"),
                                      field<&T::status>("status").omitted_when_empty(),
                                      field<&T::code>("code").omitted_when_empty()};
};

namespace voice {
namespace {

using http::Method;

constexpr std::string_view SESSION_ID_PREFIX = "rs_";
// Three characters of prefix and 32 digits: 3 + 32 = 35.
constexpr std::size_t SESSION_ID_SIZE = 35;
constexpr std::uint16_t UNAUTHORIZED = 401;
constexpr std::uint16_t FORBIDDEN = 403;
constexpr std::uint16_t NOT_FOUND = 404;
constexpr std::uint16_t CONFLICT = 409;

constexpr std::string_view CHUNK_TOO_LARGE = "Recording chunk is too large";
constexpr std::string_view UNKNOWN_OPERATION = "Unknown recording operation";
constexpr std::string_view POLICY_UNCHECKED = "Recording privacy settings could not be checked";
constexpr std::string_view POLICY_ACCESS_CHANGED =
    "Access changed: Recording privacy settings could not be checked";
constexpr std::string_view DIRECT_REQUIRED =
    "Recording on your hardware needs a direct connection to the computer that keeps your workspace";
constexpr std::string_view INVALID_SEQUENCE = "Invalid recording sequence";
constexpr std::string_view MISSING_AUDIO = "Missing audio";
constexpr std::string_view INVALID_AUDIO = "Invalid audio";
constexpr std::string_view NO_RESPONSE = "Connection interrupted. Pending audio is still on this device.";
constexpr std::string_view BODY_BROKEN = "Recording response was interrupted. Try again.";
constexpr std::string_view BODY_TOO_LARGE = "Recording response exceeded the size limit";
constexpr std::string_view INVALID_RESPONSE = "Recording service returned an invalid response. Try again.";
constexpr std::string_view SAVE_FAILED = "Recording could not be saved";

// One row of the table that steers send_recording_request. needs_session_id makes the payload's id
// mandatory and puts it in the path; privacy_check puts the policy verdict in front of the
// request.
struct Operation {
  std::string_view name;
  Method method;
  bool needs_session_id;
  bool privacy_check;
};

// For "audio", "stop" and "finish-accepted" the name is also the last path segment, so renaming
// such a row changes the URL that is called. The two rows with privacy_check are the ones that
// also read the context.
constexpr std::array<Operation, 7> OPERATIONS = {{
    {"list", Method::Get, false, false},
    {"get", Method::Get, true, false},
    {"requests", Method::Get, false, false},
    {"create", Method::Post, false, true},
    {"audio", Method::Post, true, true},
    {"stop", Method::Post, true, false},
    {"finish-accepted", Method::Post, true, false},
}};

// For failures that have no HTTP answer to report: status and code both stay empty.
std::unexpected<RecordingError> fail(std::string_view message) {
  return std::unexpected(RecordingError{std::string(message), std::nullopt, std::nullopt});
}

std::unexpected<RecordingError> access_changed(std::string message) {
  return std::unexpected(RecordingError{std::move(message), std::nullopt, std::string(ACCESS_CHANGED_CODE)});
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_query(base::Url& url, const base::FormPairs& pairs) {
  if (!pairs.empty()) url.set_search(base::form_query(pairs));
}

// Whether the policy for `policy_url` demands a direct route: the cache's verdict when it has a
// usable one, else the cell's answer, classified as the recordings client reads it.
std::expected<bool, RecordingError> recording_policy_demand(const http::Client& client,
                                                            const std::string& policy_url,
                                                            std::string_view token,
                                                            const PrivacyEnvironment& env) {
  // A usable cached verdict saves the round trip. Otherwise only a 2xx answer with a JSON body is
  // recorded; every failure below returns without recording, so a passing outage is not remembered
  // as a verdict. The caller must treat an error as a refusal, since it means the demand is
  // unknown.
  PrivacyPolicyCache& cache = env.policy_cache();
  if (auto verdict = cache.usable_verdict(policy_url)) return *verdict;
  auto answer = fetch_privacy_policy(client, policy_url, token, {}, env);
  if (!answer) return fail(POLICY_UNCHECKED);
  if (http::is_2xx(answer->status)) {
    if (!answer->body) return fail(POLICY_UNCHECKED);
    return cache.record(policy_url, policy_demands_direct(*answer->body));
  }
  if (answer->status == UNAUTHORIZED) return access_changed(std::string(POLICY_ACCESS_CHANGED));
  // A 403 or 404 counts as changed access only when its body has a textual "detail". A bare 404,
  // or one whose "detail" is an object, ends in the plain "could not be checked" failure, while a
  // 401 above needs no body at all.
  if ((answer->status == FORBIDDEN || answer->status == NOT_FOUND) && answer->body &&
      text_member(*answer->body, "detail")) {
    return access_changed(std::string(POLICY_ACCESS_CHANGED));
  }
  return fail(POLICY_UNCHECKED);
}

// The "audio" query pairs and body, or why the payload cannot give them.
std::expected<std::pair<base::FormPairs, std::string>, RecordingError> audio_upload(
    const nlohmann::json& payload) {
  // {"sequence": 3, "started_at_ms": 1500} gives the pairs sequence=3 and started_at_ms=1500. A
  // missing member, -1, 3.0 or "3" is refused, and a bad started_at_ms is reported with the same
  // sequence text.
  base::FormPairs pairs;
  for (const char* name : {"sequence", "started_at_ms"}) {
    const nlohmann::json* value = member(payload, name);
    const std::optional<std::uint64_t> number = value ? json_unsigned(*value) : std::nullopt;
    if (!number) return fail(INVALID_SEQUENCE);
    pairs.emplace_back(name, std::to_string(*number));
  }
  const std::string* pcm = text_member(payload, "pcm_base64");
  if (!pcm) return fail(MISSING_AUDIO);
  auto bytes = base::base64_decode(*pcm);
  if (!bytes) return fail(INVALID_AUDIO);
  return std::pair{std::move(pairs), std::move(*bytes)};
}

}  // namespace

nlohmann::ordered_json recording_error_to_json(const RecordingError& e) { return base::record::write(e); }

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value) {
  // The JSON library stores a parsed non-negative integer as unsigned and anything with a fraction
  // or exponent as floating point. So 1000 is accepted here, while 1e3 and 1000.0 fall through to
  // nullopt, as does an integer too large for 64 bits.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A JSON text never gives a signed integer of zero or more except "-0"; values built in the
  // process do.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

base::Result<std::string> recording_session_id(const nlohmann::json& payload) {
  const std::string* id = text_member(payload, "session_id");
  if (!id) return base::fail("Recording is missing");
  // The size is tested first, so that stepping past the prefix stays inside the string when the
  // remaining 32 characters are checked.
  if (id->size() != SESSION_ID_SIZE || !id->starts_with(SESSION_ID_PREFIX) ||
      !std::all_of(id->begin() + SESSION_ID_PREFIX.size(), id->end(), is_hex)) {
    return base::fail("Invalid recording");
  }
  return *id;
}

base::Result<base::Url> recording_url(std::string_view base,
                                      std::initializer_list<std::string_view> segments) {
  const auto invalid = [] { return base::fail(std::string(INVALID_RECORDING_ROUTE)); };
  auto url = base::Url::parse(base);
  if (!url) return invalid();
  if ((url->scheme() != "http" && url->scheme() != "https") || url->includes_credentials()) return invalid();
  // The base's own query and fragment must go before segments are added; callers put their own
  // query on the result later.
  url->set_search("");
  url->set_hash("");
  if (url->has_opaque_path()) return invalid();
  const auto& path = url->path_segments();
  // A base path "/a/" splits into "a" and an empty segment. The loop keeps all but the last,
  // giving "/a", so that adding "me" makes "/a/me" without an empty segment between. Just one
  // empty segment is removed, and a path with a single segment, such as "/", is left alone.
  if (path.size() > 1 && path.back().empty()) {
    std::string trimmed;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) trimmed.append("/").append(path[i]);
    url->set_pathname(trimmed);
  }
  for (std::string_view segment : segments) {
    if (!url->push_path_segment(segment)) return invalid();
  }
  return std::move(*url);
}

std::optional<std::string> recording_conflict_code(std::uint16_t status, const nlohmann::json& body) {
  if (status != CONFLICT) return std::nullopt;
  const nlohmann::json* detail = member(body, "detail");
  const std::string* code = detail ? text_member(*detail, "code") : nullptr;
  if (!code) return std::nullopt;
  if (*code == "recording_revoked") return std::string(ACCESS_CHANGED_CODE);
  if (*code == "live_transcription_interrupted" || *code == "live_transcription_interrupted_restart") {
    return std::string(LIVE_INTERRUPTED_CODE);
  }
  return std::nullopt;
}

RecordingError recording_error(std::uint16_t status, const nlohmann::json& body) {
  // "detail" may be a text or an object with "message" and "code"; when neither gives a text, the
  // message stays "Recording could not be saved". A 403 with {"detail": "No access"} becomes
  // "Access changed: No access" with the access-changed code. A non-blank "detail_localized"
  // replaces the whole message, prefix included, but leaves the code as it was worked out.
  const nlohmann::json* detail = member(body, "detail");
  const bool detail_is_text = detail && detail->is_string();
  std::string detail_text(SAVE_FAILED);
  if (detail_is_text) {
    detail_text = detail->get<std::string>();
  } else if (const std::string* message = detail ? text_member(*detail, "message") : nullptr) {
    detail_text = *message;
  }
  const std::string* localized = text_member(body, "detail_localized");
  if (localized && coordinator::is_blank(*localized)) localized = nullptr;

  std::optional<std::string> code = recording_conflict_code(status, body);
  const std::string* detail_code = detail ? text_member(*detail, "code") : nullptr;
  // A conflict code takes precedence, so a revoked recording (409) gets the access-changed code
  // without the "Access changed: " prefix. "recording_capture_denied" counts under any failed
  // status, 403 and 404 need a textual detail, and 401 is enough alone.
  const bool changed =
      !code && ((detail_code && *detail_code == "recording_capture_denied") ||
                ((status == FORBIDDEN || status == NOT_FOUND) && detail_is_text) || status == UNAUTHORIZED);
  if (!code && changed) code = std::string(ACCESS_CHANGED_CODE);
  if (localized) return {*localized, std::nullopt, std::move(code)};
  if (changed) return {"Access changed: " + detail_text, std::nullopt, std::move(code)};
  return {std::move(detail_text), std::nullopt, std::move(code)};
}

RecordingResult recording_response_json(std::uint16_t status, std::string_view body) {
  std::optional<nlohmann::json> value = coordinator::parse_body_json(body);
  if (http::is_2xx(status)) {
    if (!value || !value->is_object()) return fail(INVALID_RESPONSE);
    return std::move(*value);
  }
  // A failed answer need not be JSON. A 502 with an HTML page becomes "Recording service returned
  // HTTP 502. Try again." and still carries the status 502, but no code.
  if (!value) {
    return std::unexpected(RecordingError{
        fmt::format("Recording service returned HTTP {}. Try again.", status), status, std::nullopt});
  }
  RecordingError error = recording_error(status, *value);
  error.status = status;
  return std::unexpected(std::move(error));
}

RecordingResult send_recording_request(const account::AppHandle& app, std::string_view operation,
                                       const nlohmann::json& payload,
                                       const std::optional<nlohmann::json>& context,
                                       const VoiceEnvironment& env) {
  // Measured before any session or network work. Base64 spends four characters on three bytes, so
  // 1,400,000 characters of payload hold at most 1,050,000 bytes of audio.
  if (base::compact_json(payload).size() > RECORDING_PAYLOAD_MAX) {
    return fail(CHUNK_TOO_LARGE);
  }
  auto session = account::current_session(app.account());
  if (!session) return fail(session.error().message);
  auto route = coordinator::ensure_cell_session(app, session->base, session->token, env.route);
  if (!route) return fail(route.error().message);
  const bool direct = direct_route_allowed(*route);

  // The name is looked up only after the session and route are settled, so a caller without a
  // session sees that error even for an unknown operation.
  const auto row = std::find_if(OPERATIONS.begin(), OPERATIONS.end(),
                                [&](const Operation& op) { return op.name == operation; });
  if (row == OPERATIONS.end()) return fail(UNKNOWN_OPERATION);
  std::string session_id;
  if (row->needs_session_id) {
    auto id = recording_session_id(payload);
    if (!id) return fail(id.error().message);
    session_id = std::move(*id);
  }
  // The order of the cases matters. "get" needs an id but must not have its name appended, so it
  // comes before the general id case; "requests" has no id and would otherwise fall to the plain
  // collection. "list" and "create" share that last URL and differ only in method.
  base::Result<base::Url> url = [&] {
    const std::string_view base = route->base_url;
    if (row->name == "get") return recording_url(base, {"me", "recordings", session_id});
    if (row->name == "requests") return recording_url(base, {"me", "recordings", "requests"});
    if (row->needs_session_id) return recording_url(base, {"me", "recordings", session_id, row->name});
    return recording_url(base, {"me", "recordings"});
  }();
  if (!url) return fail(url.error().message);
  auto policy = recording_url(route->base_url, {"me", "voice-conversation", "policy"});
  if (!policy) return fail(policy.error().message);

  const http::Client client = coordinator::shared_http_client();
  if (row->privacy_check) {
    // An empty, non-text or over-long agent or room is left out of the policy query without an
    // error. The limit counts bytes, so 200 are kept and 201 are not.
    base::FormPairs pairs;
    if (context && context->is_object()) {
      for (const char* name : {"agent", "room"}) {
        const std::string* value = text_member(*context, name);
        if (value && !value->empty() && value->size() <= RECORDING_CONTEXT_VALUE_MAX) {
          pairs.emplace_back(name, *value);
        }
      }
    }
    append_query(*policy, pairs);
  }
  // Taken after the query is added, so each agent and room combination has its own cached verdict.
  // The lookup and the forget below must use this same string.
  const std::string policy_key = policy->href();
  if (row->privacy_check) {
    // This has to finish before the request is built and sent: when the policy demands a direct
    // route and this one is not, no audio leaves the device.
    auto demand = recording_policy_demand(client, policy_key, route->bearer_token, env.privacy);
    if (!demand) return std::unexpected(std::move(demand.error()));
    if (*demand && !direct) return fail(DIRECT_REQUIRED);
  }

  auto request = [&]() -> std::expected<http::RequestBuilder, RecordingError> {
    if (row->method == Method::Get) {
      base::FormPairs pairs;
      for (const char* name : {"agent", "context_id"}) {
        if (const std::string* value = text_member(payload, name)) pairs.emplace_back(name, *value);
      }
      append_query(*url, pairs);
      return coordinator::service_request_url(client, Method::Get, *url).timeout(RECORDING_REQUEST_TIMEOUT);
    }
    if (row->name == "audio") {
      auto upload = audio_upload(payload);
      if (!upload) return std::unexpected(std::move(upload.error()));
      append_query(*url, upload->first);
      return coordinator::service_request_url(client, Method::Post, *url)
          .header("content-type", "application/octet-stream")
          .body(std::move(upload->second))
          .timeout(RECORDING_AUDIO_TIMEOUT);
    }
    // The id already stands in the path, so it is removed from a copy of the body; the caller's
    // payload stays unchanged.
    nlohmann::json body = payload;
    if (body.is_object()) body.erase("session_id");
    return coordinator::service_request_url(client, Method::Post, *url)
        .json(body)
        .timeout(RECORDING_REQUEST_TIMEOUT);
  }();
  if (!request) return std::unexpected(std::move(request.error()));
  request->bearer_auth(route->bearer_token);

  auto response = env.privacy.send_request(std::move(*request), {});
  if (!response) return fail(NO_RESPONSE);
  const std::uint16_t status = response->status();
  // A 403 may mean that the policy has changed, so the verdict under this key is dropped and the
  // next checked call with the same key asks the cell again.
  if (status == FORBIDDEN) env.privacy.policy_cache().forget(policy_key);

  std::string buffer;
  std::string frame;
  while (true) {
    auto more = response->read_chunk_into(frame);
    if (!more) return fail(BODY_BROKEN);
    if (!*more) break;
    // Checked before appending, so the buffer never exceeds the limit: with 1,999,000 bytes held,
    // a frame of 1,000 fits and one of 1,001 fails.
    if (buffer.size() + frame.size() > RECORDING_RESPONSE_MAX) return fail(BODY_TOO_LARGE);
    buffer.append(frame);
  }
  return recording_response_json(status, buffer);
}

base::Result<nlohmann::json> send_recording_request_text(const account::AppHandle& app,
                                                         std::string_view operation,
                                                         const nlohmann::json& payload,
                                                         const std::optional<nlohmann::json>& context,
                                                         const VoiceEnvironment& env) {
  auto result = send_recording_request(app, operation, payload, context, env);
  if (!result) return base::fail(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace voice
