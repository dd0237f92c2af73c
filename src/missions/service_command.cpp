/*
 * Checks ids, draws write keys and fills in the relay command that the coordinator helpers then
 * send, so callers describe a request here and leave context, transport and reading to those
 * helpers.
 */
#include "missions/service_command.h"

#include <algorithm>
#include <utility>

#include "account/session.h"
#include "base/crypto.h"

namespace missions {
namespace {

constexpr std::size_t MAX_MISSION_ID = 200;

bool is_mission_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

}  // namespace

bool is_dot_segment(std::string_view id) { return id == "." || id == ".."; }

// The size and dot tests run before the byte scan: "a.b" passes, while ".." is refused although
// both of its bytes are in the alphabet.
bool is_mission_id(std::string_view id) {
  return !id.empty() && id.size() <= MAX_MISSION_ID && !is_dot_segment(id) &&
         std::all_of(id.begin(), id.end(), is_mission_id_byte);
}

base::Result<std::string> native_reference() {
  // A failure to draw the UUID is returned, never replaced by a weaker key.
  std::string uuid = TRY(base::uuid_v4());
  return "native:" + uuid;
}

RelayCommand service_command(http::Method method, std::vector<RelayPiece> pieces, std::string label,
                             std::optional<base::Json> body) {
  RelayCommand c;
  c.method = method;
  c.url.path = std::move(pieces);
  c.body = std::move(body);
  // Copies the label, so it must stay ahead of the next line, which moves it.
  c.transport_label = label;
  c.label = std::move(label);
  c.answer = coordinator::RelayAnswer::Json;
  return c;
}

// Works on its own copy and changes only the answer mode, so it can wrap any finished command.
RelayCommand with_detail_message(RelayCommand command) {
  command.answer = coordinator::RelayAnswer::JsonWithMessage;
  return command;
}

base::Result<coordinator::ServiceContext> service_context_of(shell::App& app) {
  return coordinator::service_context(app);
}

base::Result<base::Json> run_service_command(shell::App& app, const RelayCommand& command) {
  return coordinator::run_relay_command(app, command);
}

}  // namespace missions
