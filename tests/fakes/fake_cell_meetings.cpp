#include "fakes/fake_cell_meetings.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

// The path's segments, decoded one by one, so that an encoded "/" stays inside its segment.
std::vector<std::string> segments_of(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  while (true) {
    auto slash = path.find('/');
    out.push_back(base::percent_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_session_path(const std::vector<std::string>& s) {
  if (s.size() == 3) return s[2] == "sessions" || s[2] == "session-capabilities";
  return s.size() == 5 && s[2] == "sessions";
}

Answer method_not_allowed() { return Answer::json(405, {{"detail", "Method not allowed"}}); }

Answer session_answer(const Recorded& r, const std::vector<std::string>& s) {
  if (s.size() == 3) {
    if (r.method != "GET") return method_not_allowed();
    if (s[2] == "sessions") return Answer::json(200, {{"sessions", Json::array()}});
    return Answer::json(200, {{"modes", {"notes", "take_part"}}, {"capture", true}, {"admit", true}});
  }
  const std::string& id = s[3];
  const std::string& leaf = s[4];
  if (leaf == "end" || leaf == "admitted") {
    if (r.method != "POST") return method_not_allowed();
    if (leaf == "end") return Answer::json(200, {{"id", id}, {"state", "ended"}});
    return Answer::json(200, {{"id", id}, {"admitted", true}});
  }
  if (leaf == "mode") {
    if (r.method != "PUT") return method_not_allowed();
    const Json body = body_json(r);
    if (body.is_discarded() || !body.is_object() || body.size() != 1 || !body.contains("mode") ||
        !(body["mode"] == "notes" || body["mode"] == "take_part")) {
      return Answer::json(422, {{"detail", "mode must be notes or take_part"}});
    }
    return Answer::json(200, {{"id", id}, {"mode", body["mode"]}});
  }
  if (leaf == "consent-events") {
    if (r.method != "POST") return method_not_allowed();
    const Json body = body_json(r);
    const bool ok = !body.is_discarded() && body.is_object() && body.size() == 3 &&
                    body.value("event_kind", Json()) == "organizer_approved" && body.contains("event_uid") &&
                    body["event_uid"].is_string() &&
                    body.value("evidence", Json()) == Json{{"confirmed_in_vantor", true}};
    if (!ok) return Answer::json(422, {{"detail", "an organizer approval is required"}});
    return Answer::json(201,
                        {{"id", id}, {"event_kind", body["event_kind"]}, {"event_uid", body["event_uid"]}});
  }
  return Answer::json(404, {{"detail", "Not Found"}});
}

}  // namespace

void route_meeting_endpoints(FakeCell& cell, FakeService::Handler rooms) {
  cell.route("", "/rooms", [&cell, rooms = std::move(rooms)](const Recorded& r) {
    const auto s = segments_of(r.target);
    if (!is_session_path(s)) return rooms(r);
    if (!cell.authorize(r)) return unauthorized();
    if (!cell.room(s[1])) return Answer::json(404, {{"detail", "Room not found"}});
    return session_answer(r, s);
  });
  cell.route("POST", "/me/meetings", [&cell](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    const auto s = segments_of(r.target);
    const Json body = body_json(r);
    if (body.is_discarded()) return Answer::json(422, {{"detail", "a plan is required"}});
    if (s.size() == 3 && s[2] == "preview")
      return Answer::json(200, {{"plan", body}, {"steps", Json::array()}});
    if (s.size() == 2) return Answer::json(202, {{"plan", body}, {"dispatched", true}});
    return Answer::json(404, {{"detail", "Not Found"}});
  });
}

}  // namespace fakes
