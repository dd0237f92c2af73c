/*
 * Plays the recording service from memory: it creates recordings, takes their audio in numbered
 * chunks, closes them, and serves the transcripts and files of Rooms. The store's methods share
 * one lock, and the handlers authorise and check the request before calling them. A live recording
 * moves from create through its audio chunks to stop or finish, which writes a transcript file
 * that the Room's file route can then serve. The Room routes wrap the handler already registered
 * for "/rooms", so that one must be routed first.
 */
#include "fakes/fake_cell_recordings.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fakes/fake_cell_agenda.h"

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }
Answer not_found(const char* what) {
  return Answer::json(404, {{"detail", fmt::format("{} not found", what)}});
}
Answer invalid(const char* detail) { return Answer::json(422, {{"detail", detail}}); }

// Empty text is refused as well as signs, so the audio query can't carry "+3" although path_number
// would accept it.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the cell makes of a number in a path: digits with an optional "+" in front.
std::optional<std::uint64_t> path_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so anything longer is refused
  // unread. A larger number of 20 digits passes this line, makes stoull throw and ends as none.
  // Checking the digits first also matters because stoull would accept a minus sign and wrap the
  // value.
  if (!is_digits(text) || text.size() > 20) return std::nullopt;
  try {
    return std::stoull(std::string(text));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void FakeRecordings::add(Json recording) {
  std::lock_guard lock(mu_);
  // The id is copied out before the recording is moved into the map. at() throws when session_id
  // is missing, and a recording with the same id is replaced.
  std::string id = recording.at("session_id").get<std::string>();
  recordings_.insert_or_assign(std::move(id), std::move(recording));
}

std::optional<Json> FakeRecordings::recording(std::string_view session_id) const {
  std::lock_guard lock(mu_);
  auto it = recordings_.find(session_id);
  if (it == recordings_.end()) return std::nullopt;
  return it->second;
}

// An unknown session and one without audio both give an empty string.
std::string FakeRecordings::audio(std::string_view session_id) const {
  std::lock_guard lock(mu_);
  auto it = audio_.find(session_id);
  return it == audio_.end() ? std::string() : it->second;
}

void FakeRecordings::add_file(std::string room_id, std::string ref, std::string content) {
  std::lock_guard lock(mu_);
  files_.insert_or_assign({std::move(room_id), std::move(ref)}, std::move(content));
}

// Lets the create route recognise a retry before it opens a Room for it.
bool FakeRecordings::has_request(std::string_view request_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, recording] : recordings_) {
    if (recording.contains("request_id") && recording["request_id"] == request_id) return true;
  }
  return false;
}

Answer FakeRecordings::create(const Json& body, const Json& room, std::uint64_t owner) {
  std::lock_guard lock(mu_);
  const Json& request_id = body.contains("request_id") ? body["request_id"] : Json(nullptr);
  // A repeated request_id answers the recording already made, with 200 instead of 201, so a client
  // may retry a create without getting a second one. A request_id that is no string is never
  // matched, and each such create makes a new recording.
  if (request_id.is_string()) {
    for (const auto& [id, recording] : recordings_) {
      if (recording.contains("request_id") && recording["request_id"] == request_id) {
        return Answer::json(200, recording);
      }
    }
  }
  // The counter is written as 32 hex digits, so 26 gives an id ending in "1a". The three
  // characters "rs_" matter: the transcript's ref is built by cutting them off.
  const std::string id = fmt::format("rs_{:032x}", ++next_);
  const Json title = body.contains("title") && body["title"].is_string() ? body["title"] : Json("");
  const Json agent = body.contains("agent") ? body["agent"] : Json(nullptr);
  // Two fields steer the later calls: an integer next_sequence marks the recording as live, and a
  // null final_sequence means it is still open.
  Json recording{{"session_id", id},
                 {"request_id", request_id},
                 {"customer_id", 42},
                 {"owner_user_id", owner},
                 {"session",
                  {{"id", id},
                   {"title", title},
                   {"state", "live"},
                   {"room_id", room},
                   {"designated_agent_id", agent},
                   {"metadata", {{"live_transcription", true}}}}},
                 {"next_sequence", std::uint64_t{0}},
                 {"final_sequence", nullptr},
                 {"duration_ms", std::uint64_t{0}},
                 {"live_state", "live"},
                 {"stop_requested", false},
                 {"live_frame_max_bytes", LIVE_FRAME_MAX_BYTES},
                 {"transcript", Json::array()},
                 {"partials", Json::array()},
                 {"files", Json::array()}};
  recordings_[id] = recording;
  return Answer::json(201, recording);
}

// Ends a live recording and writes its transcript file. The caller must already hold the lock and
// must have seen a null final_sequence, so that a recording is closed once and its first final
// sequence stands.
void FakeRecordings::close_locked(const std::string& id, Json& recording, std::uint64_t final_sequence) {
  recording["final_sequence"] = final_sequence;
  recording["live_state"] = "ended";
  recording["session"]["state"] = "ended";
  const Json& room = recording["session"]["room_id"];
  // Without a Room there is nowhere to keep the file, so the recording ends with its list of files
  // unchanged.
  if (!room.is_string()) return;
  std::string text = "# Transcript\n\n";
  for (const Json& item : recording["transcript"]) text += item.value("text", "") + "\n";
  // The ref follows from the id, so "rs_…1a" becomes "tr_…1a", and the same recording maps to the
  // same file.
  const std::string ref = fmt::format("tr_{}", id.substr(3));
  files_[{room.get<std::string>(), ref}] = text;
  recording["files"] = Json::array(
      {{{"kind", "transcript"}, {"name", "transcript.md"}, {"ref", ref}, {"size_bytes", text.size()}}});
}

Answer FakeRecordings::recordings(const Recorded& r) {
  const auto s = decoded_segments(r);  // me recordings [id|requests] [action]
  std::lock_guard lock(mu_);
  if (r.method == "GET") {
    if (s.size() == 2) {
      Json all = Json::array();
      for (const auto& [id, recording] : recordings_) all.push_back(recording);
      return Answer::json(200, {{"recordings", all}});
    }
    // Tested before the lookup, so the word "requests" is not taken for a session id.
    if (s.size() == 3 && s[2] == "requests") return Answer::json(200, {{"requests", Json::array()}});
    if (s.size() != 3) return not_found("Path");
    auto it = recordings_.find(s[2]);
    return it == recordings_.end() ? not_found("Recording") : Answer::json(200, it->second);
  }
  // Everything but GET needs an action after the session id; creating a recording is handled by
  // the route before it gets here.
  if (s.size() != 4) return not_found("Path");
  auto it = recordings_.find(s[2]);
  if (it == recordings_.end()) return not_found("Recording");
  Json& recording = it->second;
  // Recordings a test added without the live model keep the plain answers.
  const bool live = recording.contains("next_sequence") && recording["next_sequence"].is_number_integer();
  const std::string& action = s[3];
  if (action == "audio") {
    auto query = decoded_query(r);
    // Both numbers must be plain digits, but only the sequence is used further on. As the digits
    // are checked here, path_number below fails only on a number that is too large or too long.
    if (!is_digits(query["sequence"]) || !is_digits(query["started_at_ms"])) {
      return invalid("sequence and started_at_ms required");
    }
    if (r.header("content-type") != "application/octet-stream") return invalid("audio is octet-stream");
    const auto sequence = path_number(query["sequence"]);
    if (!sequence) return invalid("sequence and started_at_ms required");
    // Without the live fields the audio is appended in order of arrival, whatever its sequence.
    if (!live) {
      audio_[s[2]] += r.body;
      return Answer::json(200, {{"session_id", s[2]}, {"sequence", *sequence}, {"bytes", r.body.size()}});
    }
    if (!recording["final_sequence"].is_null()) return Answer::json(409, {{"detail", "Recording is saved"}});
    const std::uint64_t next = recording["next_sequence"].get<std::uint64_t>();
    // Chunks must arrive without gaps. With next_sequence 3, chunk 4 is a conflict, chunk 3 is
    // stored and moves the number to 4, and chunk 2 counts as a repeat: it gets 200 with the
    // current totals but adds no audio, so resending after a lost answer does no harm.
    if (*sequence > next) return Answer::json(409, {{"detail", "Recording chunk out of order"}});
    if (*sequence == next) {
      audio_[s[2]] += r.body;
      // 32 bytes count as one millisecond, so 3200 bytes add 100 ms. The division rounds down, and
      // a remainder is not carried into the next chunk.
      const std::uint64_t ms = r.body.size() / 32;
      recording["next_sequence"] = next + 1;
      recording["duration_ms"] = recording["duration_ms"].get<std::uint64_t>() + ms;
      recording["transcript"].push_back({{"text", fmt::format("Chunk {}: {} ms of audio", *sequence, ms)}});
    }
    return Answer::json(200, {{"session_id", s[2]},
                              {"sequence", *sequence},
                              {"bytes", r.body.size()},
                              {"next_sequence", recording["next_sequence"]},
                              {"duration_ms", recording["duration_ms"]}});
  }
  if (action == "stop") {
    if (!live) {
      recording["state"] = "stopped";
      return Answer::json(200, {{"session_id", s[2]}, {"state", "stopped"}});
    }
    const Json body = body_json(r);
    std::uint64_t final_sequence = recording["next_sequence"].get<std::uint64_t>();
    // A missing, negative or non-numeric final_sequence leaves the default, the number of chunks
    // stored so far.
    if (body.is_object() && body.contains("final_sequence") && body["final_sequence"].is_number_unsigned()) {
      final_sequence = body["final_sequence"].get<std::uint64_t>();
    }
    if (body.is_object() && body.contains("duration_ms") && body["duration_ms"].is_number_unsigned()) {
      // The duration can only grow: with 400 ms counted from the audio, a client that reports 350
      // leaves 400, and one that reports 450 sets 450.
      recording["duration_ms"] =
          std::max(recording["duration_ms"].get<std::uint64_t>(), body["duration_ms"].get<std::uint64_t>());
    }
    // Stopping again answers the recording with its first final sequence and leaves the transcript
    // file alone.
    if (recording["final_sequence"].is_null()) close_locked(s[2], recording, final_sequence);
    return Answer::json(200, recording);
  }
  if (action == "finish-accepted") {
    // A plain recording has no transcript lines, so its file states the size of the audio, 0 bytes
    // if none came. Finishing again writes to the same ref.
    if (!live) {
      recording["state"] = "finished";
      const Json& room = recording["session"]["room_id"];
      if (room.is_string()) {
        const std::string ref = fmt::format("tr_{}", s[2].substr(3));
        const std::string text = fmt::format("# Transcript\n\n{} bytes of audio\n", audio_[s[2]].size());
        files_[{room.get<std::string>(), ref}] = text;
        recording["files"] = Json::array(
            {{{"kind", "transcript"}, {"name", "transcript.md"}, {"ref", ref}, {"size_bytes", text.size()}}});
      }
      return Answer::json(200, {{"session_id", s[2]}, {"state", "finished"}});
    }
    // After a stop this only answers the recording; without one it closes it at the chunks
    // received.
    if (recording["final_sequence"].is_null()) {
      close_locked(s[2], recording, recording["next_sequence"].get<std::uint64_t>());
    }
    return Answer::json(200, recording);
  }
  return not_found("Path");
}

void FakeRecordings::add_transcript_event(std::string room_id, Json event, std::optional<Json> partial) {
  std::lock_guard lock(mu_);
  auto& room = transcripts_[room_id];
  // One counter numbers the events of every Room, so revisions within a Room rise but may have
  // gaps. An event and its partial share a number, which lets a single cursor cover both lists.
  const std::uint64_t revision = ++revision_;
  room.events.push_back({revision, std::move(event)});
  if (partial) room.partials.push_back({revision, std::move(*partial)});
}

// Gives copies in the order they were added, without their revisions; an unknown Room gives none.
std::vector<Json> FakeRecordings::transcript_events(std::string_view room_id) const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  auto it = transcripts_.find(room_id);
  if (it == transcripts_.end()) return out;
  for (const auto& [revision, event] : it->second.events) out.push_back(event);
  return out;
}

Answer FakeRecordings::transcript(const Recorded& r, std::string_view room_id,
                                  const std::vector<std::string>& rest) {
  std::lock_guard lock(mu_);
  // May be end(): a Room without transcript events is no error, and the live list then answers
  // empty.
  auto room = transcripts_.find(room_id);
  if (r.method == "GET" && rest.size() == 1 && rest[0] == "live") {
    auto query = decoded_query(r);
    std::uint64_t after = 0;
    if (query.contains("after_revision")) {
      auto n = path_number(query["after_revision"]);
      if (!n) return invalid("after_revision must be a number");
      after = *n;
    }
    Json events = Json::array();
    Json partials = Json::array();
    // Starting from the caller's own revision means that a poll with nothing new hands back the
    // same cursor. With events at 4 and 7, after_revision 4 answers only the second and the cursor
    // 7. Without the parameter, 0 lies below every revision given out, so all events come.
    std::uint64_t cursor = after;
    if (room != transcripts_.end()) {
      for (const auto& [revision, event] : room->second.events) {
        if (revision <= after) continue;
        events.push_back(event);
        cursor = std::max(cursor, revision);
      }
      for (const auto& [revision, partial] : room->second.partials) {
        if (revision > after) partials.push_back(partial);
      }
    }
    return Answer::json(
        200, {{"events", events}, {"partials", partials}, {"cursor", cursor}, {"has_more", false}});
  }
  const std::optional<std::uint64_t> item = rest.empty() ? std::nullopt : path_number(rest[0]);
  if (!item) return not_found("Transcript item");
  Json* event = nullptr;
  if (room != transcripts_.end()) {
    // The loop doesn't stop at the first match, so if events share an id the last one added is
    // used.
    for (auto& [revision, e] : room->second.events) {
      if (e.value("id", Json()) == *item) event = &e;
    }
  }
  if (r.method == "GET" && rest.size() == 2 && rest[1] == "history") {
    Json revisions = Json::array();
    // The history holds a single entry made from the event's current version and segments, so it
    // also shows corrections already applied. An unknown event has an empty history.
    if (event) {
      const Json& live = (*event)["meta"]["live_transcript"];
      revisions.push_back(
          {{"revision", live["version"]}, {"reason", "recognized"}, {"segments", live["segments"]}});
    }
    return Answer::json(200, {{"revisions", revisions}});
  }
  if (r.method == "PATCH" && rest.size() == 1) {
    const Json body = body_json(r);
    if (!event || !body.is_object()) {
      // A correction of an event this fake never told: answered as corrected, and kept nowhere.
      const Json version = body.is_object() ? body.value("version", Json()) : Json();
      return Answer::json(
          200, {{"event", {{"id", *item}, {"meta", {{"live_transcript", {{"version", version}}}}}}}});
    }
    Json& live = (*event)["meta"]["live_transcript"];
    // The correction must name the version it was made against, and this is checked before
    // anything changes. A missing version reads as null, which differs from a number and so is a
    // conflict too.
    if (body.value("version", Json()) != live["version"])
      return Answer::json(409, {{"detail", "The transcript changed meanwhile"}});
    for (Json& segment : live["segments"]) {
      if (segment["id"] != body.value("segment_id", Json())) continue;
      // Only the fields sent are overwritten, and the name of each is added to the segment's
      // "locked" list, which push_back creates if it is null.
      for (const char* field : {"text", "speaker"}) {
        if (!body.contains(field)) continue;
        segment[field] = body.at(field);
        segment["locked"].push_back(field);
      }
    }
    // The next correction has to send the new number: after one against version 3 is applied, 4 is
    // expected.
    live["version"] = live["version"].get<std::uint64_t>() + 1;
    return Answer::json(200, {{"event", *event}});
  }
  return not_found("Path");
}

// Looks the file up by Room and ref together, so a ref from one Room is not found under another.
Answer FakeRecordings::file(std::string_view room_id, std::string_view ref) const {
  std::lock_guard lock(mu_);
  auto it = files_.find({std::string(room_id), std::string(ref)});
  if (it == files_.end()) return not_found("File");
  Answer answer = Answer::reply(200, it->second);
  answer.content_type = "application/octet-stream";
  return answer;
}

namespace {

// Declares the requests' shapes. With any_payload the JSON bodies are left undescribed, while the
// paths and query parameters are declared as before.
void describe_recording_requests(FakeCell& cell, bool any_payload) {
  auto body = [any_payload](Shape shape) {
    return any_payload ? std::nullopt : std::optional<Shape>(std::move(shape));
  };
  const Shape lookup = Shape().may("agent", STRING).may("context_id", STRING);
  for (const char* path : {"/me/recordings", "/me/recordings/requests", "/me/recordings/{session}"}) {
    cell.expect("GET", path, {std::nullopt, lookup});
  }
  cell.expect("POST", "/me/recordings",
              {body(Shape()
                        .need("request_id", STRING)
                        .need("agent", STRING)
                        .need("context_id", STRING | NUL)
                        .need("room_id", STRING | NUL)
                        .need("title", STRING)
                        .need("recording_mode", STRING)
                        .need("live_transcription", BOOLEAN)
                        .need("consent", BOOLEAN)
                        .may("language", STRING)),
               Shape()});
  // The audio's body is the PCM itself.
  cell.expect("POST", "/me/recordings/{session}/audio",
              {std::nullopt, Shape().need("sequence", INTEGER).need("started_at_ms", INTEGER)});
  cell.expect("POST", "/me/recordings/{session}/stop",
              {body(Shape().need("final_sequence", INTEGER).need("duration_ms", INTEGER)), Shape()});
  cell.expect("POST", "/me/recordings/{session}/finish-accepted", {body(Shape()), Shape()});
  cell.expect("GET", "/rooms/{room}/transcript/live", {std::nullopt, Shape().may("after_revision", INTEGER)});
  cell.expect("GET", "/rooms/{room}/transcript/{event}/history", {std::nullopt, Shape()});
  cell.expect("PATCH", "/rooms/{room}/transcript/{event}",
              {body(Shape()
                        .need("version", INTEGER)
                        .need("segment_id", STRING)
                        .may("text", STRING)
                        .may("speaker", STRING)),
               Shape()});
}

}  // namespace

void accept_any_recording_payload(FakeCell& cell) { describe_recording_requests(cell, true); }

void route_recording_endpoints(FakeCell& cell, std::shared_ptr<FakeRecordings> store) {
  for (const char* method : {"GET", "POST"}) {
    // Each handler holds its own shared_ptr to the store, which keeps it alive as long as the
    // routes.
    cell.route(method, std::string(RECORDINGS_PATH), [&cell, store](const Recorded& r) {
      const auto user = cell.authorize(r);
      if (!user) return unauthorized();
      // Only a POST to the bare collection path creates; everything else goes to the store, which
      // sorts it by method and segments.
      if (r.method != "POST" || decoded_segments(r).size() != 2) return store->recordings(r);
      const Json body = body_json(r);
      if (body.is_discarded() || !body.is_object()) return invalid("a recording is described by an object");
      Json room = body.contains("room_id") ? body["room_id"] : Json(nullptr);
      // On a retry the store answers the first recording and ignores the Room passed in, so
      // opening another here would leave an unused one behind.
      const bool again = body.contains("request_id") && body["request_id"].is_string() &&
                         store->has_request(body["request_id"].get<std::string>());
      // Without a Room the transcript goes into a new private one with the agent.
      if (room.is_null() && !again) {
        const std::string title =
            body.contains("title") && body["title"].is_string() && !body["title"].get<std::string>().empty()
                ? body["title"].get<std::string>()
                : std::string("Recording");
        std::vector<std::string> agents;
        if (body.contains("agent") && body["agent"].is_string())
          agents.push_back(body["agent"].get<std::string>());
        room = cell.add_room(title, std::move(agents))["id"];
      }
      return store->create(body, room, *user);
    });
  }
  describe_recording_requests(cell, false);
  // Fetched before the route is replaced, because requests that concern neither transcripts nor
  // file contents are still passed to it.
  FakeService::Handler rooms = cell.routed("", "/rooms");
  cell.route("", "/rooms", [&cell, store, rooms = std::move(rooms)](const Recorded& r) {
    const auto s = decoded_segments(r);  // rooms {r} transcript ... | rooms {r} files {ref} content
    // Needs a segment after "transcript", so the bare transcript path goes on to the earlier
    // handler.
    const bool transcript = s.size() >= 4 && s[2] == "transcript";
    const bool file = s.size() == 5 && s[2] == "files" && s[4] == "content" && r.method == "GET";
    if (!transcript && !file) return rooms(r);
    if (!cell.authorize(r)) return unauthorized();
    // The Room must exist in the cell itself; having files or events in the store is not enough.
    if (!cell.room(s[1])) return not_found("Room");
    if (file) return store->file(s[1], s[3]);
    // Passes on what follows "transcript": "/rooms/r1/transcript/12/history" becomes "12" and
    // "history".
    return store->transcript(r, s[1], std::vector<std::string>(s.begin() + 3, s.end()));
  });
}

}  // namespace fakes
