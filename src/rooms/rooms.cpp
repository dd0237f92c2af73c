/*
 * Builds one RelayCommand per room call and passes it to the relay helper through run(). Calls
 * about a single room mostly start from room_command(), which fixes the path and presets the
 * answer kind for writes; the reads built on it must then replace that answer kind. Getting a room
 * and catching up also install their own readers, which decide what a missing room or an unusable
 * body turns into. Nothing is kept between calls, so each command stands on its own.
 */
#include "rooms/rooms.h"

#include <utility>

#include "coordinator/readers.h"
#include "coordinator/relay_command.h"
#include "http/status.h"

namespace rooms {
namespace {

using coordinator::fixed_piece;
using coordinator::id_piece;
using coordinator::RelayAnswer;
using coordinator::RelayCommand;
using coordinator::RelayUrl;
using http::Method;

constexpr std::uint16_t NOT_FOUND = 404;
// Used only when the caller gives no limit. A given limit of 0 is sent as "0", not replaced by
// this.
constexpr std::uint32_t DEFAULT_MESSAGE_LIMIT = 50;
constexpr std::uint32_t DEFAULT_DECISION_LIMIT = 20;

base::Result<base::Json> run(shell::App& app, const RelayCommand& command) {
  return coordinator::run_relay_command(app, command);
}

// Joins "/rooms", the room id and an optional fixed tail: id r1 with tail "/archive" gives the
// pieces "/rooms", r1, "/archive". The id goes in through id_piece under the key "roomId", apart
// from the fixed text. The answer kind is preset to WriteJson, so a read that starts here has to
// set RelayAnswer::Json itself.
RelayCommand room_command(Method method, std::string room_id, std::string tail, std::string label,
                          std::string transport_label) {
  RelayCommand c;
  c.method = method;
  c.url.path = {fixed_piece("/rooms"), id_piece("roomId", std::move(room_id))};
  // With an empty tail the path ends at the room id, which is how the room itself is read,
  // renamed, closed or deleted.
  if (!tail.empty()) c.url.path.push_back(fixed_piece(std::move(tail)));
  c.label = std::move(label);
  c.transport_label = std::move(transport_label);
  c.answer = RelayAnswer::WriteJson;
  return c;
}

// Only this read treats a missing room apart: the label and the body, never the detail text.
base::Result<base::Json> read_room(http::Response response, std::stop_token stop) {
  // Every status but 404, success included, goes to the shared reader. The response is moved into
  // it, so its body must not be read before this branch.
  if (response.status() != NOT_FOUND)
    return coordinator::read_service_json(std::move(response), "get room", stop);
  auto bytes = response.read_all(stop);
  // If the body cannot be read, the text is left empty and the caller still gets the 404 error
  // instead of a read error.
  std::string body = bytes ? coordinator::body_text(*bytes) : std::string();
  return base::fail(coordinator::http_error_text("get room", NOT_FOUND, body));
}

// A catch-up without a "bullets" array is nothing to show, not a failure.
base::Result<base::Json> read_catchup(http::Response response, std::stop_token stop) {
  // The lenient handling below is for 2xx answers only; any other status goes to the shared reader
  // with its body still unread.
  if (!http::is_2xx(response.status()))
    return coordinator::read_service_json(std::move(response), "room catch-up", stop);
  auto bytes = response.read_all(stop);
  // A body that breaks off while being read is an error, unlike one that arrives whole but does
  // not parse, which becomes null below.
  if (!bytes) return base::failf("room catch-up: {}", bytes.error().message);
  auto value = coordinator::parse_body_json(*bytes);
  if (!value || !value->is_object()) return base::Json(nullptr);
  auto bullets = value->find("bullets");
  // {"bullets":null} and {} both become null, while {"bullets":[]} is returned whole: an empty
  // array still counts as an array.
  if (bullets == value->end() || !bullets->is_array()) return base::Json(nullptr);
  return std::move(*value);
}

}  // namespace

base::Result<base::Json> list_rooms(shell::App& app, std::optional<bool> include_archived) {
  RelayCommand c;
  c.url.path = {fixed_piece("/rooms")};
  // Absent and false are treated alike: neither adds a query. Only true sends include_archived=1.
  if (include_archived.value_or(false)) c.url.query = {{"include_archived", "1"}};
  c.label = "/rooms";
  c.transport_label = "list rooms";
  return run(app, c);
}

base::Result<base::Json> create_room(shell::App& app, std::string title, std::vector<std::string> agents) {
  RelayCommand c;
  c.method = Method::Post;
  c.url.path = {fixed_piece("/rooms")};
  c.body = base::Json{{"agents", std::move(agents)}, {"title", std::move(title)}};
  c.label = "POST /rooms";
  c.transport_label = "create room";
  c.answer = RelayAnswer::WriteJson;
  return run(app, c);
}

// Asks for the room without its messages, which get_room_messages() fetches, and sends the answer
// through read_room so that a 404 gets its own error text.
base::Result<base::Json> get_room(shell::App& app, std::string room_id) {
  RelayCommand c = room_command(Method::Get, std::move(room_id), {}, "get room", "get room");
  c.url.query = {{"include_messages", "false"}};
  c.answer = RelayAnswer::Json;
  c.reader = read_room;
  return run(app, c);
}

base::Result<base::Json> rename_room(shell::App& app, std::string room_id, std::string title) {
  RelayCommand c = room_command(Method::Patch, std::move(room_id), {}, "rename room", "rename room");
  c.body = base::Json{{"title", std::move(title)}};
  return run(app, c);
}

base::Result<base::Json> archive_room(shell::App& app, std::string room_id) {
  RelayCommand c = room_command(Method::Post, std::move(room_id), "/archive", "archive room", "archive room");
  // The request carries an explicit empty object, {}, as its body.
  c.body = base::Json::object();
  return run(app, c);
}

// Same method and path as hard_delete_room(); only the missing "hard" query tells the two apart.
base::Result<base::Json> close_room(shell::App& app, std::string room_id) {
  return run(app, room_command(Method::Delete, std::move(room_id), {}, "close room", "close room"));
}

base::Result<base::Json> hard_delete_room(shell::App& app, std::string room_id) {
  RelayCommand c = room_command(Method::Delete, std::move(room_id), {}, "delete room", "delete room");
  // This query is all that makes the request a hard delete. Without it the service would receive
  // exactly what close_room() sends.
  c.url.query = {{"hard", "1"}};
  return run(app, c);
}

base::Result<base::Json> get_room_messages(shell::App& app, std::string room_id,
                                           std::optional<std::int64_t> before,
                                           std::optional<std::uint32_t> limit) {
  RelayCommand c =
      room_command(Method::Get, std::move(room_id), "/messages", "get room messages", "get room messages");
  c.answer = RelayAnswer::Json;
  // "before" is sent only when given, and 0 counts as given. With before 120 and no limit the
  // query is before=120 and limit=50.
  if (before) c.url.query.emplace_back("before", std::to_string(*before));
  c.url.query.emplace_back("limit", std::to_string(limit.value_or(DEFAULT_MESSAGE_LIMIT)));
  return run(app, c);
}

base::Result<base::Json> get_room_decisions(shell::App& app, std::string room_id,
                                            std::optional<std::uint32_t> limit) {
  RelayCommand c =
      room_command(Method::Get, std::move(room_id), "/decisions", "get room decisions", "get room decisions");
  c.answer = RelayAnswer::Json;
  // The limit is always sent, so the page size does not depend on a default of the service: no
  // limit gives limit=20.
  c.url.query = {{"limit", std::to_string(limit.value_or(DEFAULT_DECISION_LIMIT))}};
  return run(app, c);
}

base::Result<base::Json> room_catchup(shell::App& app, std::string room_id, std::int64_t since) {
  RelayCommand c;
  // This call picks the WithPath builder, and its pieces carry no leading slash, unlike the
  // "/rooms" and tail pieces used elsewhere here. Change the builder and the form of the pieces
  // together.
  c.url.builder = RelayUrl::Builder::WithPath;
  c.url.path = {fixed_piece("rooms"), id_piece("roomId", std::move(room_id)), fixed_piece("catchup")};
  // "since" is required and goes out as it came, 0 and negative values included.
  c.url.query = {{"since", std::to_string(since)}};
  c.label = "room catch-up";
  c.transport_label = "room catch-up";
  c.reader = read_catchup;
  return run(app, c);
}

}  // namespace rooms
