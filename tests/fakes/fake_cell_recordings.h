// The recordings endpoints of the fake cell and the transcripts of its rooms, each authorised
// (else 401); scripted answers go first. Unscripted they answer as the dev service does:
//
//   GET   /me/recordings[?agent=&context_id=]        {"recordings": [every recording]}
//   GET   /me/recordings/requests                    {"requests": []}
//   GET   /me/recordings/{id}                        the recording; 404 for an unknown one
//   POST  /me/recordings {request_id?, agent?, title?, room_id?}   201 a new live recording: its
//                                                    snapshot {"session_id", "session" {"id", "title",
//                                                    "state" "live", "room_id", "metadata"
//                                                    {"live_transcription": true}}, "next_sequence" 0,
//                                                    "final_sequence" null, "duration_ms",
//                                                    "live_frame_max_bytes", "transcript", "files", ...};
//                                                    200 the same recording for a request id seen
//                                                    before; without a room_id a new private room with
//                                                    the agent holds it
//   POST  /me/recordings/{id}/audio?sequence=&started_at_ms=   application/octet-stream; 422 without
//                                                    both numbers or another content type. The chunk
//                                                    numbered next_sequence is kept (the sequence
//                                                    advances, a transcript line tells its length), an
//                                                    earlier one is ignored, a later one 409; the
//                                                    receipt {"session_id", "sequence", "bytes",
//                                                    "next_sequence", "duration_ms"}
//   POST  /me/recordings/{id}/stop {final_sequence, duration_ms}   the recording saved: ended, its
//                                                    final_sequence set and a transcript file in its room
//   POST  /me/recordings/{id}/finish-accepted        the same with final_sequence = next_sequence
// A recording added without "next_sequence" keeps the plain answers: every upload kept and
// answered {"session_id", "sequence", "bytes"}, stop {"session_id", "state": "stopped"},
// finish-accepted {"session_id", "state": "finished"} with a transcript file of its audio.
//   GET   /rooms/{r}/files/{ref}/content             the room file's bytes; 404 for an unknown one
//   GET   /rooms/{r}/transcript/live[?after_revision=N]   {"events", "partials", "cursor", "has_more"}:
//                                                    the events and partials added after revision N,
//                                                    and the newest revision
//   GET   /rooms/{r}/transcript/{n}/history          {"revisions"}: the event's one revision, if any
//   PATCH /rooms/{r}/transcript/{n} {version, segment_id, text?, speaker?}   {"event"} corrected
//                                                    (the segment's field locked, the version one
//                                                    higher); 409 for another version
//
// An unknown room is 404 as in the room store, whose other paths keep their answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cell.h"

namespace fakes {

inline constexpr std::string_view RECORDINGS_PATH = "/me/recordings";
// What a live recording may take in one upload.
inline constexpr std::uint64_t LIVE_FRAME_MAX_BYTES = 100'000;

class FakeRecordings {
 public:
  // A recording as the cell will answer it; its "session_id" must be set. Replaces one of that id.
  void add(Json recording);
  std::optional<Json> recording(std::string_view session_id) const;
  // The bytes of every "audio" upload the recording received, in order.
  std::string audio(std::string_view session_id) const;
  // The body GET /rooms/{room}/files/{ref}/content answers with.
  void add_file(std::string room_id, std::string ref, std::string content);
  // A transcript event of the room (a Room message whose meta holds "live_transcript" and whose
  // "id" is a number), with a partial utterance told beside it; each takes the next revision.
  void add_transcript_event(std::string room_id, Json event, std::optional<Json> partial = std::nullopt);
  std::vector<Json> transcript_events(std::string_view room_id) const;

 private:
  friend void route_recording_endpoints(FakeCell& cell, std::shared_ptr<FakeRecordings> store);
  Answer recordings(const Recorded& r);
  bool has_request(std::string_view request_id) const;
  Answer create(const Json& body, const Json& room, std::uint64_t owner);
  void close_locked(const std::string& id, Json& recording, std::uint64_t final_sequence);
  Answer transcript(const Recorded& r, std::string_view room_id, const std::vector<std::string>& rest);
  Answer file(std::string_view room_id, std::string_view ref) const;

  mutable std::mutex mu_;
  std::map<std::string, Json, std::less<>> recordings_;
  std::map<std::string, std::string, std::less<>> audio_;
  std::map<std::pair<std::string, std::string>, std::string> files_;
  struct Transcript {
    std::vector<std::pair<std::uint64_t, Json>> events;  // by revision, oldest first
    std::vector<std::pair<std::uint64_t, Json>> partials;
  };
  std::map<std::string, Transcript, std::less<>> transcripts_;
  std::size_t next_ = 0;
  std::uint64_t revision_ = 0;
};

// Puts the recordings endpoints on the cell and the room paths above over its /rooms route.
void route_recording_endpoints(FakeCell& cell, std::shared_ptr<FakeRecordings> store);
// The bodies of the recordings and transcript writes are taken as they come (queries are still
// checked): for tests of the core, which hands the page's payloads on unread.
void accept_any_recording_payload(FakeCell& cell);

}  // namespace fakes
