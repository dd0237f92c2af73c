/*
 * Plays a cell over HTTP, keeping sessions, rooms, queued streams and signal batches in memory.
 * The constructor ties paths to handlers; exchange() hands out session tokens, and authorize()
 * turns a later request's token, or its relay headers, into a user id. The handlers and the test's
 * own calls share this state under mu_: methods ending in _locked expect it held, while
 * authorize() takes it itself and so is called before a handler locks. Agents' replies to a room
 * message are queued and join the room only when a later request reaches it, through settle().
 */
#include "fakes/fake_cell.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <tuple>

#include "coordinator/cell_session.h"
#include "fakes/fake_cell_agenda.h"
#include "fakes/fake_cell_fleet.h"
#include "fakes/fake_cell_meetings.h"
#include "fakes/fake_cell_missions.h"
#include "fakes/fake_cell_needs.h"
#include "fakes/fake_cell_recordings.h"
#include "fakes/fake_cell_roles.h"
#include "fakes/fake_cell_suggestions.h"
#include "fakes/fake_cell_voice.h"

namespace fakes {
namespace {

Answer unauthorized_answer() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

// Accepts any object with a text "assertion" and a whole, non-negative "user_id", and takes that
// id as the user. The assertion text itself is not looked at; a test that needs more sets its own
// check.
std::optional<std::uint64_t> default_assertion_check(const Json& assertion) {
  if (!assertion.is_object()) return std::nullopt;
  auto text = assertion.find("assertion");
  auto user = assertion.find("user_id");
  if (text == assertion.end() || !text->is_string() || user == assertion.end() ||
      !user->is_number_unsigned()) {
    return std::nullopt;
  }
  return user->get<std::uint64_t>();
}

Answer room_not_found() { return Answer::json(404, {{"detail", "Room not found"}}); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is cut short or has a wrong digit stays as it was sent: "%zz" and a closing "%2"
// come out unchanged, while "a%2Fb" becomes "a/b". A "+" is left alone.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = 0, lo = 0;
    // The length test comes first so that both digits are inside the text. hex_value gives -1 for
    // anything else, which fails the comparison.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The raw target split into decoded path segments and raw query pairs, so that an encoded "/"
// stays inside its segment.
struct Target {
  std::vector<std::string> segments;
  // Keys stay as sent and values are decoded. A key without "=" maps to an empty text, and of
  // repeated keys the last one counts.
  std::map<std::string, std::string> query;
};

Target split_target(std::string_view target) {
  Target out;
  std::string_view path = target.substr(0, target.find('?'));
  if (auto q = target.find('?'); q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      std::string_view pair = rest.substr(0, rest.find('&'));
      // Skips the pair and its "&". The last pair is as long as the rest, which then becomes empty
      // and ends the loop.
      rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
      auto eq = pair.find('=');
      out.query[std::string(pair.substr(0, eq))] =
          eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
    }
  }
  // Without this the first segment would be empty; "/rooms/a" has to give "rooms" and "a", since
  // rooms() chooses by the number of segments. At least one segment always results, and a closing
  // "/" adds an empty one.
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.segments.push_back(percent_decoded(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The whole value must be one integer that fits: "12a" stops short of the end, and an empty or too
// large number sets an error. Callers cannot tell a missing value from a malformed one, so both
// get the caller's default or refusal.
std::optional<std::int64_t> query_integer(const Target& t, const std::string& key) {
  auto it = t.query.find(key);
  if (it == t.query.end()) return std::nullopt;
  std::int64_t n = 0;
  auto r = std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
  if (r.ec != std::errc() || r.ptr != it->second.data() + it->second.size()) return std::nullopt;
  return n;
}

// The order of the tests matters: on a const value, operator[] with a missing key is undefined, so
// contains() has to come before it.
bool has_text(const Json& body, const char* key) {
  return !body.is_discarded() && body.is_object() && body.contains(key) && body[key].is_string();
}

// An empty list passes, so a change of members can name people on one side only.
bool text_list(const Json& body, const char* key) {
  if (body.is_discarded() || !body.is_object() || !body.contains(key) || !body[key].is_array()) return false;
  return std::all_of(body[key].begin(), body[key].end(), [](const Json& v) { return v.is_string(); });
}

// POST /rooms/{id}/turns/{seq}/cancel and /rooms/{id}/contract/obligations/{id}: checked; the
// store keeps no turns or obligations, so a stop answers the room and an obligation no contract.
Answer room_action(const Json& body, const Target& t, const Json& room) {
  // Reads segments up to the fifth without checking, so it may be called only for a target with
  // exactly five, as rooms() does.
  if (t.segments[2] == "turns" && t.segments[4] == "cancel") {
    const std::string& seq = t.segments[3];
    // The empty text needs its own test, because all_of is true for it.
    if (seq.empty() || !std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Answer::json(422, {{"detail", "turn sequence must be digits"}});
    }
    if (!has_text(body, "speaker_id")) return Answer::json(422, {{"detail", "speaker_id required"}});
    return Answer::json(200, {{"room", room}});
  }
  if (t.segments[2] == "contract" && t.segments[3] == "obligations") {
    // expected_version has to be present, but it may be null as well as a non-negative integer.
    if (!has_text(body, "action") || !has_text(body, "assignee_id") || !has_text(body, "reason") ||
        !body.contains("expected_version") ||
        !(body["expected_version"].is_null() || body["expected_version"].is_number_unsigned())) {
      return Answer::json(422, {{"detail", "action, assignee_id, expected_version and reason required"}});
    }
    return Answer::json(200, {{"contract", nullptr}});
  }
  return room_not_found();
}

// What the room commands send. The room store's own checks stay for the bodies a test sends it
// by hand.
void describe_rooms(FakeCell& cell) {
  const Shape none;
  cell.expect("GET", "/rooms", {std::nullopt, Shape().may("include_archived", STRING)});
  cell.expect("POST", "/rooms", {Shape().need_list("agents", STRING).need("title", STRING), none});
  cell.expect("GET", "/rooms/{room}", {std::nullopt, Shape().may("include_messages", STRING)});
  cell.expect("PATCH", "/rooms/{room}", {Shape().need("title", STRING), none});
  cell.expect("DELETE", "/rooms/{room}", {std::nullopt, Shape().may("hard", STRING)});
  // The doubled braces are fmt's escape, so the pattern comes out as "/rooms/{room}/pause" and so
  // on.
  for (const char* action : {"archive", "unarchive", "pause", "unpause"}) {
    cell.expect("POST", fmt::format("/rooms/{{room}}/{}", action), {Shape(), none});
  }
  cell.expect("GET", "/rooms/{room}/messages",
              {std::nullopt, Shape().may("before", INTEGER).need("limit", INTEGER)});
  cell.expect("GET", "/rooms/{room}/decisions", {std::nullopt, Shape().need("limit", INTEGER)});
  cell.expect("GET", "/rooms/{room}/catchup", {std::nullopt, Shape().need("since", INTEGER)});
  cell.expect("POST", "/rooms/{room}/message", {Shape().need("text", STRING), none});
  cell.expect("POST", "/rooms/{room}/members",
              {Shape().need_list("add", STRING).need_list("remove", STRING), none});
  cell.expect("POST", "/rooms/{room}/presence",
              {Shape().need("device_id", STRING).need("focused", BOOLEAN), none});
  cell.expect("POST", "/rooms/{room}/typing",
              {Shape().need("device_id", STRING).need("typing", BOOLEAN), none});
  cell.expect("POST", "/rooms/{room}/turns/{seq:[0-9]+}/cancel", {Shape().need("speaker_id", STRING), none});
  cell.expect("POST", "/rooms/{room}/contract/obligations/{obligation}",
              {Shape()
                   .need("action", STRING)
                   .need("assignee_id", STRING)
                   .need("expected_version", INTEGER | NUL)
                   .need("reason", STRING),
               none});
}

// The one form for a person's id in members, convener_id, self_member_id and from_id, so a client
// can match them: user 7 is "user_7" in all four.
std::string user_member(std::uint64_t user) { return fmt::format("user_{}", user); }

Json agent_member(const std::string& name, const std::string& org) {
  return {{"id", name}, {"kind", "agent"}, {"display", name}, {"org", org}};
}

// Wall-clock time, for the timestamps clients see. The delay of the replies runs on the steady
// clock instead, so a change of the system time does not touch it.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The port is part of the relay secret, so cells running side by side have different ones and a
// secret sent to the wrong cell is refused.
FakeCell::FakeCell(std::string cell_id, std::uint64_t customer_id, std::uint64_t generation)
    : cell_id_(std::move(cell_id)),
      customer_id_(customer_id),
      generation_(generation),
      assertion_check_(default_assertion_check),
      relay_secret_(fmt::format("relay-secret-{}", port())) {
  route("GET", "/v1/cell/me", [this](const Recorded& r) { return me(r); });
  route("POST", "/v1/cell/sessions/exchange", [this](const Recorded& r) { return exchange(r); });
  route("DELETE", "/v1/cell/sessions/current", [this](const Recorded& r) { return revoke(r); });
  route("PUT", "/v1/cell/sessions/current/name", [this](const Recorded& r) { return name(r); });
  // The exchange carries the coordinator's assertion as it came, unread by the client.
  expect("PUT", "/v1/cell/sessions/current/name", {Shape().need("claim", OBJECT), Shape()});
  route("GET", "/stream", [this](const Recorded& r) { return stream(r); });
  // One handler serves all of the rooms paths and tells methods and depths apart by itself.
  route("", "/rooms", [this](const Recorded& r) { return rooms(r); });
  route_meeting_endpoints(*this, [this](const Recorded& r) { return rooms(r); });
  route_account_endpoints();
  route_mission_endpoints(*this);
  route_agenda_endpoints(*this);
  route_fleet_endpoints(*this);
  route_roles_endpoints(*this);
  // Made before the routes that use it, since the pointer itself is handed over. The recordings
  // below follow the same order.
  needs_ = std::make_shared<FakeNeeds>();
  route_needs_you_endpoints(*this, needs_);
  route_voice_endpoints(*this);
  route_panel_suggestions_endpoint(*this);
  recordings_ = std::make_shared<FakeRecordings>();
  route_recording_endpoints(*this, recordings_);
  route("POST", "/v1/signals", [this](const Recorded& r) { return signals(r); });
  describe_rooms(*this);
}

// Serving stops while the members still exist, because the handlers hold this object's address and
// read its maps.
FakeCell::~FakeCell() { stop_serving(); }

// Counts for identity answers, tokens and room members made from now on. Tokens already given out
// stay live, and existing rooms keep the org they were made with.
void FakeCell::set_identity(std::string cell_id, std::uint64_t customer_id, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  cell_id_ = std::move(cell_id);
  customer_id_ = customer_id;
  generation_ = generation;
}

// A set answer replaces the whole identity body, whoever asks; nullopt brings back the computed
// one. The request still has to be authorized.
void FakeCell::set_identity_answer(std::optional<Json> answer) {
  std::lock_guard lock(mu_);
  identity_answer_ = std::move(answer);
}

// exchange() runs the check while it holds mu_, so a check that calls back into this cell would
// try to lock it a second time.
void FakeCell::set_assertion_check(AssertionCheck check) {
  std::lock_guard lock(mu_);
  assertion_check_ = std::move(check);
}

// The counter only grows, so a cell does not repeat a token, and the port keeps two cells with the
// same id apart. mu_ guards the counter.
std::string FakeCell::new_token_locked() {
  return fmt::format("{}{}_{}_{}", coordinator::CELL_SESSION_TOKEN_PREFIX, cell_id_, port(), ++next_token_);
}

// A session added by the test is live at once but does not show up in issued(), which lists only
// the tokens from the exchange.
std::string FakeCell::add_session(std::uint64_t user_id) {
  std::lock_guard lock(mu_);
  std::string token = new_token_locked();
  live_[token] = user_id;
  return token;
}

// A token that is already live passes to the new user.
void FakeCell::add_session(std::string token, std::uint64_t user_id) {
  std::lock_guard lock(mu_);
  live_[std::move(token)] = user_id;
}

// Ends the session without listing it in revoked(), so a test can tell it from a client's own
// sign-out. An unknown token is ignored.
void FakeCell::end_session(std::string_view token) {
  std::lock_guard lock(mu_);
  if (auto it = live_.find(token); it != live_.end()) live_.erase(it);
}

std::vector<std::string> FakeCell::issued() const {
  std::lock_guard lock(mu_);
  return issued_;
}

std::vector<std::string> FakeCell::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

bool FakeCell::is_live(std::string_view token) const {
  std::lock_guard lock(mu_);
  return live_.find(token) != live_.end();
}

// The claim outlives its session: neither end_session() nor revoke() removes it, so a test can
// still read it afterwards.
std::optional<Json> FakeCell::claim_of(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = claims_.find(token);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> FakeCell::authorize(const Recorded& request) const {
  std::lock_guard lock(mu_);
  // A live session wins over the relay headers, so a request that carries both acts as the
  // session's user.
  if (auto it = live_.find(bearer_of(request)); it != live_.end()) return it->second;
  auto secret = request.header(RELAY_SECRET_HEADER);
  auto user = request.header(RELAY_USER_HEADER);
  // An absent secret header never equals the secret, so the user header alone is not enough.
  if (secret == relay_secret_ && user) {
    try {
      // stoull throws for a text with no number or one too large; the request then counts as
      // unauthorized and the handler does not fail.
      return std::stoull(*user);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<Json> FakeCell::signal_batches() const {
  std::lock_guard lock(mu_);
  return signal_batches_;
}

Answer FakeCell::signals(const Recorded& request) {
  if (!authorize(request)) return unauthorized_answer();
  Json body = body_json(request);
  // The body may hold "signals" and nothing else; an extra member is refused, so a test notices
  // it.
  if (!body.is_object() || body.size() != 1 || !body.contains("signals") || !body["signals"].is_array()) {
    return Answer::json(400, {{"detail", "expected {\"signals\": [...]}"}});
  }
  std::lock_guard lock(mu_);
  // Each accepted request adds one batch, an empty list included, so a test sees how the signals
  // were grouped as well as their order.
  signal_batches_.push_back(std::move(body["signals"]));
  return Answer::reply(202);
}

void FakeCell::queue_stream(std::shared_ptr<ChunkStream> body, int status) {
  std::lock_guard lock(mu_);
  streams_.emplace_back(std::move(body), status);
}

// Each authorized request takes one queued body, in the order they were queued. With none left the
// answer is a hang and not an error, and the queue stays as it is.
Answer FakeCell::stream(const Recorded& request) {
  if (!authorize(request)) return unauthorized_answer();
  std::shared_ptr<ChunkStream> body;
  int status = 200;
  {
    std::lock_guard lock(mu_);
    if (streams_.empty()) return Answer::hang();
    // Moved out before the pop, which destroys the queue's front entry.
    std::tie(body, status) = std::move(streams_.front());
    streams_.pop_front();
  }
  return Answer::chunked(std::move(body), status);
}

account::CellRoute FakeCell::cell_route(account::RouteKind kind, std::uint16_t priority) const {
  return {kind, base_url(), priority};
}

Answer FakeCell::me(const Recorded& request) {
  auto user = authorize(request);
  if (!user) return unauthorized_answer();
  std::lock_guard lock(mu_);
  if (identity_answer_) return Answer::json(200, *identity_answer_);
  return Answer::json(200, {{"user_id", *user},
                            {"customer_id", customer_id_},
                            {"cell_id", cell_id_},
                            {"generation", generation_}});
}

// Asks for no session, because this is where one begins.
Answer FakeCell::exchange(const Recorded& request) {
  Json assertion = body_json(request);
  std::lock_guard lock(mu_);
  // A body that is not JSON is refused before the check runs, so a check can count on a parsed
  // value.
  auto user = assertion.is_discarded() ? std::nullopt : assertion_check_(assertion);
  if (!user) return Answer::json(401, {{"detail", "assertion not accepted"}});
  std::string token = new_token_locked();
  live_[token] = *user;
  issued_.push_back(token);
  // The hour is only reported: the token stays live until end_session() or revoke() removes it.
  return Answer::json(200, {{"session_token", token}, {"expires_in", 3600}});
}

Answer FakeCell::revoke(const Recorded& request) {
  std::string token = bearer_of(request);
  std::lock_guard lock(mu_);
  // Recorded before the lookup, so an unknown token is listed and answered 204 too, and a repeated
  // sign-out is listed twice.
  revoked_.push_back(token);
  if (auto it = live_.find(token); it != live_.end()) live_.erase(it);
  return Answer::reply(204);
}

Answer FakeCell::name(const Recorded& request) {
  std::string token = bearer_of(request);
  Json body = body_json(request);
  std::lock_guard lock(mu_);
  // Needs a live token and does not accept the relay headers, because the claim is kept under the
  // token.
  if (live_.find(token) == live_.end()) return unauthorized_answer();
  if (body.is_discarded() || !body.is_object() || !body.contains("claim")) {
    return Answer::json(400, {{"detail", "claim required"}});
  }
  // Any JSON value is kept as it came, null included; a second request replaces the first claim.
  claims_[token] = body["claim"];
  return Answer::reply(204);
}

// The creator, if there is one, becomes the first member and the convener; a room the test adds
// has neither a person nor a convener. Ids come from a counter and not from the number of rooms,
// so a deleted room's id is not given out again.
Json FakeCell::add_room_locked(std::string title, std::vector<std::string> agents,
                               std::optional<std::uint64_t> creator) {
  std::string id = fmt::format("room_{}", ++next_room_);
  const std::string org = room_org_locked();
  Json members = Json::array();
  if (creator) {
    auto named = room_names_.people.find(*creator);
    members.push_back(
        {{"id", user_member(*creator)},
         {"kind", "human"},
         {"display", named != room_names_.people.end() ? named->second : fmt::format("User {}", *creator)},
         {"org", org}});
  }
  for (const auto& agent : agents) members.push_back(agent_member_locked(agent));
  Json record = {{"id", id},
                 {"title", std::move(title)},
                 {"status", "open"},
                 {"archived", false},
                 {"archived_at", nullptr},
                 {"paused", false},
                 {"external", false},
                 {"convener_id", creator ? user_member(*creator) : ""},
                 {"members", std::move(members)}};
  // The store keeps its own copy, so the returned record does not follow later changes of the
  // room.
  rooms_[id] = Room{record, {}};
  return record;
}

std::string FakeCell::room_org_locked() const {
  return room_names_.org.empty() ? fmt::format("customer_{}", customer_id_) : room_names_.org;
}

// Any name is accepted and becomes the member's id; only the display text comes from the set
// names, with the name itself as the fallback.
Json FakeCell::agent_member_locked(const std::string& name) const {
  Json member = agent_member(name, room_org_locked());
  if (auto named = room_names_.agents.find(name); named != room_names_.agents.end())
    member["display"] = named->second;
  return member;
}

// Existing members keep the display and org they were given; the names count for rooms and members
// added afterwards.
void FakeCell::set_room_names(RoomNames names) {
  std::lock_guard lock(mu_);
  room_names_ = std::move(names);
}

Json FakeCell::add_room(std::string title, std::vector<std::string> agents) {
  std::lock_guard lock(mu_);
  return add_room_locked(std::move(title), std::move(agents), std::nullopt);
}

// The message is there at once and starts no round of replies. Its id is its place counted from 1,
// which is sound because messages are only ever appended.
bool FakeCell::add_room_message(std::string_view room_id, std::string text) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return false;
  auto& messages = it->second.messages;
  messages.push_back({{"id", static_cast<std::int64_t>(messages.size()) + 1},
                      {"ts", now_seconds()},
                      {"role", "agent"},
                      {"from_id", "agent"},
                      {"from_agent", ""},
                      {"text", std::move(text)}});
  return true;
}

// Fills in only what the entry lacks and returns it as stored, or nothing for an unknown room or a
// non-object. An id of the test's own has to be an integer above those before it, because message
// pages compare ids as numbers and take the tail of the list as the newest.
std::optional<Json> FakeCell::add_room_entry(std::string_view room_id, Json message) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room_id);
  if (it == rooms_.end() || !message.is_object()) return std::nullopt;
  auto& messages = it->second.messages;
  if (!message.contains("id")) message["id"] = static_cast<std::int64_t>(messages.size()) + 1;
  if (!message.contains("ts")) message["ts"] = now_seconds();
  if (!message.contains("role")) message["role"] = "agent";
  messages.push_back(message);
  return message;
}

std::optional<Json> FakeCell::room(std::string_view room_id) const {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return std::nullopt;
  return it->second.record;
}

// Replies that came due join the messages, their rounds the decisions.
void FakeCell::settle(Room& room) {
  const auto now = std::chrono::steady_clock::now();
  // Rounds are queued in the order of their messages, each with the same delay, so the front is
  // the earliest and the loop can stop at the first one not yet due.
  while (!room.due.empty() && room.due.front().at <= now) {
    Room::Due due = std::move(room.due.front());
    room.due.erase(room.due.begin());
    for (auto& reply : due.replies) {
      // Ids are given on arrival, not when the reply was queued. If messages 1 and 2 are posted
      // within the same second, the first reply to message 1 gets id 3.
      reply["id"] = static_cast<std::int64_t>(room.messages.size()) + 1;
      reply["ts"] = now_seconds();
      room.messages.push_back(std::move(reply));
    }
    due.round["id"] = fmt::format("round_{}", room.decisions.size() + 1);
    due.round["ts"] = now_seconds();
    room.decisions.push_back(std::move(due.round));
  }
}

Answer FakeCell::rooms(const Recorded& request) {
  const auto user = authorize(request);
  if (!user) return unauthorized_answer();
  const Target t = split_target(request.target);
  const std::string& m = request.method;
  // Held to the end, so checking and changing a room is one step for other requests. authorize()
  // above has already released it.
  std::lock_guard lock(mu_);

  if (t.segments.size() == 1) {
    if (m == "GET") {
      // Only the value "1" asks for archived rooms; any other counts as no.
      const bool archived = t.query.count("include_archived") && t.query.at("include_archived") == "1";
      Json list = Json::array();
      for (const auto& [id, room] : rooms_) {
        if (archived || !room.record["archived"].get<bool>()) list.push_back(room.record);
      }
      return Answer::json(200, {{"rooms", list}});
    }
    if (m == "POST") {
      Json body = body_json(request);
      if (body.is_discarded() || !body.is_object() || !body.contains("title") || !body["title"].is_string() ||
          !body.contains("agents") || !body["agents"].is_array()) {
        return Answer::json(422, {{"detail", "title and agents required"}});
      }
      std::vector<std::string> agents;
      // All names are checked before the room is made, so a refused request leaves no room behind.
      for (const auto& a : body["agents"]) {
        if (!a.is_string()) return Answer::json(422, {{"detail", "agents must be texts"}});
        agents.push_back(a.get<std::string>());
      }
      return Answer::json(
          201, {{"room", add_room_locked(body["title"].get<std::string>(), std::move(agents), user)}});
    }
    return Answer::json(405, {{"detail", "Method not allowed"}});
  }

  auto it = rooms_.find(t.segments[1]);
  if (it == rooms_.end()) return room_not_found();
  Room& room = it->second;
  // Takes the place of a timer: due replies come in on the first request for this room after their
  // second is over, before anything is read or changed.
  settle(room);

  if (t.segments.size() == 2) {
    if (m == "GET") {
      return Answer::json(200, {{"room", room.record},
                                {"self_member_id", user_member(*user)},
                                {"contract", nullptr},
                                {"active_turns", Json::array()}});
    }
    if (m == "PATCH") {
      Json body = body_json(request);
      if (body.is_discarded() || !body.is_object() || !body.contains("title") || !body["title"].is_string()) {
        return Answer::json(422, {{"detail", "title required"}});
      }
      room.record["title"] = body["title"];
      return Answer::json(200, {{"room", room.record}});
    }
    if (m == "DELETE") {
      // A hard delete drops the room with its messages and queued replies, and the reference
      // `room` dies with it, so nothing may read it afterwards. A plain delete only marks it
      // closed; it stays listed and readable.
      if (t.query.count("hard") && t.query.at("hard") == "1") {
        rooms_.erase(it);
      } else {
        room.record["status"] = "closed";
      }
      return Answer::reply(204);
    }
    return Answer::json(405, {{"detail", "Method not allowed"}});
  }
  // Comes before the check for three segments, which would turn these longer paths into a 404.
  if (t.segments.size() == 5 && m == "POST") return room_action(body_json(request), t, room.record);
  if (t.segments.size() != 3) return room_not_found();
  const std::string& leaf = t.segments[2];

  if (m == "POST") {
    struct Switch {
      const char* word;
      const char* flag;
      bool value;
    };
    // Each word sets one flag of the record to a fixed value, so repeating a request leaves the
    // flag as it is.
    static constexpr Switch SWITCHES[] = {{"archive", "archived", true},
                                          {"unarchive", "archived", false},
                                          {"pause", "paused", true},
                                          {"unpause", "paused", false}};
    for (const auto& [word, flag, value] : SWITCHES) {
      if (leaf == word) {
        room.record[flag] = value;
        // The flag is a plain char pointer, and == on two of those would compare addresses, so it
        // is wrapped in a string_view.
        if (std::string_view(flag) == "archived")
          room.record["archived_at"] = value ? Json(now_seconds()) : Json(nullptr);
        return Answer::json(200, {{"room", room.record}});
      }
    }
    if (leaf == "message") {
      Json body = body_json(request);
      if (!has_text(body, "text")) return Answer::json(422, {{"detail", "text required"}});
      auto& messages = room.messages;
      messages.push_back({{"id", static_cast<std::int64_t>(messages.size()) + 1},
                          {"ts", now_seconds()},
                          {"role", "user"},
                          {"from_id", user_member(*user)},
                          {"from_agent", ""},
                          {"text", body["text"]}});
      // Copied out because the answer holds just this message; the agents' replies show up in
      // later reads.
      Json posted = messages.back();
      // Each agent member answers a second later, in one decision round that delivered it.
      Room::Due due{std::chrono::steady_clock::now() + std::chrono::seconds(1), {}, nullptr};
      // These lists and the replies are filled in one loop, so they name the agents in the same
      // order as the members.
      Json bids = Json::object();
      Json floor = Json::array();
      Json delivery = Json::array();
      Json trace = Json::array();
      for (const auto& member : room.record["members"]) {
        if (member["kind"] != "agent") continue;
        const std::string id = member["id"];
        const std::string display = member["display"];
        // Queued without id and ts, which settle() adds. For a member shown as Scout and the text
        // "hi" the reply reads "Scout read: hi".
        due.replies.push_back(
            {{"role", "agent"},
             {"from_id", id},
             {"from_agent", display},
             {"text", fmt::format("{} read: {}", display, body["text"].get<std::string>())}});
        bids[id] = {{"want", true}};
        floor.push_back(id);
        delivery.push_back({{"id", id}, {"delivered", true}, {"completed", true}, {"reason", ""}});
        trace.push_back({{"id", id}, {"outcome", "speak"}});
      }
      // A room without agents starts no round, so its decisions stay empty.
      if (!due.replies.empty()) {
        due.round = {{"by_human", true},     {"required_participation", false},
                     {"bids", bids},         {"floor", floor},
                     {"delivery", delivery}, {"trace", trace}};
        // Appending keeps the queue in order of time, which settle() relies on.
        room.due.push_back(std::move(due));
      }
      return Answer::json(200, {{"messages", Json::array({posted})}});
    }
    if (leaf == "members") {
      Json body = body_json(request);
      // Both lists are required, even when one of them is empty.
      if (!text_list(body, "add") || !text_list(body, "remove")) {
        return Answer::json(422, {{"detail", "add and remove required"}});
      }
      // A reference into the stored record, so the edits below last.
      Json& members = room.record["members"];
      const auto has = [&](const Json& id) {
        return std::any_of(members.begin(), members.end(), [&](const Json& mm) { return mm["id"] == id; });
      };
      // Additions run before removals, so a name on both lists ends up outside the room. The check
      // sees members added a moment ago, so a name given twice joins once.
      for (const auto& name : body["add"]) {
        if (!has(name)) members.push_back(agent_member_locked(name.get<std::string>()));
      }
      for (const auto& id : body["remove"]) {
        // An id that is not a member is passed over. People can be removed as well as agents,
        // since only the id is compared.
        auto at =
            std::find_if(members.begin(), members.end(), [&](const Json& mm) { return mm["id"] == id; });
        if (at != members.end()) members.erase(at);
      }
      return Answer::json(200, {{"room", room.record}});
    }
    if (leaf == "presence" || leaf == "typing") {
      Json body = body_json(request);
      // The request is checked for the flag that belongs to its path, but nothing is stored; the
      // room comes back unchanged.
      const char* flag = leaf == "presence" ? "focused" : "typing";
      if (!has_text(body, "device_id") || !body.contains(flag) || !body[flag].is_boolean()) {
        return Answer::json(422, {{"detail", fmt::format("device_id and {} required", flag)}});
      }
      return Answer::json(200, {{"room", room.record}});
    }
  }
  if (leaf == "messages" && m == "GET") {
    const auto limit = query_integer(t, "limit").value_or(50);
    const auto before = query_integer(t, "before");
    std::vector<Json> older;
    for (const auto& message : room.messages) {
      // `before` is exclusive, so the first id of one page can be sent to get the page just older
      // than it.
      if (!before || message["id"].get<std::int64_t>() < *before) older.push_back(message);
    }
    // Holds the count between 0 and what there is: a negative limit gives an empty page and does
    // not become a huge unsigned number.
    const auto keep = static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(limit, static_cast<std::int64_t>(older.size()))));
    // Takes the newest messages but keeps them oldest first. With ids 1 to 5 and limit 2 the page
    // is 4 and 5 and next_before is 4; asking before 4 gives 2 and 3, and before 2 gives 1 with no
    // next page.
    Json page(std::vector<Json>(older.end() - static_cast<std::ptrdiff_t>(keep), older.end()));
    const bool more = keep < older.size();
    // With limit 0 the page is empty and has no front to read, so next stays null although more is
    // true.
    Json next = more && keep > 0 ? page.front()["id"] : Json(nullptr);
    return Answer::json(200, {{"messages", page}, {"next_before", next}, {"has_more", more}});
  }
  if (leaf == "decisions" && m == "GET") {
    // A missing or malformed limit means 20, and a negative one gives an empty list.
    const auto limit = std::max<std::int64_t>(0, query_integer(t, "limit").value_or(20));
    Json newest = Json::array();
    // Runs from the back, so the latest round comes first, unlike the messages.
    for (auto at = room.decisions.rbegin();
         at != room.decisions.rend() && static_cast<std::int64_t>(newest.size()) < limit; ++at) {
      newest.push_back(*at);
    }
    return Answer::json(200, {{"decisions", newest}});
  }
  if (leaf == "catchup" && m == "GET") {
    const auto since = query_integer(t, "since");
    // There is no default here, so a missing or malformed number is refused.
    if (!since) return Answer::json(422, {{"detail", "since required"}});
    Json bullets = Json::array();
    for (const auto& message : room.messages) {
      // Strictly newer: since 3 with ids 1 to 5 gives the texts of 4 and 5.
      if (message["id"].get<std::int64_t>() > *since) bullets.push_back(message["text"]);
    }
    return Answer::json(200, {{"bullets", bullets}});
  }
  // Below a room, an unknown name and a known one with the wrong method both end as 404; the list
  // and the room itself answer 405 for a wrong method.
  return room_not_found();
}

}  // namespace fakes
