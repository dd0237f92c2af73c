/*
 * Builds and sends the requests about meeting sessions in rooms and about sending an agent to a
 * meeting. meeting_command makes the common RelayCommand, session_command adds the path of one
 * session, and run passes the result to run_relay_command. A function with a body sets it on the
 * command between those steps. set_room_session_mode is the exception: it fetches the service
 * context itself, so that it can test the mode between the account lookup and the sending.
 */
#include "rooms/meetings.h"

#include <utility>
#include <vector>

#include "coordinator/relay_command.h"
#include "coordinator/service_context.h"

namespace rooms {
namespace {

using coordinator::fixed_piece;
using coordinator::id_piece;
using coordinator::RelayAnswer;
using coordinator::RelayCommand;
using coordinator::RelayPiece;
using coordinator::RelayUrl;
using http::Method;

// Every piece is one segment of the built URL, identifiers percent-encoded. A write that the cell
// answers with nothing has still been done, so it answers null rather than a failure that would
// invite the user to do it twice (an agent sent to a meeting twice).
RelayCommand meeting_command(Method method, std::vector<RelayPiece> path, std::string label) {
  RelayCommand c;
  c.method = method;
  c.url.builder = RelayUrl::Builder::WithSegments;
  c.url.path = std::move(path);
  // The label is copied here and moved on the next line; in the reverse order transport_label
  // would be taken from a moved-from string.
  c.transport_label = label;
  c.label = std::move(label);
  c.answer = method == Method::Get ? RelayAnswer::Json : RelayAnswer::WriteJson;
  return c;
}

// For room r1, session s1 and leaf "end" the path is rooms/r1/sessions/s1/end. The leaf is a fixed
// piece and must come from the code, not from a caller's input.
RelayCommand session_command(Method method, std::string room_id, std::string session_id, std::string leaf,
                             std::string label) {
  return meeting_command(
      method,
      {fixed_piece("rooms"), id_piece("roomId", std::move(room_id)), fixed_piece("sessions"),
       id_piece("sessionId", std::move(session_id)), fixed_piece(std::move(leaf))},
      std::move(label));
}

base::Result<base::Json> run(shell::App& app, const RelayCommand& command) {
  return coordinator::run_relay_command(app, command);
}

}  // namespace

// Exact, case-sensitive match; other text, the empty string included, gives nullopt, which the
// caller has to turn into its own error.
std::optional<MeetingMode> parse_meeting_mode(std::string_view text) {
  if (text == "notes") return MeetingMode::Notes;
  if (text == "take_part") return MeetingMode::TakePart;
  return std::nullopt;
}

// Just the event uid varies; the kind and the evidence are constants, so this body can express an
// approval by the organizer and no other event.
base::Json consent_event_json(const ConsentEvent& event) {
  return base::Json{{"event_kind", "organizer_approved"},
                    {"event_uid", event.event_uid},
                    {"evidence", {{"confirmed_in_vantor", true}}}};
}

base::Result<base::Json> list_room_sessions(shell::App& app, std::string room_id) {
  return run(app, meeting_command(
                      Method::Get,
                      {fixed_piece("rooms"), id_piece("roomId", std::move(room_id)), fixed_piece("sessions")},
                      "list room sessions"));
}

base::Result<base::Json> get_room_session_capabilities(shell::App& app, std::string room_id) {
  return run(app, meeting_command(Method::Get,
                                  {fixed_piece("rooms"), id_piece("roomId", std::move(room_id)),
                                   fixed_piece("session-capabilities")},
                                  "get room session capabilities"));
}

// Ending and admitting a session differ only in the last segment and the label; neither sets a
// body.
base::Result<base::Json> end_room_session(shell::App& app, std::string room_id, std::string session_id) {
  return run(app, session_command(Method::Post, std::move(room_id), std::move(session_id), "end",
                                  "end room session"));
}

base::Result<base::Json> admit_room_session(shell::App& app, std::string room_id, std::string session_id) {
  return run(app, session_command(Method::Post, std::move(room_id), std::move(session_id), "admitted",
                                  "admit room session"));
}

base::Result<base::Json> set_room_session_mode(shell::App& app, std::string room_id, std::string session_id,
                                               std::string mode) {
  // The mode is tested only once the account is known, so a signed-out user hears of that first.
  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  // The parsed value serves as a test alone; the text itself is what goes into the body below.
  if (!parse_meeting_mode(mode)) return base::fail(std::string(UNKNOWN_MEETING_MODE));
  RelayCommand c = session_command(Method::Put, std::move(room_id), std::move(session_id), "mode",
                                   "set room session mode");
  // This function does not go through run, so it makes this check itself. It has to come before
  // the sending: a "." or ".." segment adds nothing to a URL, and the Put would land on a
  // different path.
  TRY(coordinator::refuse_dot_identifiers(c));
  c.body = base::Json{{"mode", std::move(mode)}};
  // Reuses the context from above, so the request goes out under the same account that the first
  // check found.
  return coordinator::send_relay_command(context, c);
}

base::Result<base::Json> approve_room_session_capture(shell::App& app, std::string room_id,
                                                      std::string session_id, std::string event_uid) {
  RelayCommand c = session_command(Method::Post, std::move(room_id), std::move(session_id), "consent-events",
                                   "approve room session capture");
  c.body = consent_event_json(ConsentEvent{std::move(event_uid)});
  return run(app, c);
}

// The body goes on unread, so an error in the plan shows up in the cell's answer and not here.
base::Result<base::Json> preview_meeting_plan(shell::App& app, base::Json body) {
  RelayCommand c = meeting_command(
      Method::Post, {fixed_piece("me"), fixed_piece("meetings"), fixed_piece("preview")}, "preview meeting");
  c.body = std::move(body);
  return run(app, c);
}

// Posts to the parent of the preview path: me/meetings acts, me/meetings/preview does not share
// its label or its last segment. As a Post it takes the WriteJson answer, so an empty reply counts
// as done.
base::Result<base::Json> send_agent_to_meeting(shell::App& app, base::Json body) {
  RelayCommand c =
      meeting_command(Method::Post, {fixed_piece("me"), fixed_piece("meetings")}, "send agent to meeting");
  c.body = std::move(body);
  return run(app, c);
}

}  // namespace rooms
