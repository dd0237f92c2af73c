/*
 * Turns a call into one GET or POST on the agent's own base URL: the connection is looked up by
 * agent id, the URL is built from its base, and both go to the a2a helpers together with the stop
 * token. A failed check or lookup returns before anything is sent. Most URLs are the trimmed base
 * plus a path, while the paged file list leaves its URL to agent_files_query. Nothing is kept
 * between calls.
 */
#include "agents/agent_endpoint.h"

#include <fmt/format.h>

#include <algorithm>

#include "a2a/agent_http.h"
#include "a2a/connection.h"
#include "agents/agent_urls.h"
#include "base/form.h"
#include "base/text.h"
#include "base/url.h"

namespace agents {

namespace {

std::string agent_base(const a2a::AgentConnection& connection) {
  std::string_view base = connection.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// `path` is appended as it stands, so it must begin with "/" and already be encoded.
base::Result<std::string> get_under(state::AppState& state, const std::string& agent_id,
                                    std::string_view path, const std::stop_token& stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  return a2a::agent_get_json(*connection, agent_base(*connection) + std::string(path), stop);
}

}  // namespace

base::Result<std::string> agent_usage(state::AppState& state, const std::string& agent_id,
                                      std::stop_token stop) {
  return get_under(state, agent_id, "/usage", stop);
}

base::Result<std::string> agent_threads(state::AppState& state, const std::string& agent_id,
                                        std::stop_token stop) {
  return get_under(state, agent_id, "/threads", stop);
}

base::Result<std::string> agent_thread_messages(state::AppState& state, const std::string& agent_id,
                                                const std::string& session_id, std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  // Percent-encoding leaves dots alone, and URL parsing resolves them as steps in the path: ".."
  // would turn "/threads/../messages" into "/messages". An empty id would leave an empty segment.
  if (session_id.empty() || session_id == "." || session_id == "..")
    return base::fail(std::string(INVALID_SOURCE_ID));
  const std::string segment = base::percent_encode(session_id, base::EncodeSet::SpecialPathSegment);
  return a2a::agent_get_json(*connection,
                             fmt::format("{}/threads/{}/messages", agent_base(*connection), segment), stop);
}

base::Result<std::string> agent_files(state::AppState& state, const std::string& agent_id,
                                      const std::optional<std::string>& session_id, std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  std::string url = agent_base(*connection) + "/files";
  // Form encoding keeps an "&" in the id from starting another parameter: "a&b" is sent as
  // "a%26b".
  if (session_id && !session_id->empty()) url += "?session_id=" + base::form_urlencode(*session_id);
  return a2a::agent_get_json(*connection, url, stop);
}

base::Result<std::string> agent_files_page(state::AppState& state, const std::string& agent_id,
                                           const std::optional<std::string>& q,
                                           const std::optional<std::string>& kind,
                                           const std::optional<std::string>& sort,
                                           std::optional<std::uint32_t> limit,
                                           const std::optional<std::string>& cursor, std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  // The base goes in untrimmed because agent_files_query strips the slashes itself; a bad filter
  // fails here, before the request.
  const std::string url = TRY(agent_files_query(connection->base_url, q, kind, sort, limit, cursor));
  return a2a::agent_get_json(*connection, url, stop);
}

base::Result<std::string> agent_files_remove(state::AppState& state, const std::string& agent_id,
                                             const std::vector<std::string>& ids, std::stop_token stop) {
  // all_of is true for an empty list, hence the separate test. One bad id rejects the whole list,
  // and duplicates count towards the limit.
  const bool valid = !ids.empty() && ids.size() <= REMOVE_IDS_MAX &&
                     std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
                       return !id.empty() && id.size() <= FILE_ID_MAX_BYTES;
                     });
  if (!valid) return base::fail(std::string(INVALID_IDS));
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  return a2a::agent_post_json(*connection, agent_base(*connection) + "/files/remove",
                              base::Json{{"ids", ids}}, stop);
}

base::Result<std::string> vault_store_secret(state::AppState& state, const std::string& agent_id,
                                             const std::string& label, const std::string& value,
                                             std::stop_token stop) {
  // Only the label is trimmed: one made of white space alone is refused, whereas a value of " "
  // passes and is sent unchanged, since spaces can belong to a secret.
  const std::string_view trimmed = base::trim_unicode_white_space(label);
  if (trimmed.empty()) return base::fail(std::string(SECRET_NEEDS_LABEL));
  if (value.empty()) return base::fail(std::string(SECRET_NEEDS_VALUE));
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  const base::Json body = {{"label", std::string(trimmed)}, {"value", value}};
  return a2a::agent_post_json(*connection, agent_base(*connection) + "/vault/store", body, stop);
}

}  // namespace agents
