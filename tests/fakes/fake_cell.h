// A fake cell: one server per route, with the session endpoints of the cell API.
//
//   GET    /v1/cell/me                    the identity, for a live session or a relayed request; else 401
//   POST   /v1/cell/sessions/exchange     an accepted assertion gives {"session_token"}; else 401
//   DELETE /v1/cell/sessions/current      ends the bearer's session; 204 whatever it was
//   PUT    /v1/cell/sessions/current/name keeps the claim of a live session; else 401
//   GET    /stream                        the next queued event-stream body, authorised; else 401
//   *      /rooms/...                     a small in-memory room store (below); 401 unauthorised
//   *      /rooms/{r}/session..., /me/meetings   the meeting endpoints (fake_cell_meetings.h)
//   *      /me/recordings, /rooms/{r}/transcript/..., /rooms/{r}/files/...   (fake_cell_recordings.h)
//   POST   /v1/signals                    {"signals": [...]} kept, 202; 400 for another body; 401
//   POST   /me/agents/{a}/panel-suggestions   (fake_cell_suggestions.h)
//
// Later endpoints authorise their requests with `authorize`. Scripted answers (script) go first,
// as on every FakeService.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/cell_assignment.h"
#include "fakes/fake_service.h"

namespace fakes {

class FakeNeeds;
class FakeRecordings;

// The headers by which the fake coordinator's relay hands a request on: the user it stands for,
// and the secret that proves the request came from the relay.
inline constexpr char RELAY_USER_HEADER[] = "x-vantor-relay-user";
inline constexpr char RELAY_SECRET_HEADER[] = "x-vantor-relay-secret";

class FakeCell : public FakeService {
 public:
  explicit FakeCell(std::string cell_id = "cell_sample", std::uint64_t customer_id = 42,
                    std::uint64_t generation = 1);
  ~FakeCell();

  // The identity GET /v1/cell/me reports with the session's user.
  void set_identity(std::string cell_id, std::uint64_t customer_id, std::uint64_t generation);
  // The whole answer of GET /v1/cell/me instead (for malformed identities); none: the real one.
  void set_identity_answer(std::optional<Json> answer);

  // Which assertions an exchange accepts, and for which user. The default takes an object with a
  // string "assertion" and a non-negative integer "user_id", the way the fake coordinator mints them.
  using AssertionCheck = std::function<std::optional<std::uint64_t>(const Json& assertion)>;
  void set_assertion_check(AssertionCheck check);

  // A session the cell knows, as if exchanged before; the first form makes up the token.
  std::string add_session(std::uint64_t user_id);
  void add_session(std::string token, std::uint64_t user_id);
  // Ends a session on the cell's side, as an expiry would.
  void end_session(std::string_view token);

  std::vector<std::string> issued() const;   // tokens this cell exchanged, oldest first
  std::vector<std::string> revoked() const;  // bearer tokens of every DELETE, in order
  bool is_live(std::string_view token) const;
  // The claim that a name PUT delivered for the session.
  std::optional<Json> claim_of(std::string_view token) const;

  // The user a request acts for: a live session's bearer token, or the relay's headers with this
  // cell's relay secret.
  std::optional<std::uint64_t> authorize(const Recorded& request) const;
  const std::string& relay_secret() const { return relay_secret_; }

  // The room store behind /rooms: GET /rooms[?include_archived=1] {"rooms"}; POST /rooms 201
  // {"room"}; GET /rooms/{id} {"room", "self_member_id", "contract": null, "active_turns": []},
  // PATCH {"title"} {"room"}, DELETE (closes; ?hard=1 removes: 204); GET
  // /rooms/{id}/messages?[before=&]limit= {"messages", "next_before", "has_more"},
  // /decisions?limit= {"decisions"}, /catchup?since= {"bullets"}. An unknown room 404.
  // POST /rooms/{id}/ message {"text"} (stored; {"messages"} with it; a second later each agent
  // member's reply is stored with a decision round that delivered it), members {"add" agent names,
  // "remove" member ids}, archive, unarchive, pause, unpause, presence and typing {"device_id",
  // flag}, turns/{seq}/cancel {"speaker_id"}: each {"room"}; contract/obligations/{id} with its
  // four members: {"contract": null}.
  // Room ids are "room_1", "room_2", ... A room is {"id", "title", "status" ("open", "closed"),
  // "archived", "archived_at", "paused", "external", "convener_id", "members"}; a member
  // {"id", "kind", "display", "org"}: the creator "user_{n}" (the human member), each agent by its
  // name. The returned record is the room itself.
  Json add_room(std::string title, std::vector<std::string> agents = {});
  // The names rooms made from now on give their members: a person by user id, an agent by its
  // name, and the organisation they all belong to. What is left out keeps the names above.
  struct RoomNames {
    std::string org;
    std::map<std::uint64_t, std::string> people;
    std::map<std::string, std::string, std::less<>> agents;
  };
  void set_room_names(RoomNames names);
  // An agent's message {"id", "ts", "role", "from_id", "from_agent", "text"} with the next message
  // id of that room; false for an unknown room.
  bool add_room_message(std::string_view room_id, std::string text);
  // A message of the caller's own (an agent's "from_id", "from_agent", "text", "parts", "meta"),
  // given the room's next id and now as its ts unless it names them; answers it as stored, none
  // for an unknown room.
  std::optional<Json> add_room_entry(std::string_view room_id, Json message);
  std::optional<Json> room(std::string_view room_id) const;

  // The body the next GET /stream gets, driven by the test (a finished one for the relay, which
  // hands on whole answers only). With none queued, a stream request hangs until the server stops
  // or its hangs are released.
  void queue_stream(std::shared_ptr<ChunkStream> body, int status = 200);

  // The "signals" arrays of the accepted POST /v1/signals bodies, oldest first.
  std::vector<Json> signal_batches() const;

  // Account endpoints, each authorised (else 401):
  //   POST   /me/push-tokens {"device_id","env","platform","token"}: kept, 200 {"registered": token};
  //          422 for another body. DELETE /me/push-tokens/{token}: 204 for a kept token, else 404
  //   POST   /me/live-activity-tokens {"agent","env","token"}: kept, 200 {"registered": token}.
  //          DELETE /me/live-activity-tokens/{token}: 204 for a kept token, else 404
  //   POST   /me/issues: the body kept, 201 {"id": "issue_{n}"}
  //   the connection set-up paths (/me/shopify, /me/connectors, /me/agents/..., /fleet/agents/...
  //          and the rest): 200 {"method", "target"}
  //   POST   /a/{agent}/ JSON-RPC "tasks/cancel": a result with the task "canceled"; 400 otherwise
  // Tokens as the cell decoded them from the path or body, oldest first.
  std::vector<std::string> push_tokens() const;
  std::vector<std::string> live_activity_tokens() const;
  std::vector<Json> issues() const;

  // The recordings and room files behind /me/recordings (fake_cell_recordings.h).
  FakeRecordings& recordings() { return *recordings_; }
  // The needs-you queue behind /me/needs-you (fake_cell_needs.h), empty at first.
  FakeNeeds& needs() { return *needs_; }

  // A route of the given kind to this cell.
  account::CellRoute cell_route(account::RouteKind kind = account::RouteKind::Direct,
                                std::uint16_t priority = 0) const;

 private:
  Answer me(const Recorded& request);
  Answer exchange(const Recorded& request);
  Answer revoke(const Recorded& request);
  Answer name(const Recorded& request);
  Answer stream(const Recorded& request);
  Answer rooms(const Recorded& request);
  Answer signals(const Recorded& request);
  Json add_room_locked(std::string title, std::vector<std::string> agents,
                       std::optional<std::uint64_t> creator);

  struct Room {
    Json record;
    std::vector<Json> messages;
    // Agent replies not yet due, each with the decision round that posts it.
    struct Due {
      std::chrono::steady_clock::time_point at;
      std::vector<Json> replies;
      Json round;
    };
    std::vector<Due> due;
    std::vector<Json> decisions;
  };
  static void settle(Room& room);
  std::string new_token_locked();

  struct AccountEndpoints;
  void route_account_endpoints();
  std::shared_ptr<AccountEndpoints> account_;
  std::shared_ptr<FakeRecordings> recordings_;
  std::shared_ptr<FakeNeeds> needs_;

  mutable std::mutex mu_;
  std::string cell_id_;
  std::uint64_t customer_id_;
  std::uint64_t generation_;
  std::optional<Json> identity_answer_;
  AssertionCheck assertion_check_;
  std::map<std::string, std::uint64_t, std::less<>> live_;
  std::vector<std::string> issued_;
  std::vector<std::string> revoked_;
  std::map<std::string, Json, std::less<>> claims_;
  std::size_t next_token_ = 0;
  std::string relay_secret_;
  std::deque<std::pair<std::shared_ptr<ChunkStream>, int>> streams_;
  std::map<std::string, Room, std::less<>> rooms_;
  std::size_t next_room_ = 0;
  RoomNames room_names_;
  std::string room_org_locked() const;
  Json agent_member_locked(const std::string& name) const;
  std::vector<Json> signal_batches_;
};

}  // namespace fakes
