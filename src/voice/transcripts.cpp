/*
 * Reads or corrects a room's transcript with one HTTP request to the account's cell. Room id and
 * path are matched against fixed shapes first, so a malformed request ends before any session or
 * route is looked up. The current session then yields a cell route, whose base URL and bearer
 * token the request uses. The answer's body is read and parsed before its status is judged, and
 * every failure leaves as a single error text.
 */
#include "voice/transcripts.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "base/json_write.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/service_context.h"
#include "http/status.h"
#include "voice/recordings.h"

namespace voice {
namespace {

constexpr std::string_view LIVE = "live";
constexpr std::string_view AFTER_REVISION = "live?after_revision=";
constexpr std::string_view HISTORY = "/history";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits, one "+" allowed in front, of a value that fits 64 bits unsigned.
bool is_number(std::string_view text) {
  // Only one sign is taken off: "+" alone leaves nothing and "++5" still holds a non-digit, so
  // both are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return false;
  std::uint64_t value = 0;
  // The digit check says nothing about size; this does: 18446744073709551615 fits,
  // 18446744073709551616 comes back as out of range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool is_room_id(std::string_view id) {
  // The id is put into the URL unescaped, so "/", "?", "#", "%" and "." must stay out of this set.
  return !id.empty() && id.size() <= TRANSCRIPT_ROOM_ID_MAX && std::all_of(id.begin(), id.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

base::Result<std::string> invalid_request() { return base::fail(std::string(INVALID_TRANSCRIPT_REQUEST)); }

}  // namespace

base::Result<std::string> transcript_path(std::string_view path, const std::optional<nlohmann::json>& body) {
  if (body) {
    // The number is returned as given, so "+7" keeps its sign here, unlike the revision below.
    if (!is_number(path)) return invalid_request();
    if (base::compact_json(*body).size() > TRANSCRIPT_BODY_MAX) {
      return invalid_request();
    }
    return std::string(path);
  }
  if (path == LIVE) return std::string(path);
  if (path.starts_with(AFTER_REVISION)) {
    std::string_view revision = path.substr(AFTER_REVISION.size());
    if (!is_number(revision)) return invalid_request();
    // is_number has passed, so at least one digit remains: "live?after_revision=+12" is sent as
    // "live?after_revision=12".
    if (revision.starts_with('+')) revision.remove_prefix(1);
    return std::string(AFTER_REVISION).append(revision);
  }
  // "7/history" leaves "7" to check; "/history" alone leaves an empty text and is refused.
  if (path.ends_with(HISTORY) && is_number(path.substr(0, path.size() - HISTORY.size()))) {
    return std::string(path);
  }
  return invalid_request();
}

std::string transcript_url(std::string_view base, std::string_view room_id, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url.append("/rooms/").append(room_id).append("/transcript/").append(path);
  return url;
}

base::Result<nlohmann::json> transcript_request(const account::AppHandle& app, std::string_view room_id,
                                                std::string_view path,
                                                const std::optional<nlohmann::json>& body,
                                                const VoiceEnvironment& env) {
  if (!is_room_id(room_id)) return base::fail(std::string(INVALID_TRANSCRIPT_ROOM));
  // Presence of this value decides both the accepted path forms and the method, so a null body
  // must be dropped before either is chosen.
  const std::optional<nlohmann::json> patch = body && !body->is_null() ? body : std::nullopt;
  const std::string sent_path = TRY(transcript_path(path, patch));
  const account::Session session = TRY(account::current_session(app.account()));
  const coordinator::CellRouteSession route =
      TRY(coordinator::ensure_cell_session(app, session.base, session.token, env.route));

  const http::Client client = coordinator::shared_http_client();
  auto request = coordinator::service_request(client, patch ? http::Method::Patch : http::Method::Get,
                                              transcript_url(route.base_url, room_id, sent_path));
  if (patch) request.json(*patch);
  request.bearer_auth(route.bearer_token);
  request.timeout(TRANSCRIPT_REQUEST_TIMEOUT);
  auto response = env.privacy.send_request(std::move(request), {});
  if (!response) return base::fail(std::string(TRANSCRIPT_INTERRUPTED));

  const std::uint16_t status = response->status();
  auto text = response->read_all();
  // An error status whose body does not parse ends here too, so its status never reaches the
  // caller.
  std::optional<nlohmann::json> answer = text ? coordinator::parse_body_json(*text) : std::nullopt;
  if (!answer) return base::fail(std::string(INVALID_TRANSCRIPT_RESPONSE));
  if (http::is_2xx(status)) return std::move(*answer);
  return base::fail(recording_error(status, *answer).message);
}

}  // namespace voice
