/*
 * Checks the arguments of agenda operations, builds the requests to the cell and interprets the
 * answers. Identifiers and times are checked before any request is built, so malformed input fails
 * without reaching the network. Reading the agenda and cancelling a run send the request in one
 * step. Stopping a reminder and changing a trigger resolve the target first and open the request
 * afterwards; the stop then reads the body itself, because a refusal's code decides between
 * success, a known error and a general HTTP error.
 */
#include "roles/agenda.h"

#include <utility>

#include "base/form.h"
#include "base/text.h"
#include "coordinator/readers.h"
#include "http/status.h"

namespace roles {
namespace {

// A bare YYYY-MM-DD is exactly 10 bytes, so a date without a time still passes.
constexpr std::size_t AGENDA_TIME_MIN = 10;
constexpr std::size_t AGENDA_TIME_MAX = 40;

bool is_agenda_time_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z';
}

// The ASCII controls, DEL, and the range 0x80 to 0x9F. It takes decoded characters, since in raw
// UTF-8 the bytes 0x80 to 0x9F also occur inside ordinary letters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_trigger_id(std::string_view id) { return is_cell_id(id) && id.starts_with("tr_"); }

// The string at "/detail/code" of a JSON body; none for anything else.
std::optional<std::string> detail_code(std::string_view body) {
  // Each level is checked for its type before it is entered, so a body that is no JSON, or has
  // another shape, gives none instead of an exception.
  auto value = coordinator::parse_body_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto detail = value->find("detail");
  if (detail == value->end() || !detail->is_object()) return std::nullopt;
  auto code = detail->find("code");
  if (code == detail->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

bool is_agenda_time(std::string_view text) {
  if (text.size() < AGENDA_TIME_MIN || text.size() > AGENDA_TIME_MAX) return false;
  for (char c : text) {
    if (!is_agenda_time_byte(c)) return false;
  }
  return true;
}

std::string agenda_query(const std::optional<std::string>& agent, std::string_view from, std::string_view to,
                         bool open_runs) {
  base::FormPairs pairs;
  // An empty agent counts as not given, so the query never carries a bare "agent=".
  if (agent && !agent->empty()) pairs.emplace_back("agent", *agent);
  pairs.emplace_back("from", std::string(from));
  pairs.emplace_back("to", std::string(to));
  if (open_runs) pairs.emplace_back("runs", "open");
  return base::form_query(pairs);
}

base::Result<base::Url> agenda_url(std::string_view base, const std::optional<std::string>& agent,
                                   std::string_view from, std::string_view to, bool open_runs) {
  base::Url url = TRY(cell_url(base, {"me", "agenda"}));
  // A query already in the base stays in front: "k=1" becomes "k=1&from=…", while an empty one
  // gets no leading "&".
  std::string query = url.query().value_or("");
  if (!query.empty()) query += '&';
  query += agenda_query(agent, from, to, open_runs);
  url.set_search(query);
  return url;
}

base::Result<base::Json> agenda_read(shell::App& app, std::optional<std::string> agent, std::string from,
                                     std::string to, std::optional<bool> open_runs,
                                     const CellTimeouts& timeouts) {
  // Dropped before the check below, which would otherwise judge the empty text as a cell id.
  if (agent && agent->empty()) agent.reset();
  if ((agent && !is_cell_id(*agent)) || !is_agenda_time(from) || !is_agenda_time(to)) {
    return base::fail("Invalid Agenda request");
  }
  CellRequest request;
  request.segments = {"me", "agenda"};
  request.extra_query = agenda_query(agent, from, to, open_runs.value_or(false));
  request.label = "agenda";
  return send_cell_request(app, request, timeouts);
}

bool is_agent_path_segment(std::string_view text) {
  // Trimming serves only this test, so that " .. " is refused like "..". The length and character
  // checks below look at the text as given.
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
  const std::u32string chars = base::decode_utf8(text);
  // Counts decoded characters, not bytes, and includes outer spaces: 63 letters with one space on
  // each side make 65 and fail.
  if (chars.size() > AGENT_SEGMENT_MAX_CHARS) return false;
  for (char32_t c : chars) {
    if (is_control(c) || c == U'/' || c == U'\\') return false;
  }
  return true;
}

// The "already_gone" key appears only when true; readers must take its absence as false.
base::Json ReminderStopOutcome::to_json() const {
  base::Json out = {{"ok", true}};
  if (already_gone) out["already_gone"] = true;
  return out;
}

// The two layers mean different things: an outer none says the answer was not recognised and the
// caller must word the error, while an inner error is a refusal known by its code. Status and code
// must both match, so a 404 with any code but "reminder_not_found" gives none.
std::optional<base::Result<ReminderStopOutcome>> reminder_stop_outcome(std::uint16_t status,
                                                                       std::string_view body) {
  // Any 2xx counts as stopped, whatever the body holds.
  if (http::is_2xx(status)) return ReminderStopOutcome{};
  const std::optional<std::string> code = detail_code(body);
  if (!code) return std::nullopt;
  // A reminder that no longer exists is a success, so repeating a stop does no harm.
  if (status == 404 && *code == "reminder_not_found") return ReminderStopOutcome{.already_gone = true};
  if (status == 409 && *code == "reminder_stop_unavailable")
    return base::fail("agenda.reminder_stop_unavailable");
  if (status == 409 && *code == "reminder_being_sent") return base::fail("agenda.reminder_being_sent");
  if (status == 502 && *code == "reminder_stop_failed") return base::fail("agenda.reminder_stop_failed");
  if (status == 503 && *code == "agent_busy") return base::fail("agenda.agent_busy");
  return std::nullopt;
}

base::Result<base::Json> agenda_reminder_stop(shell::App& app, std::string agent, std::uint64_t reminder_id,
                                              const CellTimeouts& timeouts) {
  // Zero is refused as a reminder id before anything is sent.
  if (!is_agent_path_segment(agent) || reminder_id == 0) return base::fail("Invalid reminder");
  CellRequest request;
  request.method = http::Method::Post;
  // The agent goes in as given, outer spaces included, since the check trims only its own view.
  request.segments = {"me", "agenda", "reminders", std::move(agent), std::to_string(reminder_id), "stop"};
  request.body = base::Json::object();
  request.label = "stop reminder";
  const CellTarget target = TRY(cell_target(app, request));
  http::Response response = TRY(open_cell_request(target, request, timeouts));
  // The body of a stop is never handed on; it only may carry the code of a refusal.
  auto bytes = response.read_all();
  // A body that cannot be read fails the call even after a 2xx status, because the outcome is
  // judged only once the body is complete.
  if (!bytes) return base::failf("{}: {}", request.label, bytes.error().message);
  const std::string text = coordinator::body_text(*bytes);
  auto outcome = reminder_stop_outcome(response.status(), text);
  if (!outcome) return base::fail(coordinator::http_error_text(request.label, response.status(), text));
  // Passes the bare "agenda.…" code on without the label, so a caller can match it exactly.
  if (!*outcome) return std::unexpected(outcome->error());
  return (*outcome)->to_json();
}

base::Result<base::Json> agenda_app_trigger(shell::App& app, std::string trigger_id,
                                            std::optional<std::string> state, const CellTimeouts& timeouts) {
  // The id becomes a path segment, so its form and its "tr_" prefix are checked before it is moved
  // into the request.
  if (!is_trigger_id(trigger_id)) return base::fail("Invalid trigger");
  CellRequest request;
  request.segments = {"me", "app-triggers", std::move(trigger_id)};
  request.label = "trigger";
  // The state is judged only once the cell can be reached.
  const CellTarget target = TRY(cell_target(app, request));
  // No state means removal, and "active" or "paused" is an update. Any other text, the empty one
  // included, fails here before the request is opened.
  if (!state) {
    request.method = http::Method::Delete;
  } else if (*state == "active" || *state == "paused") {
    request.method = http::Method::Patch;
    request.body = base::Json{{"state", std::move(*state)}};
  } else {
    return base::fail("Invalid state");
  }
  http::Response response = TRY(open_cell_request(target, request, timeouts));
  return read_cell_json(std::move(response), request.label);
}

base::Result<base::Json> agenda_run_cancel(shell::App& app, std::string run_id,
                                           const CellTimeouts& timeouts) {
  // Must come before the move below, which leaves run_id unspecified.
  if (!is_cell_id(run_id)) return base::fail("Invalid run");
  CellRequest request;
  request.method = http::Method::Post;
  request.segments = {"work", "runs", std::move(run_id), "cancel"};
  request.body = base::Json::object();
  request.label = "stop run";
  return send_cell_request(app, request, timeouts);
}

}  // namespace roles
