/*
 * Fetches a file from an agent's own origin and returns it as base64 together with its media type.
 * read_file_b64 resolves the URI against the agent's connection, refuses a foreign origin before a
 * token is asked for, and sends the GET, repeating it at most once after a 401. A successful body
 * is gathered under the size cap before it is encoded; a failed one serves only as error text.
 */
#include "agents/file_read.h"

#include <fmt/format.h>

#include "a2a/agent_http.h"
#include "a2a/connection.h"
#include "base/ascii.h"
#include "base/encoding.h"
#include "base/json_write.h"
#include "base/record.h"
#include "base/url.h"
#include "coordinator/readers.h"
#include "http/status.h"

// The language requires this specialisation to be declared before the first use that would
// instantiate it, so it stands ahead of to_json. The order of LIST is the order of the JSON
// members.
template <>
struct base::record::Fields<agents::FileContent> {
  using T = agents::FileContent;
  static constexpr std::string_view NAME = "FileContent";
  static constexpr std::array LIST = {field<&T::mime>("mime"), field<&T::b64>("b64")};
};

namespace agents {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

bool is_visible_ascii_or_tab(char c) { return c == '\t' || (c >= 32 && c <= 126); }

// A failure's body as text; one that cannot be read, or that is larger than a file could be,
// counts as empty.
std::string error_body(http::Response& response, const std::stop_token& stop) {
  auto body = response.read_all(stop, INLINE_FILE_CAP);
  return body ? coordinator::body_text(*body) : std::string();
}

// The bytes actually received count, not what Content-Length announces.
base::Result<std::string> read_capped(http::Response& response, const std::stop_token& stop) {
  std::string buffer;
  std::string chunk;
  while (true) {
    auto more = response.read_chunk_into(chunk, stop);
    if (!more) return base::failf("fetch read: {}", more.error().message);
    if (!*more) return buffer;
    // The buffer never grows past the cap, so the subtraction cannot wrap around. Exactly 16777216
    // bytes are accepted; one more fails before the chunk is appended.
    if (chunk.size() > INLINE_FILE_CAP - buffer.size())
      return base::failf("file exceeds {} byte inline cap", INLINE_FILE_CAP);
    buffer += chunk;
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileContent& content) { j = base::record::write(content); }

std::string file_content_to_json(const FileContent& content) {
  return nlohmann::ordered_json(content).dump();
}

std::optional<std::string> inline_media_type(const http::Headers& headers) {
  auto value = headers.get("content-type");
  if (!value) return std::nullopt;
  // The whole value is checked before the parameters are cut off, so a bad byte in a parameter
  // also discards the type. "text/html; charset=utf-8" gives "text/html", while a header with an
  // empty value gives an empty string, not none.
  for (char c : *value)
    if (!is_visible_ascii_or_tab(c)) return std::nullopt;
  std::string_view type = *value;
  if (auto semicolon = type.find(';'); semicolon != std::string_view::npos) type = type.substr(0, semicolon);
  return std::string(base::trim_blanks(type));
}

base::Result<FileContent> read_file_b64(state::AppState& state, const std::string& agent_id,
                                        const std::string& uri, std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));

  // One parse: the URL judged here is exactly the one requested.
  auto parsed = base::Url::parse(uri);
  if (!parsed) return base::fail(std::string(FILE_OUTSIDE_WORKSPACE_TEXT));
  const base::Url target = a2a::resolve_agent_url(*connection, *parsed);
  // The origin is compared after resolution, so a relative URI is judged by the address it leads
  // to.
  if (!a2a::same_agent_origin(*connection, target))
    return base::fail(std::string(FILE_OUTSIDE_WORKSPACE_TEXT));
  const std::string url = target.href();

  a2a::AgentToken token = TRY(a2a::agent_bearer_token(*connection, stop));
  http::Response response = TRY(a2a::agent_get(*connection, url, token, stop));
  // The retry needs client credentials, since the rejected token is handed over to obtain another.
  // There is no loop: a second 401 falls through to the status check below and is reported as an
  // ordinary failure.
  if (response.status() == UNAUTHORIZED && connection->auth.client_credentials() != nullptr) {
    { auto rejected = std::move(response); }  // its body is never read
    token = TRY(a2a::get_agent_token(*connection, a2a::RejectedToken{token}, stop));
    response = TRY(a2a::agent_get(*connection, url, token, stop));
  }

  const std::uint16_t status = response.status();
  if (!http::is_2xx(status)) {
    return base::fail(
        coordinator::http_error_text(fmt::format("GET {}", uri), status, error_body(response, stop)));
  }
  FileContent content;
  content.mime = inline_media_type(response.headers());
  // The cap counts raw bytes; base64 turns every 3 of them into 4 characters, so the encoded text
  // can be about a third longer than the cap.
  content.b64 = base::base64_encode(TRY(read_capped(response, stop)));
  return content;
}

}  // namespace agents
