// The local dev service: the fake coordinator, cell and agent of the tests, put together as one
// stand-in of the hosted service on loopback, with a demo account and a demo agent. For
// development and tests only; the client never links it.
//
// With a state folder it keeps what a client relies on across restarts: its ports (the client's
// stored session and cached route name them), the cell-assignment signing seed (the client pins
// the key), the development session token and the sessions it issued. Nothing else is scripted
// but the demo agent's streamed reply and its Files (seed_demo_files), and each start puts the demo
// needs-you queue and the chat message that asks for its first approval in place (demo_needs.h):
// the fakes answer as the
// service would until a caller scripts them, in process or, with Options::control, over the
// coordinator's /dev/ routes.
// Each server keeps only its most recent requests (REQUEST_WINDOW).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "fakes/fake_agent.h"
#include "fakes/fake_agent_access.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_cell_agents.h"
#include "fakes/fake_cell_chat.h"
#include "fakes/fake_coordinator.h"
#include "fakes/fake_host.h"

namespace dev_service {

inline constexpr char DEMO_EMAIL[] = "demo@example.com";
inline constexpr char DEMO_NAME[] = "Demo User";
inline constexpr char DEMO_AGENT[] = "demo";
inline constexpr char DEMO_AGENT_NAME[] = "Demo Agent";
inline constexpr std::uint64_t DEMO_USER_ID = 7;
inline constexpr std::uint64_t DEMO_CUSTOMER_ID = 42;
// The organisation the demo account's Room members belong to.
inline constexpr char DEMO_WORKSPACE_NAME[] = "Demo Workspace";
// What the demo agent says in its chat once its commit is approved.
inline constexpr char DEMO_COMMIT_DONE[] = "Committed the README fix to the demo repository.";

// Files of the state folder.
inline constexpr char STATE_FILE[] = "state.json";
inline constexpr char SESSION_FILE[] = "development-session";
inline constexpr char LOCK_FILE[] = "lock";

// The demo agent's Files, newest first, each served where its uri points; removals hold until
// the service stops. "report.txt" is the agent's downloads/report.txt.
inline constexpr const char* DEMO_FILE_NAMES[] = {"report.txt", "out/charts/revenue.svg", "in/brief.md",
                                                  "meeting-notes.pdf"};

// The demo agent's answer to every message; streamed a few words at a time.
inline constexpr char DEMO_REPLY[] =
    "Hello from the demo agent. I answer every message with this same reply, a few words at a time.";
// A second answer, asked of the stronger model for a lower-cost reply.
inline constexpr char DEMO_SECOND_REPLY[] = "A second answer from the stronger model, a few words at a time.";
// Where the demo agent routes its answer to words heard by live voice (its turn's "front" frame).
inline constexpr char DEMO_LIVE_ROUTE[] = "voice";
// The models of the demo agent's two lanes, as the reply information names them.
inline constexpr char DEMO_CHEAP_MODEL[] = "Demo Small";
inline constexpr char DEMO_MAIN_MODEL[] = "Demo Large";

// The coordinator's control routes, served only with Options::control:
//   POST   /dev/expire-sessions  ends every session (Options::control)
//   POST   /dev/script           {service: "coordinator" | "cell" | "agent", method, path, status,
//                                body (JSON, or text when a string) or body_base64 (any bytes),
//                                headers {name: value}, count (default 1), exact (default
//                                false)}: the next `count` requests of `method` (any when empty;
//                                the agent needs one) to `path` get that answer. On the
//                                coordinator and the cell `path` is a prefix (FakeService::script),
//                                or the path alone when exact; on the agent it is the exact path
//                                the agent sees ("/a/fake/...")
//   DELETE /dev/script           drops every answer scripted so far
//   POST   /dev/stream           {frame}: one "data:" event of the frame's compact JSON on every
//                                open event stream; answers {"streams": how many got it}
//   POST   /dev/demo-reply       {parts, files}: the demo agent's next reply carries, after its
//                                text, `parts` (file parts in an artifact "files", the others in
//                                one artifact of their own), "{origin_message_id}" and
//                                "{context_id}" in their texts filled from the message answered.
//                                `files` [{name, mime, size | text}] are served from then on under
//                                the demo agent's address (describe()'s control.demo_files + name)
//                                `text`, when given, is that reply's text in place of DEMO_REPLY;
//                                `lane` "cheap" has it answered by the lower-cost lane: its engine
//                                says so and its reply information offers a stronger model, whose
//                                second answer (DEMO_SECOND_REPLY) the reply information then notes
//   POST   /dev/seed-history     {count}: the demo agent's timeline serves `count` seeded messages
//                                from then on (0: the demo history again), paged as the service
//                                pages them; answers {"count": count}. No seeded text equals DEMO_REPLY
//   POST   /dev/needs            {item}: a new decision at the end of the needs-you queue's items;
//                                {lists}: the whole queue replaced ({} empties it). Either way every
//                                open event stream gets a "needs_you.changed" frame; answers
//                                {"items": how many items, "streams": how many got the frame}
//   POST   /dev/room-message     {room_id, message}: `message` (the demo agent's unless it says
//                                "from_id" and "from_agent"; its "meta" may carry "apps" cards)
//                                joins that room's messages and goes to every open event stream
//                                as a "room.message" frame; answers {"streams"}, 404 for an
//                                unknown room
//   POST   /dev/console          {close: code}: closes the terminal sessions open now with that
//                                code; {early: [text]}: the text frames each new session sends
//                                before its ready message. Answers {"closed": how many sessions}
//   GET    /dev/console          what the console socket saw: {"sessions", "open", "inputs": [the
//                                UTF-8 bytes of each input message's data], "resizes": [[cols,
//                                rows]], "refused": [close codes]}; never a ticket or a byte typed
//   POST   /dev/voice-live       {text}: the cell's live voice peer hands every open session a
//                                session.dispatch of `text` (fake_live_voice.h); answers
//                                {"sessions": how many got it, "message_id"}
//   GET    /dev/voice-live       what the peer saw: {"tickets", "sessions", "open", "refused",
//                                "audio_bytes", "messages": [what the clients sent, in order]};
//                                never a ticket, a relay assertion or an audio byte
//   POST   /dev/host             with Options::host: {front} the window in front (a Host window
//                                row; null: none), {windows, order} the Host's window list (order
//                                "known" unless given), {consent} how the Host answers a grant
//                                request (null: at once; {pending, steps [{status, delay_ms}]}: after
//                                the person's scripted answers, FakeHost::set_consent), {frame} the
//                                base64 JPEG a granted window's frame shows; answers {"ok": true}
//   GET    /dev/host             what the fake Host was asked, oldest first, [{method, path}], and
//                                its grants {"requests", "grants"}
//   GET    /dev/requests         ?service=&method=&path=: what that server kept, oldest first,
//                                [{method, target, body, headers: [names]}]; header values never,
//                                and no body of a vault store or a token exchange
inline constexpr char EXPIRE_SESSIONS_PATH[] = "/dev/expire-sessions";
inline constexpr char SCRIPT_PATH[] = "/dev/script";
inline constexpr char STREAM_PATH[] = "/dev/stream";
inline constexpr char DEMO_REPLY_PATH[] = "/dev/demo-reply";
inline constexpr char REQUESTS_PATH[] = "/dev/requests";
inline constexpr char SEED_HISTORY_PATH[] = "/dev/seed-history";
inline constexpr char NEEDS_PATH[] = "/dev/needs";
inline constexpr char ROOM_MESSAGE_PATH[] = "/dev/room-message";
inline constexpr char CONSOLE_PATH[] = "/dev/console";
inline constexpr char VOICE_LIVE_PATH[] = "/dev/voice-live";
inline constexpr char HOST_PATH[] = "/dev/host";
// The most seeded messages one call may ask for.
inline constexpr std::size_t SEED_HISTORY_MAX = 100000;

// How many recent requests each of the three servers keeps.
inline constexpr std::size_t REQUEST_WINDOW = 2000;

struct Options {
  // Empty: nothing is kept, every start is a fresh service.
  std::filesystem::path state_dir;
  // The control routes above. POST {coordinator}/dev/expire-sessions refuses every session issued
  // so far, coordinator and cell alike, as a service does once they expire; a fresh development
  // session replaces the old. Off unless asked for: nothing else may end a session or script an
  // answer from outside (the servers listen on loopback only).
  bool control = false;
  // The coordinator goes by "http://localhost:{port}" in describe() and in the console tickets'
  // URLs, and the cell's direct route by "http://localhost:{port}", for a client whose page may
  // reach only ws://localhost:* without TLS.
  bool localhost = false;
  // The fake Host of the tests listens where the client looks for the local Host
  // ($XDG_RUNTIME_DIR/vantor-host-daemon.sock), naming the demo agent as this computer's agent. A
  // stale socket file there is replaced; one a live Host answers on is refused.
  bool host = false;
};

class DevService {
 public:
  // Binds the three servers and, with a state folder, takes it for itself (a second service on
  // the same folder is refused) and restores it.
  static base::Result<std::unique_ptr<DevService>> start(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  fakes::FakeCoordinator& coordinator() { return *coordinator_; }
  fakes::FakeCell& cell() { return *cell_; }
  fakes::FakeCellAgents& agents() { return *agents_; }
  fakes::FakeAgent& agent() { return *agent_; }
  fakes::FakeAgentAccess& access() { return *access_; }
  // Null without Options::host.
  fakes::FakeHost* host() { return host_.get(); }
  // The coordinator's base as the client is told it (Options::localhost).
  std::string coordinator_base() const;

  // The token the coordinator takes as the demo account's session, prefix included.
  const std::string& development_session() const { return development_session_; }

  // What a starter needs, as one JSON object: the three bases, the demo account and agent, the
  // state folder and the file that holds the development session (both null without a folder),
  // the address that ends every session, "host" (the fake Host's socket path, null without
  // Options::host) and "control" {script, stream, demo_reply, requests, demo_files,
  // seed_history, needs, console, voice_live, host} (each null without Options::control; host
  // also without Options::host).
  // The token itself is not in it.
  nlohmann::json describe() const;

  // Writes the state folder now (it is also written whenever it changes, and at the end).
  base::Result<void> save();

  // The bodies of the most recent browser sign-in exchanges (POST /auth/app/token), oldest first.
  std::vector<std::string> sign_in_exchanges() const;

 private:
  DevService() = default;
  base::Result<void> restore();
  base::Result<void> build();
  nlohmann::json state_json() const;
  fakes::Answer stream(const fakes::Recorded& request);
  void script_demo_reply();
  void script_demo_cancel();
  void seed_demo_files();
  fakes::Answer expire_sessions();
  fakes::Answer script_answer(const fakes::Recorded& request);
  fakes::Answer clear_scripts();
  fakes::Answer push_frame(const fakes::Recorded& request);
  fakes::Answer set_demo_reply(const fakes::Recorded& request);
  fakes::Answer seed_history(const fakes::Recorded& request);
  fakes::Answer room_message(const fakes::Recorded& request);
  // Approving the demo commit has the demo agent say so in its chat.
  void follow_demo_commit(double started);
  fakes::Answer change_needs(const fakes::Recorded& request);
  fakes::Answer console_control(const fakes::Recorded& request);
  fakes::Answer console_record() const;
  fakes::Answer voice_live_dispatch(const fakes::Recorded& request);
  fakes::Answer voice_live_record() const;
  base::Result<void> start_host();
  fakes::Answer host_control(const fakes::Recorded& request);
  fakes::Answer host_record() const;
  // Answers how many open streams got `event`.
  std::size_t send_to_streams(const std::string& event);
  fakes::Answer request_log(const fakes::Recorded& request) const;
  // The next demo reply, taken, for the message it answers: the text (empty for a second answer
  // that cannot be given), the extra parts (null when none were asked for) and the engine.
  struct DemoTurn {
    std::string text;
    nlohmann::json parts;
    nlohmann::json engine;  // null: no engine frame
  };
  DemoTurn take_demo_turn(const nlohmann::json& message);
  fakes::Answer reply_info(const fakes::Recorded& request, const fakes::FakeService::Handler& fallback);
  void route_controls();
  void keep_streams_alive();
  void keep_state_saved();

  Options options_;
  int lock_fd_ = -1;
  nlohmann::json restored_;  // the state file as it was read; null for none
  std::string seed_;
  std::string development_session_;

  std::unique_ptr<fakes::FakeAgent> agent_;
  std::unique_ptr<fakes::FakeCell> cell_;
  std::unique_ptr<fakes::FakeCellAgents> agents_;
  std::unique_ptr<fakes::FakeCoordinator> coordinator_;
  std::unique_ptr<fakes::FakeCellChat> chat_;
  std::unique_ptr<fakes::FakeAgentAccess> access_;
  std::unique_ptr<fakes::FakeHost> host_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<fakes::ChunkStream>> streams_;
  std::vector<std::pair<std::string, std::uint64_t>> restored_cell_sessions_;
  std::vector<std::string> restored_sessions_;
  std::string last_saved_;
  std::mutex save_mu_;
  std::set<std::string> expired_;  // refused sessions, never saved again; under save_mu_
  std::atomic<std::uint64_t> demo_turns_{0};
  std::atomic<std::uint64_t> demo_contexts_{0};
  mutable std::mutex extras_mu_;
  nlohmann::json demo_parts_;  // null: nothing asked for
  std::optional<std::string> demo_text_;
  bool demo_cheap_ = false;
  std::set<std::string> cheap_origins_;   // replies of the lower-cost lane, by origin message
  std::set<std::string> answered_again_;  // those a stronger model answered again
  std::deque<std::string> exchanges_;     // under extras_mu_
  // Demo tasks a "tasks/cancel" confirmed; their streams end as canceled. Shared with the streams'
  // threads, which may outlive this.
  struct Cancelled {
    std::mutex mu;
    std::set<std::string> tasks;
  };
  std::shared_ptr<Cancelled> cancelled_ = std::make_shared<Cancelled>();
  std::thread keepalive_;
  std::thread saver_;
};

}  // namespace dev_service
