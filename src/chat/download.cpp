/*
 * Downloads one file from an agent to a place picked in the save dialog. The connection lookup and
 * the dialog come first, then the request, and a PartFile is created only for a 2xx answer. The
 * body is copied chunk by chunk and committed over the target at the end.
 */
#include "chat/download.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "a2a/agent_http.h"
#include "chat/file_dialogs.h"
#include "chat/part_file.h"
#include "coordinator/readers.h"
#include "http/status.h"
#include "platform/downloaded_mark.h"

namespace chat {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

std::string os_error(int code) { return std::strerror(code); }

base::Result<http::Response> fetch(const a2a::AgentConnection& connection, const std::string& uri) {
  const a2a::AgentToken token = TRY(a2a::get_agent_token(connection, std::nullopt));
  auto response = TRY(a2a::agent_get(connection, uri, token));
  // Only a 401 with client credentials gets a second attempt, with a token requested in place of
  // the rejected one. The second answer is returned whatever its status, so there is no loop.
  if (response.status() != UNAUTHORIZED || connection.auth.client_credentials() == nullptr) return response;
  { auto rejected = std::move(response); }  // its body is never read
  const a2a::AgentToken renewed = TRY(a2a::get_agent_token(connection, a2a::RejectedToken{token}));
  return a2a::agent_get(connection, uri, renewed);
}

}  // namespace

base::Result<base::Json> download_file(shell::App& app, const ipc::CallingWindow& window,
                                       const state::AppState& state, const std::string& agent_id,
                                       const std::string& uri, const std::string& name) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  std::optional<std::string> parent;
  if (!window.label.empty()) parent = window.label;
  const auto target = TRY(save_location_dialog(app, std::move(parent), name));
  // Cancelling ends here, before any token or file request.
  if (!target) return base::Json();

  auto response = TRY(fetch(*connection, uri));
  const std::uint16_t status = response.status();
  if (!http::is_2xx(status)) {
    auto body = response.read_all();
    return base::fail(coordinator::http_error_text(fmt::format("GET {}", uri), status,
                                                   body ? coordinator::body_text(*body) : std::string()));
  }

  // From here on, an early return destroys part, which unlinks the partial file.
  PartFile part = TRY(PartFile::create(*target));
  platform::mark_downloaded_file(part.path());
  std::uint64_t count = 0;
  std::string chunk;
  while (true) {
    auto more = response.read_chunk_into(chunk);
    if (!more) return base::failf("download read: {}", more.error().message);
    if (!*more) break;
    if (int error = part.write(chunk); error != 0) {
      return base::failf("write {}: {}", target->string(), os_error(error));
    }
    // Counts body bytes: chunks of 4096 and 100 bytes answer 4196.
    count += chunk.size();
  }
  if (int error = part.commit(*target); error != 0) {
    return base::failf("write {}: {}", target->string(), os_error(error));
  }
  return base::Json(count);
}

}  // namespace chat
