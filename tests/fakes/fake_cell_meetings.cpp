/*
 * Answers the fake cell's meeting calls from sessions kept in memory. Setting up the routes makes
 * one store shared by two handlers: the one under /rooms picks out session paths and leaves the
 * rest to the room handler it was given, and the one under /me/meetings previews a pasted text or
 * adds a session. A session begins as "joining"; later calls to its room change the stored object
 * in place, and an organiser's approval also writes to the recordings fake. The store's mutex is
 * held for every look-up and change of a session.
 */
#include "fakes/fake_cell_meetings.h"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"
#include "fakes/fake_cell_recordings.h"
#include "fakes/fake_check.h"

namespace fakes {
namespace {

// The sessions that sends to meetings made, by room, oldest first.
struct Meetings {
  // Held while by_room or next is used, and for as long as a pointer from session_of is in use.
  std::mutex mu;
  std::map<std::string, std::vector<Json>, std::less<>> by_room;
  // One counter for all rooms, raised before use, so ids run ms_1, ms_2 and never repeat between
  // rooms.
  std::size_t next = 0;
};

// Whole seconds since the epoch: the cast drops the fraction before the value becomes a double.
double now_seconds() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// The first "+" followed by 10 to 15 digits, with blanks, dashes, dots or brackets between them.
// One pass with a bounded look-ahead, so a long paste costs little.
std::string dial_in_number(std::string_view text) {
  // Counts the characters read after the plus, separators included, so each plus costs at most 40
  // steps.
  constexpr std::size_t LOOK = 40;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '+') continue;
    std::string digits;
    for (std::size_t j = i + 1; j < text.size() && j <= i + LOOK; ++j) {
      const char c = text[j];
      if (c >= '0' && c <= '9') {
        digits.push_back(c);
      } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
        break;
      }
    }
    // "+1 (202) 555-0100" gives the 11 digits of "+12025550100". A run of 16 digits is refused,
    // not cut to 15, and the scan goes on to the next plus.
    if (digits.size() >= 10 && digits.size() <= 15) return "+" + digits;
  }
  return {};
}

// The digits after "ID:" (the meeting's code), if any.
std::vector<std::string> codes_in(std::string_view text) {
  // Only the first "ID:" counts, in capitals; when no digits follow it, later ones are not tried.
  const auto at = text.find("ID:");
  if (at == std::string_view::npos) return {};
  std::string digits;
  // Reads at most 37 characters after the colon. Blanks are skipped and anything else ends the
  // code, so "ID: 123 456#" gives "123456".
  for (std::size_t j = at + 3; j < text.size() && j < at + 40; ++j) {
    const char c = text[j];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ') {
      break;
    }
  }
  if (digits.empty()) return {};
  return {digits};
}

// The time one hour ahead in UTC, with the seconds written as 00: at 10:15:42 the result ends in
// T11:15:00Z.
std::string iso_in_an_hour() {
  const std::time_t at = std::time(nullptr) + 3600;
  std::tm tm{};
  gmtime_r(&at, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:00Z", &tm);
  return out;
}

Answer preview_answer(const Json& body) {
  // value() throws on anything but an object, so other bodies count as having no text, and so does
  // a text that is not a string.
  const Json given = body.is_object() ? body.value("text", Json()) : Json();
  const std::string text = given.is_string() ? given.get<std::string>() : std::string();
  const std::string number = dial_in_number(text);
  // The number alone decides whether there is a plan; a text without a code still gets one, with
  // "codes" empty.
  if (number.empty()) return Answer::json(200, {{"reason", "no_join_details"}, {"plan", nullptr}});
  const Json phone = {{"number", number}, {"codes", codes_in(text)}};
  return Answer::json(200, {{"provider", "zoom"},
                            {"title", "Team sync"},
                            {"start", iso_in_an_hour()},
                            {"all_day", false},
                            {"method", "phone"},
                            {"phone", phone},
                            {"plan", {{"kind", "phone"}, {"phone", phone}}}});
}

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

// Takes the path's segments with "rooms" first and the room second. Three segments name a list or
// the capabilities, five name one session and a step such as "end"; four are left to the room
// handler. An unknown fifth segment is still claimed here and ends as 404 in session_answer.
bool is_session_path(const std::vector<std::string>& s) {
  if (s.size() == 3) return s[2] == "sessions" || s[2] == "session-capabilities";
  return s.size() == 5 && s[2] == "sessions";
}

Answer method_not_allowed() { return Answer::json(405, {{"detail", "Method not allowed"}}); }

// The stored session of that room and id, under the lock.
Json* session_of(Meetings& m, const std::string& room, const std::string& id) {
  // Uses find, as operator[] would add an empty entry for an unknown room. The pointer returned
  // goes into the room's vector, which a later push_back may move, so it must not outlive the
  // lock.
  auto it = m.by_room.find(room);
  if (it == m.by_room.end()) return nullptr;
  for (Json& s : it->second) {
    if (s["id"] == id) return &s;
  }
  return nullptr;
}

// Once the organiser agreed, the agent's notes begin: a transcript event of two lines and the
// next line still being heard.
void start_notes(FakeCell& cell, const std::string& room, const Json& session) {
  // The sender's agent was stored as it was given and may be null; the notes then come from
  // "demo".
  const Json agent = session.value("designated_agent_id", Json());
  const std::string name = agent.is_string() ? agent.get<std::string>() : std::string("demo");
  const Json source = {
      {"kind", "conference"},          {"provider", session["provider"]}, {"model", "fake"},
      {"transcript_mode", "verbatim"}, {"session_id", session["id"]},     {"source_utterance_id", "u1"}};
  auto segment = [](const char* id, const char* speaker, const char* text) {
    return Json{{"id", id},
                {"speaker", speaker},
                {"attribution", "confirmed"},
                {"text", text},
                {"locked", Json::array()}};
  };
  const Json live = {
      {"version", 1},
      {"state", "reviewed"},
      {"segments",
       {segment("seg_1", "Dana", FAKE_MEETING_LINES[0]), segment("seg_2", "Sam", FAKE_MEETING_LINES[1])}},
      {"suggestions", Json::array()}};
  // The id follows from how many transcript events the room already has: 100001 for the first,
  // 100002 for the next. A second approval therefore adds another event with its own id.
  const auto events = cell.recordings().transcript_events(room).size();
  Json event = {{"id", 100000 + events + 1},
                {"ts", now_seconds()},
                {"role", "agent"},
                {"from_agent", name},
                {"from_id", name},
                {"text", std::string(FAKE_MEETING_LINES[0]) + "\n" + FAKE_MEETING_LINES[1]},
                {"refs", Json::array()},
                {"meta", {{"speaker_kind", "agent"}, {"source", source}, {"live_transcript", live}}}};
  // The unfinished line is utterance u2 of the same session, following the u1 that the event names
  // as its source.
  Json partial = {{"session_id", session["id"]},  {"utterance_id", "u2"}, {"revision", 1},
                  {"text", FAKE_MEETING_PARTIAL}, {"speaker", "Dana"},    {"ts", now_seconds()}};
  cell.recordings().add_transcript_event(room, std::move(event), std::move(partial));
}

// Expects a path that is_session_path accepted and a room that exists, as it reads the segments
// without checking their number again. For a step on an unknown session nothing is stored, yet the
// answer is the same as for a known one.
Answer session_answer(FakeCell& cell, Meetings& m, const Recorded& r, const std::vector<std::string>& s) {
  if (s.size() == 3) {
    if (r.method != "GET") return method_not_allowed();
    if (s[2] == "sessions") {
      std::lock_guard lock(m.mu);
      auto it = m.by_room.find(s[1]);
      // A room that has had no sends lists as an empty array, and reading it leaves the store
      // unchanged.
      return Answer::json(200, {{"sessions", it == m.by_room.end() ? Json::array() : Json(it->second)}});
    }
    return Answer::json(200, {{"modes", {"notes", "take_part"}},
                              {"capture", true},
                              {"admit", true},
                              {"meeting_sessions", {{"enabled", true}}}});
  }
  const std::string& id = s[3];
  const std::string& leaf = s[4];
  if (leaf == "end" || leaf == "admitted") {
    if (r.method != "POST") return method_not_allowed();
    std::lock_guard lock(m.mu);
    Json* session = session_of(m, s[1], id);
    if (leaf == "end") {
      if (session) {
        (*session)["state"] = "ended";
        (*session)["ended_at"] = now_seconds();
      }
      return Answer::json(200, {{"id", id}, {"state", "ended"}});
    }
    if (session) {
      (*session)["state"] = "live";
      (*session)["started_at"] = now_seconds();
      (*session)["metadata"]["admission_state"] = "in";
    }
    return Answer::json(200, {{"id", id}, {"admitted", true}});
  }
  if (leaf == "mode") {
    if (r.method != "PUT") return method_not_allowed();
    const Json body = body_json(r);
    // The size test refuses any further member beside "mode". The tests run in this order because
    // contains and operator[] need a parsed object.
    if (body.is_discarded() || !body.is_object() || body.size() != 1 || !body.contains("mode") ||
        !(body["mode"] == "notes" || body["mode"] == "take_part")) {
      return Answer::json(422, {{"detail", "mode must be notes or take_part"}});
    }
    // The session keeps "participant" where the request says "take_part", while the answer repeats
    // the request's own word.
    std::lock_guard lock(m.mu);
    if (Json* session = session_of(m, s[1], id))
      (*session)["mode"] = body["mode"] == "take_part" ? "participant" : "notes";
    return Answer::json(200, {{"id", id}, {"mode", body["mode"]}});
  }
  if (leaf == "consent-events") {
    if (r.method != "POST") return method_not_allowed();
    const Json body = body_json(r);
    // Exactly three members are accepted, and the evidence must equal the one-member object as a
    // whole, so a false or an extra member in it is also 422.
    const bool ok = !body.is_discarded() && body.is_object() && body.size() == 3 &&
                    body.value("event_kind", Json()) == "organizer_approved" && body.contains("event_uid") &&
                    body["event_uid"].is_string() &&
                    body.value("evidence", Json()) == Json{{"confirmed_in_vantor", true}};
    if (!ok) return Answer::json(422, {{"detail", "an organizer approval is required"}});
    std::lock_guard lock(m.mu);
    if (Json* session = session_of(m, s[1], id)) {
      (*session)["consent_state"] = "approved";
      // Runs under the lock because it reads the session through the pointer.
      start_notes(cell, s[1], *session);
    }
    return Answer::json(201,
                        {{"id", id}, {"event_kind", body["event_kind"]}, {"event_uid", body["event_uid"]}});
  }
  return Answer::json(404, {{"detail", "Not Found"}});
}

// A send naming a known room adds its session there, once per request id.
Answer send_answer(FakeCell& cell, Meetings& m, const Json& body) {
  const Json room_id = body.is_object() ? body.value("room_id", Json()) : Json();
  // Without a known room nothing is stored and the body comes back as the plan. Past this line the
  // body is sure to be an object, which the value() calls below rely on.
  if (!room_id.is_string() || !cell.room(room_id.get<std::string>()))
    return Answer::json(202, {{"plan", body}, {"dispatched", true}});
  const Json request_id = body.value("request_id", Json());
  // Held over both the search and the push, so two sends at once with the same request id make one
  // session.
  std::lock_guard lock(m.mu);
  auto& list = m.by_room[room_id.get<std::string>()];
  // A repeated request id gets the session as it stands now, for example already "live". A send
  // without a string id matches nothing and adds a new session each time.
  for (const Json& s : list) {
    if (request_id.is_string() && s.value("request_id", Json()) == request_id)
      return Answer::json(202, {{"session", s}, {"dispatched", true}});
  }
  const Json title = body.value("title", Json());
  Json session = {{"id", "ms_" + std::to_string(++m.next)},
                  {"state", "joining"},
                  {"provider", "zoom"},
                  {"title", title.is_string() ? title : Json("Team sync")},
                  {"mode", body.value("mode", Json()) == "take_part" ? "participant" : "notes"},
                  {"designated_agent_id", body.value("agent", Json())},
                  {"consent_state", "required"},
                  {"mode_switch", true},
                  {"started_at", nullptr},
                  {"ended_at", nullptr},
                  {"error_code", nullptr},
                  {"request_id", request_id},
                  {"metadata", {{"admission_state", "waiting"}, {"caller_number", "+12025550100"}}}};
  list.push_back(session);
  return Answer::json(202, {{"session", session}, {"dispatched", true}});
}

}  // namespace

// The handlers keep a reference to the cell, so it must outlive them.
void route_meeting_endpoints(FakeCell& cell, FakeService::Handler rooms) {
  // Shared by both handlers, so a session sent through /me/meetings shows up under its room.
  auto meetings = std::make_shared<Meetings>();
  // end and admitted carry no body.
  cell.expect("PUT", "/rooms/{room}/sessions/{session}/mode", {Shape().need("mode", STRING), Shape()});
  cell.expect("POST", "/rooms/{room}/sessions/{session}/consent-events",
              {Shape()
                   .need("event_kind", STRING)
                   .need("event_uid", STRING)
                   .need("evidence", Shape().need("confirmed_in_vantor", BOOLEAN)),
               Shape()});
  cell.expect("POST", "/me/meetings/preview", {Shape().need("agent", STRING).need("text", STRING), Shape()});
  cell.expect("POST", "/me/meetings",
              {Shape()
                   .need("agent", STRING)
                   .need("text", STRING)
                   .need("request_id", STRING)
                   .need("when", STRING)
                   .need("mode", STRING)
                   .need("plan", OBJECT | NUL)
                   .need("room_id", STRING | NUL)
                   .may("title", STRING),
               Shape()});
  cell.route("", "/rooms", [&cell, meetings, rooms = std::move(rooms)](const Recorded& r) {
    const auto s = target_segments(r.target);
    // Other paths go on before authorisation is checked here, so `rooms` has to do its own.
    if (!is_session_path(s)) return rooms(r);
    if (!cell.authorize(r)) return unauthorized();
    // Checked for every session path, so session_answer never sees an unknown room.
    if (!cell.room(s[1])) return Answer::json(404, {{"detail", "Room not found"}});
    return session_answer(cell, *meetings, r, s);
  });
  cell.route("POST", "/me/meetings", [&cell, meetings](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    const auto s = target_segments(r.target);
    const Json body = body_json(r);
    // Only a body that can't be parsed stops here; a JSON value that isn't an object goes on, and
    // both functions below allow for it.
    if (body.is_discarded()) return Answer::json(422, {{"detail", "a plan is required"}});
    if (s.size() == 3 && s[2] == "preview") return preview_answer(body);
    if (s.size() == 2) return send_answer(cell, *meetings, body);
    return Answer::json(404, {{"detail", "Not Found"}});
  });
}

}  // namespace fakes
