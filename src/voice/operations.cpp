/*
 * Turns a named voice operation into an HTTP request that is built but not sent. The name is
 * looked up in a constant table, the context becomes query text, the payload's reference fills the
 * path, and the builder joins these behind the base. Query and path must be made first, since the
 * builder takes them as finished text and checks neither. No state is kept between calls. An
 * unknown name gives no value, while a bad base, context or reference gives a fixed error text.
 */
#include "voice/operations.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "base/form.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"

namespace voice {
namespace {

using http::Method;

struct Row {
  std::string_view name;
  VoiceOperation op;
};

// The count must equal the number of rows. A count that is too high would leave rows with an empty
// name, and the lookup would then match an empty operation name.
constexpr std::array<Row, 13> VOICE_OPERATIONS = {{
    {"capabilities", {"/me/voice-conversation", Method::Get, 110, false}},
    {"language", {"/me/voice-conversation/language", Method::Get, 10, false}},
    {"language-set", {"/me/voice-conversation/language", Method::Put, 10, false}},
    {"turn", {"/me/voice-conversation/turn", Method::Post, 4, true}},
    {"detect", {"/me/voice-conversation/detect", Method::Post, 8, true}},
    {"review", {"/me/voice-conversation/review", Method::Post, 110, true}},
    {"speech", {"/me/voice-conversation/speech", Method::Post, 110, true}},
    {"transcribe", {"/me/voice-transcription/clip", Method::Post, 110, true}},
    {"transcription-session", {"/me/voice-conversation/transcription-session", Method::Post, 110, true}},
    {"live", {"/me/voice-live", Method::Get, 15, false}},
    {"live-session", {"/me/voice-live/session", Method::Post, 30, true}},
    {"live-heartbeat", {"/me/voice-live/session/{ref}/heartbeat", Method::Post, 15, false}},
    {"live-end", {"/me/voice-live/session/{ref}/end", Method::Post, 20, false}},
}};

constexpr std::string_view REF_PLACEHOLDER = "{ref}";

// The application/x-www-form-urlencoded parser: the pairs a query already holds.
base::FormPairs parse_form(std::string_view query) {
  base::FormPairs pairs;
  while (!query.empty()) {
    std::string_view piece = query.substr(0, query.find('&'));
    // The last piece has no '&' after it, so the minimum keeps the removal within the text. For
    // "a=1&b" the first pass removes 4 characters and leaves "b"; the second removes min(1, 2) = 1
    // and ends the loop.
    query.remove_prefix(std::min(query.size(), piece.size() + 1));
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    auto decode = [](std::string_view text) {
      std::string plus(text);
      // Plus signs become spaces before percent-decoding. In the other order an encoded "%2B"
      // would first turn into '+' and then wrongly into a space.
      std::replace(plus.begin(), plus.end(), '+', ' ');
      return coordinator::body_text(base::percent_decode(plus));
    };
    // Only the first '=' splits: "a=b=c" gives "a" and "b=c", and a bare "a" gives "a" with an
    // empty value.
    pairs.emplace_back(decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
  }
  return pairs;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<VoiceOperation> voice_operation_route(std::string_view operation) {
  for (const Row& row : VOICE_OPERATIONS) {
    if (row.name == operation) return row.op;
  }
  return std::nullopt;
}

base::Result<VoiceRouteBase> voice_context_query(std::string_view base_url,
                                                 const std::optional<nlohmann::json>& context) {
  auto parsed = base::Url::parse(base_url);
  if (!parsed) return base::fail(std::string(INVALID_VOICE_ROUTE));
  VoiceRouteBase out{std::move(*parsed), {}};

  base::FormPairs added;
  if (context && !context->is_null()) {
    if (!context->is_object()) return base::fail(std::string(INVALID_VOICE_CONTEXT));
    // nlohmann's object map already iterates in byte order of the names; sorted again so that
    // the order does not hang on the map type.
    std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
    // These are views and pointers into the context, not copies, so they hold only while the
    // context is unchanged.
    for (const auto& [name, value] : context->items()) members.emplace_back(name, &value);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : members) {
      if (!value->is_string()) return base::fail(std::string(INVALID_VOICE_CONTEXT));
      const auto& text = value->get_ref<const std::string&>();
      // The length is counted in bytes: 200 pass and 201 fail. This test comes before the skip of
      // empty values, so an unknown name is refused even when its value is empty.
      if ((name != "room" && name != "agent") || text.size() > VOICE_CONTEXT_VALUE_MAX) {
        return base::fail(std::string(INVALID_VOICE_CONTEXT));
      }
      if (text.empty()) continue;
      added.emplace_back(name, text);
    }
  }
  // Without pairs to add, the base's own query text stays as it was. Otherwise it is parsed and
  // written anew with the added pairs last: "a=1" and a room of "x" give "a=1&room=x". A pair of
  // the same name already in the base is kept beside the new one.
  if (!added.empty()) {
    base::FormPairs pairs = parse_form(out.url.query().value_or(""));
    pairs.insert(pairs.end(), added.begin(), added.end());
    out.url.set_search(base::form_query(pairs));
  }
  const auto& query = out.url.query();
  if (query && !query->empty()) out.query = "?" + *query;
  return out;
}

bool is_live_session_ref(std::string_view text) {
  // The size is tested first, so the step past the prefix stays inside the text; 4 characters of
  // prefix leave 32 to check.
  return text.size() == LIVE_SESSION_REF_SIZE && text.starts_with(LIVE_SESSION_REF_PREFIX) &&
         std::all_of(text.begin() + LIVE_SESSION_REF_PREFIX.size(), text.end(), is_lower_hex);
}

base::Result<std::string> resolve_voice_path(const VoiceOperation& op, const nlohmann::json& payload) {
  std::string path(op.path);
  // A path without the placeholder returns here, so such operations never have their payload
  // examined for a reference.
  if (path.find(REF_PLACEHOLDER) == std::string::npos) return path;
  const nlohmann::json* ref = nullptr;
  if (payload.is_object()) {
    auto it = payload.find("session_ref");
    if (it != payload.end()) ref = &*it;
  }
  // The reference goes into the path unescaped, so it must pass the full check first; a '/' or '?'
  // after the prefix would change which address is asked.
  if (ref == nullptr || !ref->is_string() || !is_live_session_ref(ref->get_ref<const std::string&>())) {
    return base::fail(std::string(INVALID_VOICE_REQUEST));
  }
  const auto& text = ref->get_ref<const std::string&>();
  // Each search resumes behind the inserted text, so the loop moves forward even if that text held
  // the placeholder itself.
  for (auto at = path.find(REF_PLACEHOLDER); at != std::string::npos;
       at = path.find(REF_PLACEHOLDER, at + text.size())) {
    path.replace(at, REF_PLACEHOLDER.size(), text);
  }
  return path;
}

http::RequestBuilder build_voice_request(const http::Client& client, const VoiceOperation& op,
                                         std::string_view base_url, std::string_view path,
                                         std::string_view query, const nlohmann::json& payload,
                                         std::string_view token) {
  std::string url;
  url.reserve(base_url.size() + path.size() + query.size());
  url.append(base_url).append(path).append(query);
  auto request = op.method == Method::Get ? coordinator::service_get(client, url)
                                          : coordinator::service_request_str(client, op.method, url);
  request.bearer_auth(token);
  if (op.method != Method::Get) request.json(payload);
  request.timeout(std::chrono::seconds(op.timeout_secs));
  return request;
}

}  // namespace voice
