/*
 * Builds and sends the requests for an agent's timeline pages, timeline search and single episodes
 * or passages, and returns the response text or an error message. The timeline calls need the
 * agent's connection from the state and go through the a2a helpers. agent_episode prefers that
 * connection too, but turns to the service route with the session's bearer token when the look-up
 * fails. Search input and episode or passage ids are checked before the look-up, so bad input
 * costs no request.
 */
#include "agents/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "a2a/agent_http.h"
#include "a2a/connection.h"
#include "agents/agent_endpoint.h"
#include "agents/agent_urls.h"
#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace agents {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// Removes every trailing slash, so that a path starting with "/" can be appended without doubling
// it.
std::string agent_base(const a2a::AgentConnection& connection) {
  std::string_view base = connection.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// These bytes need no escaping in a path, which is why episode_path appends a passage id
// unencoded. "/", "%", "?" and non-ASCII bytes are refused.
bool is_passage_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// Ids that cannot stand as a path segment. Encoding would not help with dots: URL parsers resolve
// "..", and even "%2e%2e", as a step up the path.
bool is_dot_segment(std::string_view id) { return id.empty() || id == "." || id == ".."; }

}  // namespace

std::string plain_decimal(double value) {
  // Fixed notation of the shortest round-trip digits; 1e308 needs 309 digits.
  std::array<char, 400> buffer{};
  // Without a precision, to_chars yields the shortest digits that round-trip: 1700000000000.0
  // becomes "1700000000000" and 0.5 stays "0.5". Small values are long as well; 5e-324 takes 326
  // characters, which still fits.
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer.data(), end);
}

base::Result<std::string> timeline_url(std::string_view base, const TimelineQuery& query) {
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = base::Url::parse(fmt::format("{}/timeline", base));
  if (!url) return base::fail("Invalid Agent URL");
  base::FormPairs pairs;
  // limit and version are sent even when the caller leaves them out, so an empty query ends in
  // "limit=40&version=1". The other parameters appear only when set.
  pairs.emplace_back("limit", std::to_string(query.limit.value_or(TIMELINE_DEFAULT_LIMIT)));
  pairs.emplace_back("version", std::to_string(query.version.value_or(TIMELINE_DEFAULT_VERSION)));
  if (query.before) pairs.emplace_back("before", plain_decimal(*query.before));
  if (query.anchor_id) pairs.emplace_back("anchor_id", *query.anchor_id);
  if (query.cursor) pairs.emplace_back("cursor", *query.cursor);
  if (query.direction) pairs.emplace_back("direction", *query.direction);
  std::string search = url->query().value_or("");
  if (!search.empty()) search += '&';
  search += base::form_query(pairs);
  url->set_search(search);
  return url->href();
}

base::Result<std::string> agent_timeline(state::AppState& state, const std::string& agent_id,
                                         const TimelineQuery& query, std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  const std::string url = TRY(timeline_url(connection->base_url, query));
  return a2a::agent_get_json(*connection, url, stop);
}

base::Result<std::string> agent_timeline_search(state::AppState& state, const std::string& agent_id,
                                                const std::string& q,
                                                const std::optional<std::string>& cursor,
                                                std::stop_token stop) {
  const std::string_view trimmed = base::trim_unicode_white_space(q);
  // The query is measured in decoded characters after trimming, so 400 two-byte letters pass
  // although they take 800 bytes. The cursor below is measured in bytes.
  if (trimmed.empty() || base::decode_utf8(trimmed).size() > SEARCH_QUERY_MAX_CHARS)
    return base::fail(std::string(INVALID_SEARCH));
  if (cursor && (cursor->empty() || cursor->size() > SEARCH_CURSOR_MAX_BYTES))
    return base::fail(std::string(INVALID_SEARCH));
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  base::Json body = {{"limit", SEARCH_PAGE}, {"q", std::string(trimmed)}};
  // An absent cursor is left out of the body, whereas one that is present but empty has already
  // been refused.
  if (cursor) body["cursor"] = *cursor;
  return a2a::agent_post_json(*connection, agent_base(*connection) + "/timeline/search", body, stop);
}

base::Result<std::string> episode_path(const std::string& episode_id,
                                       const std::optional<std::string>& passage_id) {
  // A passage id takes precedence, and episode_id is then neither used nor checked. The limit of
  // 164 bytes includes the "km:" prefix, leaving 161 for the rest.
  if (passage_id) {
    const std::string& id = *passage_id;
    if (!id.starts_with(PASSAGE_PREFIX) || id.size() > PASSAGE_ID_MAX_BYTES ||
        !std::all_of(id.begin(), id.end(), is_passage_byte)) {
      return base::fail(std::string(INVALID_SOURCE_ID));
    }
    return "memory/passage/" + id;
  }
  if (is_dot_segment(episode_id)) return base::fail(std::string(INVALID_SOURCE_ID));
  // Encoded as a single segment, so an id "a/b" gives "episode/a%2Fb" and not two segments.
  return "episode/" + base::percent_encode(episode_id, base::EncodeSet::SpecialPathSegment);
}

base::Result<std::string> agent_episode(const account::AppHandle& app, state::AppState& state,
                                        const std::string& agent_id, const std::string& episode_id,
                                        const std::optional<std::string>& passage_id) {
  const std::string path = TRY(episode_path(episode_id, passage_id));
  // Only a failed look-up leads to the route below; an error from a connected agent is returned as
  // it is. The first star opens the Result, the second the pointer inside it.
  if (auto connection = state.lookup_agent_connection(agent_id)) {
    return a2a::agent_get_json(**connection, agent_base(**connection) + "/" + path, {});
  }

  // Not connected here: the cell forwards the request on the agent's route.
  if (is_dot_segment(agent_id)) return base::fail(std::string(INVALID_AGENT_NAME));
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  const std::string url =
      fmt::format("{}/a/{}/{}", context.base_url,
                  base::percent_encode(agent_id, base::EncodeSet::SpecialPathSegment), path);
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get, url);
  request.bearer_auth(context.bearer_token);
  auto response = coordinator::send_service_request(std::move(request), {});
  if (!response) return base::failf("get episode: {}", response.error().message);
  const std::uint16_t status = response->status();
  // Tested before the general status check so that an expired session gets its own message instead
  // of a bare status.
  if (status == UNAUTHORIZED) return base::fail(std::string(coordinator::SESSION_EXPIRED_TEXT));
  if (!http::is_2xx(status)) return base::failf("get episode returned {}", coordinator::status_text(status));
  auto body = response->read_all({});
  if (!body) return base::fail(body.error().message);
  return coordinator::body_text(*body);
}

}  // namespace agents
