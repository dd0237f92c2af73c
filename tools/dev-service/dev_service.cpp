/*
 * Runs a fake coordinator, cell and agent in one process, joined so that a client can sign in,
 * chat with a demo agent and work through a needs-you queue on local ports. start() calls
 * restore(), build() and, with a state folder, a first save(), then starts the threads that rely
 * on what those made. After that the work happens in route handlers, which change the fakes or
 * send events to open streams. mu_ guards the streams and the stop flag, save_mu_ what gets saved,
 * extras_mu_ the demo turn and the sign-in exchanges. The destructor undoes this in a fixed order.
 */
#include "dev_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/url.h"
#include "demo_needs.h"
#include "environment/environment.h"
#include "fakes/fake_agent_downloads.h"
#include "fakes/fake_cell_agenda.h"
#include "fakes/fake_cell_needs.h"
#include "fakes/fake_cell_voice.h"
#include "fakes/fake_server_ports.h"
#include "platform/host_socket.h"
#include "signin/loopback.h"
#include "support/cell_signer.h"

namespace dev_service {
namespace {

namespace fs = std::filesystem;
using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

// Handed to the capped read of the state file: 4 * 1024 * 1024 is 4194304 bytes.
constexpr std::size_t STATE_LIMIT = 4 * 1024 * 1024;
// Used twice: as the wait between two keepalives and as the number written into them, so what a
// client is told and what the service does change together.
constexpr std::chrono::seconds KEEPALIVE_EVERY{15};
// About the longest a changed session list stays off the disk. A tick that finds the state
// unchanged writes nothing, so a short interval costs little.
constexpr std::chrono::seconds SAVE_EVERY{1};
constexpr char SIGNING_KEY_ID[] = "dev-1";
// Slow enough that a client shows the reply growing, quick enough not to hold a test up.
constexpr std::chrono::milliseconds DEMO_REPLY_PACE{200};
constexpr std::size_t DEMO_REPLY_WORDS_PER_PIECE = 2;
constexpr std::size_t SIGN_IN_EXCHANGES_KEPT = 64;
// For an agent script the count is a loop that registers the answer once per turn, so this also
// bounds the work one control request can cause.
constexpr std::uint64_t SCRIPT_COUNT_MAX = 10000;
// 67108864 bytes. A file asked for by size is built in memory as one string, so the size is held
// to this before the string is made.
constexpr std::uint64_t DEMO_FILE_MAX_BYTES = 64 * 1024 * 1024;
// Where the demo agent serves the files of a demo reply: as the client reaches it through the
// cell, and as the agent itself sees the path.
constexpr char DEMO_FILES_PATH[] = "/a/demo/files/";
constexpr char DEMO_AGENT_FILES_PATH[] = "/a/fake/files/";
constexpr const char* DEMO_EXTENSIONS[] = {"https://agents.vantor.app/extensions/view-context/v1",
                                           "https://agents.vantor.app/extensions/view-context/v2"};

Answer bad_request(std::string_view detail) { return Answer::json(400, {{"detail", std::string(detail)}}); }

// JSON text that never throws on bytes that are no UTF-8.
std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives the fallback both when the member is absent and when it is no string. find() on a JSON
// value that is no object returns end(), so a null value gives the fallback too;
// script_demo_reply() counts on that for a message without voice context.
std::string string_member(const Json& object, const char* name, std::string fallback = {}) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The decoded value of `key` in the target's query; empty when absent.
std::string query_value(std::string_view target, std::string_view key) {
  // Walks the pairs from left to right and the first match wins. For "/x?service=cell&method=GET"
  // and the key "method", the first pair is the 12 characters "service=cell", the rest becomes
  // "method=GET", and the answer is "GET". The key is compared as it stands in the target; only
  // the value is decoded.
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    // The last pair takes up the whole rest, and substr() past the end by one would throw, so that
    // case gets an empty view, which also ends the loop.
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
    auto eq = pair.find('=');
    // Without "=" eq is npos and the substring is the whole pair, so a bare key still matches and
    // then yields an empty value.
    if (pair.substr(0, eq) == key) {
      return eq == std::string_view::npos ? std::string() : base::percent_decode(pair.substr(eq + 1));
    }
  }
  return {};
}

// Bodies the request log never shows: secrets handed over to be stored, and what is traded for
// a token or a session (codes, verifiers, client secrets, assertions).
bool secret_body(std::string_view path) {
  // Matching on the end of the path covers a route under whatever prefix it has: "/auth/app/token"
  // counts through "/token". A new route that takes secrets has to be added here, or request_log()
  // will show its body.
  return path.ends_with("/vault/store") || path.ends_with("/token") || path == "/v1/cell/sessions/exchange";
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each position and
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The placeholders of a demo reply's parts, filled from the message it answers.
void fill_placeholders(Json& value, const std::string& origin, const std::string& context) {
  // Walks arrays and objects down to their strings and changes them in place; member names,
  // numbers, booleans and null stay as they are. With the origin "m1", {"ref":
  // "{origin_message_id}"} becomes {"ref": "m1"}.
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    replace_all(text, "{origin_message_id}", origin);
    replace_all(text, "{context_id}", context);
    value = std::move(text);
  } else if (value.is_structured()) {
    for (Json& member : value) fill_placeholders(member, origin, context);
  }
}

// Sends a whole artifact in one event, hence append false and lastChunk true together. It needs an
// artifact id other than the streamed text's, since a non-appending update under the same id would
// stand for a replacement.
Json parts_update(std::string_view task, std::string_view context, std::string_view artifact_id,
                  std::string_view name, Json parts) {
  return {
      {"kind", "artifact-update"},
      {"taskId", std::string(task)},
      {"contextId", std::string(context)},
      {"artifact",
       {{"artifactId", std::string(artifact_id)}, {"name", std::string(name)}, {"parts", std::move(parts)}}},
      {"append", false},
      {"lastChunk", true}};
}

// The text is twice as long as the count of bytes: 16 random bytes give 32 hex digits.
base::Result<std::string> random_text(std::size_t bytes) {
  std::string raw = TRY(base::random_bytes(bytes));
  return base::hex_encode(raw);
}

// Returns 0 when no usable port was saved, as on a first start. The state is const, where
// operator[] on a missing member is undefined, so contains() has to come before each lookup. A
// negative number is not unsigned and gives 0 as well.
int port_of(const Json& state, const char* name) {
  if (!state.is_object() || !state.contains("ports")) return 0;
  const Json& ports = state["ports"];
  if (!ports.is_object() || !ports.contains(name) || !ports[name].is_number_unsigned()) return 0;
  return ports[name].get<int>();
}

std::string text_of(const Json& state, const char* name) {
  if (!state.is_object() || !state.contains(name) || !state[name].is_string()) return {};
  return state[name].get<std::string>();
}

// A reply in pieces of a few words each, the spaces kept with the word before them.
std::vector<std::string> demo_reply_pieces(std::string_view rest) {
  // Each round moves past two spaces or to the end, so the pieces joined give back exactly the
  // text: "Hello there my friend" becomes "Hello there " and "my friend". A round takes at least
  // one character, so the loop ends; an empty text gives no pieces.
  std::vector<std::string> pieces;
  while (!rest.empty()) {
    std::size_t at = 0;
    for (std::size_t words = 0; words < DEMO_REPLY_WORDS_PER_PIECE && at < rest.size(); ++words) {
      std::size_t space = rest.find(' ', at);
      at = space == std::string_view::npos ? rest.size() : space + 1;
    }
    pieces.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at);
  }
  return pieces;
}

// The user a cell session token stands for, asked of the cell as a request would.
std::optional<std::uint64_t> cell_user(const fakes::FakeCell& cell, const std::string& token) {
  // Builds just enough of a request for the cell's own check to run on it. An empty result means
  // the cell no longer takes the token, which is how state_json() leaves out sessions that have
  // ended.
  Recorded probe;
  probe.headers = {{"Authorization", "Bearer " + token}};
  return cell.authorize(probe);
}

}  // namespace

// restore() goes first because build() takes the ports, the signing seed and the sessions from it.
// The service lives on the heap from the beginning, so the `this` that handlers and threads
// capture stays valid when the pointer is returned. A step that fails returns early, and the
// destructor then cleans up a partly built service.
base::Result<std::unique_ptr<DevService>> DevService::start(Options options) {
  std::unique_ptr<DevService> service(new DevService());
  service->options_ = std::move(options);
  TRY(service->restore());
  TRY(service->build());
  if (!service->options_.state_dir.empty()) {
    // Saved once here, before the saver thread exists, so that a folder that cannot be written
    // fails the start; the later saves drop their result. The session file is also there by the
    // time start() returns.
    TRY(service->save());
    service->saver_ = std::thread([s = service.get()] { s->keep_state_saved(); });
  }
  service->keepalive_ = std::thread([s = service.get()] { s->keep_streams_alive(); });
  return service;
}

// Fills the members build() reads. Without a state folder restored_ stays without members, and the
// code below then makes a fresh seed and development session. Sessions are read leniently, an
// unusable entry being skipped, while a state file that does not parse stops the start.
base::Result<void> DevService::restore() {
  const fs::path& dir = options_.state_dir;
  if (!dir.empty()) {
    if (auto made = base::ensure_dir(dir); !made) return std::unexpected(made.error());
    fs::path lock = dir / LOCK_FILE;
    // The lock belongs to the open descriptor and not to the file's existence, so a lock file left
    // by a crashed run blocks nobody. lock_fd_ has to stay open until the destructor; closing it
    // earlier would let a second service in.
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return base::failf("open {}: {}", lock.string(), std::strerror(errno));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      return base::failf("another dev service is using {}", dir.string());
    }
    // Two layers: an error in the outer one ends the start, while an empty inner one means there
    // is nothing to restore and leaves restored_ as it is.
    auto bytes = base::read_file_capped(dir / STATE_FILE, STATE_LIMIT);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes) {
      // A damaged file ends the start and is not taken for a first run, because the save() that
      // follows would write over it and lose what could still be rescued by hand.
      auto parsed = base::parse_json(**bytes);
      if (!parsed || !parsed->is_object()) {
        return base::failf("{} does not read as the dev service's state; remove it to start afresh",
                           (dir / STATE_FILE).string());
      }
      restored_ = std::move(*parsed);
    }
  }

  std::string seed_text = text_of(restored_, "signing_seed");
  // Only a seed of exactly 32 decoded bytes is kept; otherwise a new one is drawn. The
  // coordinator's signer is made from it, so keeping the seed keeps the signer's key material the
  // same from one run to the next.
  if (auto seed = base::base64url_decode(seed_text); !seed_text.empty() && seed && seed->size() == 32) {
    seed_ = std::move(*seed);
  } else {
    seed_ = TRY(base::random_bytes(32));
  }
  // A saved session survives only with the prefix the client expects. Otherwise a new one is made
  // of the prefix, "dev_" and 32 hex digits.
  development_session_ = text_of(restored_, "development_session");
  if (!development_session_.starts_with(environment::SESSION_TOKEN_PREFIX)) {
    development_session_ = std::string(environment::SESSION_TOKEN_PREFIX) + "dev_" + TRY(random_text(16));
  }
  if (restored_.contains("coordinator_sessions") && restored_["coordinator_sessions"].is_array()) {
    for (const Json& t : restored_["coordinator_sessions"]) {
      if (t.is_string()) restored_sessions_.push_back(t.get<std::string>());
    }
  }
  if (restored_.contains("cell_sessions") && restored_["cell_sessions"].is_array()) {
    for (const Json& s : restored_["cell_sessions"]) {
      if (s.is_object() && s.contains("token") && s["token"].is_string() && s.contains("user_id") &&
          s["user_id"].is_number_unsigned()) {
        restored_cell_sessions_.emplace_back(s["token"].get<std::string>(),
                                             s["user_id"].get<std::uint64_t>());
      }
    }
  }
  return {};
}

// Makes the three fakes, then joins them. Agent, cell and coordinator must all exist before the
// first line below the try block, which links them to each other. The fakes' constructors report
// failure by throwing; the catch turns that into the Result that start() passes on.
base::Result<void> DevService::build() {
  try {
    {
      // Each PreferredPort lives only inside its own block, so the port remembered for one fake is
      // out of scope by the time the next fake is made.
      fakes::PreferredPort port(port_of(restored_, "agent"));
      agent_ = std::make_unique<fakes::FakeAgent>("/a/fake/");
    }
    {
      fakes::PreferredPort port(port_of(restored_, "cell"));
      cell_ = std::make_unique<fakes::FakeCell>("cell_demo", DEMO_CUSTOMER_ID, 1);
    }
    {
      fakes::PreferredPort port(port_of(restored_, "coordinator"));
      coordinator_ =
          std::make_unique<fakes::FakeCoordinator>(test_support::CellSigner(seed_, SIGNING_KEY_ID));
    }
  } catch (const std::exception& e) {
    return base::failf("dev service: {}", e.what());
  }

  // The demo agent, reached through the cell as a workspace agent is.
  Json card = agent_->card();
  card["name"] = DEMO_AGENT_NAME;
  card["description"] = "The demo agent of the local dev service";
  // The card carries an address at the cell and not the agent's own, so a client that follows it
  // goes through the proxy set up below.
  card["url"] = cell_->url(std::string("/a/") + DEMO_AGENT + "/");
  // It reads what the person looks at, shared windows too.
  for (const char* uri : DEMO_EXTENSIONS) card["capabilities"]["extensions"].push_back({{"uri", uri}});
  agent_->set_card(std::move(card));
  agents_ = std::make_unique<fakes::FakeCellAgents>(*cell_);
  Json record = fakes::FakeCellAgents::agent_record(DEMO_AGENT);
  record["display_name"] = DEMO_AGENT_NAME;
  // Up and taking turns, as the service reports an agent that is ready for messages.
  record["lifecycle"] = Json{
      {"version", 1},
      {"phase", "ready"},
      {"readiness",
       {{"online", true},
        {"auth_ready", true},
        {"transport_ready", true},
        {"turn_admitted", true},
        {"connection_state", "connected"}}},
      {"evidence",
       {{"runtime_admission_reason_codes", Json::array()}, {"feature_degradation_codes", Json::array()}}}};
  agents_->set_agents(Json::array({record}));
  agents_->proxy(DEMO_AGENT, agent_->base_url(), "/a/fake");
  agents_->serve_apps_at_cell(DEMO_AGENT);
  script_demo_reply();
  script_demo_cancel();
  // One start time serves the queue, the history and follow_demo_commit(). The last builds the
  // history again later, and its earlier messages must come out with the same times.
  const double started =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  cell_->needs().set(demo_needs_queue(started));
  agent_->set_history(demo_history(started));
  follow_demo_commit(started);
  cell_->set_room_names({DEMO_WORKSPACE_NAME, {{DEMO_USER_ID, DEMO_NAME}}, {{DEMO_AGENT, DEMO_AGENT_NAME}}});
  seed_demo_files();
  // The service reserves a chat context for a chat opened without one.
  cell_->route("POST", std::string("/me/agents/") + DEMO_AGENT + "/contexts", [this](const Recorded& r) {
    if (!cell_->authorize(r)) return Answer::reply(401);
    return Answer::json(200, {{"context_id", fmt::format("ctx-demo-{}", ++demo_contexts_)}});
  });
  // The fake's own handler has to be fetched before the route is replaced. Fetched afterwards it
  // would be the new one, and reply_info() would fall back to itself. The sign-in route below and
  // follow_demo_commit() wrap their handlers in the same order.
  fakes::FakeService::Handler info = cell_->routed("GET", "/me/chat/reply-info");
  cell_->route("GET", "/me/chat/reply-info", [this, info](const Recorded& r) { return reply_info(r, info); });

  for (const auto& [token, user] : restored_cell_sessions_) cell_->add_session(token, user);
  cell_->route("GET", "/stream", [this](const Recorded& r) { return stream(r); });

  coordinator_->set_user(DEMO_USER_ID, DEMO_CUSTOMER_ID);
  coordinator_->set_me_answer(Json{{"user_id", DEMO_USER_ID},
                                   {"customer_id", DEMO_CUSTOMER_ID},
                                   {"email", DEMO_EMAIL},
                                   {"name", DEMO_NAME}});
  // The client takes only codes and sessions with the service's own prefixes.
  coordinator_->set_sign_in_prefixes(std::string(signin::SIGN_IN_CODE_PREFIX),
                                     std::string(environment::SESSION_TOKEN_PREFIX));
  // The cell id and customer id repeat those given to the FakeCell above; the assignment the
  // coordinator hands out has to name the cell that really answers.
  coordinator_->edit_assignment([](account::CellAssignment& a) {
    a.assignment_id = "asg_demo";
    a.cell_id = "cell_demo";
    a.customer_id = DEMO_CUSTOMER_ID;
    a.public_key_thumbprint = "sha256:demo";
  });
  account::CellRoute direct = cell_->cell_route(account::RouteKind::Direct);
  // The voice sockets the page opens go to the cell's route, and it may reach ws://localhost only.
  if (options_.localhost) direct.url = fmt::format("http://localhost:{}", cell_->server().port());
  coordinator_->set_routes({direct});
  coordinator_->set_relay_cell(cell_.get());
  chat_ = std::make_unique<fakes::FakeCellChat>(*cell_);
  access_ = std::make_unique<fakes::FakeAgentAccess>(*cell_, *coordinator_);
  access_->set_ticket_base(coordinator_base());
  // Kept apart from the request record, which forgets old requests.
  fakes::FakeService::Handler exchange = coordinator_->routed("POST", "/auth/app/token");
  coordinator_->route("POST", "/auth/app/token", [this, exchange](const Recorded& r) {
    {
      // The lock covers only the record and is released before the fake answers, so a slow
      // exchange does not hold up other users of extras_mu_. Once 64 bodies are kept, the next one
      // pushes out the oldest.
      std::lock_guard lock(extras_mu_);
      exchanges_.push_back(r.body);
      if (exchanges_.size() > SIGN_IN_EXCHANGES_KEPT) exchanges_.pop_front();
    }
    return exchange(r);
  });
  coordinator_->server().set_request_limit(REQUEST_WINDOW);
  cell_->server().set_request_limit(REQUEST_WINDOW);
  agent_->server().set_request_limit(REQUEST_WINDOW);
  // The coordinator is new in this run and knows none of the earlier tokens, so the development
  // session and the restored ones have to be named to it, or clients that kept them would be
  // signed out by a restart.
  coordinator_->accept_token(development_session_);
  for (const auto& token : restored_sessions_) coordinator_->accept_token(token);
  if (options_.host) TRY(start_host());
  // Without this option the control routes do not exist at all, and describe() gives null in place
  // of their addresses.
  if (options_.control) route_controls();
  return {};
}

namespace {

// Whether something accepts connections on the Unix socket at `path`.
bool socket_answers(const fs::path& path) {
  // Tries a real connection, because a socket file stays on disk after its owner has died and its
  // presence alone proves nothing. A path that does not fit sun_path with its closing zero byte
  // gives false; on Linux the array has 108 bytes, so 107 characters are the most.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With nobody listening the connect is refused, which tells a leftover file from a Host that is
  // running.
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

// Clears the way for the socket before the fake Host takes the path. A live Host or a file of
// another type ends the start with a message; only a socket that nobody answers on is removed.
base::Result<void> DevService::start_host() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !fs::path(runtime).is_absolute())
    return base::failf("--host needs XDG_RUNTIME_DIR set to an absolute folder");
  const fs::path path = fs::path(runtime) / platform::HOST_SOCKET_NAME;
  std::error_code ec;
  // symlink_status() looks at the path itself and does not follow it. A link counts as present
  // even if its target is gone, and further down it does not count as a socket, so a link is never
  // removed here.
  if (fs::exists(fs::symlink_status(path, ec))) {
    if (socket_answers(path)) return base::failf("a Host already listens on {}", path.string());
    if (!fs::is_socket(fs::symlink_status(path, ec)))
      return base::failf("{} is there and is not a socket; remove it first", path.string());
    // A Unix socket cannot be bound to a path that already exists, so the leftover has to go
    // first.
    fs::remove(path, ec);
    if (ec) return base::failf("remove {}: {}", path.string(), ec.message());
  }
  try {
    host_ = std::make_unique<fakes::FakeHost>(path);
  } catch (const std::exception& e) {
    return base::failf("dev service: {}", e.what());
  }
  host_->set_agent(DEMO_AGENT);
  return {};
}

// Each member is optional and is applied as soon as it has been checked, in the order front,
// windows, consent, frame. A body with only "windows" leaves the front window and the consent as
// they were.
Answer DevService::host_control(const Recorded& request) {
  if (!host_) return Answer::json(404, {{"detail", "the dev service runs without --host"}});
  const Json body = fakes::body_json(request);
  if (!body.is_object()) return bad_request("expected a JSON object");
  if (body.contains("front")) {
    // Null is a value of its own here: it clears the front window, while a body without the member
    // does not touch it.
    const Json& front = body["front"];
    if (!front.is_null() && !front.is_object()) return bad_request("front: a window row or null");
    host_->set_front_window(front.is_null() ? std::nullopt : std::optional<Json>(front));
  }
  if (body.contains("windows")) {
    if (!body["windows"].is_array()) return bad_request("windows: an array of window rows");
    host_->set_windows(body["windows"], string_member(body, "order", "known"));
  }
  if (body.contains("consent")) {
    // {pending, steps: [{status, delay_ms}]}: the Host asks the person first; null grants at once.
    const Json& consent = body["consent"];
    if (consent.is_null()) {
      host_->set_consent(std::nullopt);
    } else {
      if (!consent.is_object() || !consent.contains("pending") || !consent["pending"].is_string())
        return bad_request("consent: {pending, steps} or null");
      std::vector<fakes::PendingStep> steps;
      for (const Json& step : consent.value("steps", Json::array())) {
        if (!step.is_object()) return bad_request("consent.steps: objects");
        fakes::PendingStep s;
        if (step.contains("status")) s.status = step["status"];
        // Held to the range 0 to 60000, so a step waits a minute at most: 90000 becomes 60000 and
        // -5 becomes 0. A step without a delay gets 0.
        s.delay = std::chrono::milliseconds(std::clamp<std::int64_t>(step.value("delay_ms", 0), 0, 60000));
        steps.push_back(std::move(s));
      }
      host_->set_consent(consent["pending"].get<std::string>(), std::move(steps));
    }
  }
  if (body.contains("frame")) host_->set_frame_image(body["frame"]);
  return Answer::json(200, {{"ok", true}});
}

Answer DevService::host_record() const {
  if (!host_) return Answer::json(404, {{"detail", "the dev service runs without --host"}});
  Json requests = Json::array();
  for (const auto& r : host_->requests()) requests.push_back({{"method", r.method}, {"path", r.path}});
  return Answer::json(200, {{"requests", std::move(requests)}, {"grants", host_->grants()}});
}

// One file of each kind the Files tab tells apart, the report among them.
void DevService::seed_demo_files() {
  // 2026-12-01T09:00:00Z, then an hour apart going back.
  constexpr std::int64_t NEWEST = 1796115600;
  // Rows are paired with DEMO_FILE_NAMES by position, so a new row needs its name at the same
  // place in that array. The static_assert catches a different number of rows, but not a different
  // order.
  struct Seeded {
    const char* id;
    const char* mime;
    std::string body;
    const char* direction;
  };
  const Seeded seeded[] = {
      {"file-report", "text/plain", std::string(fakes::REPORT_TEXT), "out"},
      {"file-revenue", "image/svg+xml",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#3a7"/></svg>)",
       "out"},
      {"file-brief", "text/markdown", "# Brief\n\nFigures for the quarterly review.\n", "in"},
      {"file-notes", "application/pdf", "%PDF-1.4\n%%EOF\n", "out"},
  };
  static_assert(std::size(seeded) == std::size(DEMO_FILE_NAMES));
  Json files = Json::array();
  std::int64_t at = NEWEST;
  for (std::size_t i = 0; i < std::size(seeded); ++i) {
    const Seeded& f = seeded[i];
    const std::string name = DEMO_FILE_NAMES[i];
    std::string uri;
    if (i == 0) {
      // The report is not added to the agent here. It is linked under the downloads path, while
      // its size in the list is still taken from REPORT_TEXT.
      uri = cell_->url(std::string("/a/") + DEMO_AGENT + "/downloads/report.txt");
    } else {
      // The same name goes under two prefixes: the path the agent sees, where the bytes are put,
      // and the cell's path, which the link carries. The brackets make "seeded/" + name a
      // std::string first; two plain character arrays could not be added.
      agent_->add_file(DEMO_AGENT_FILES_PATH + ("seeded/" + name), f.body, f.mime);
      uri = cell_->url(DEMO_FILES_PATH + ("seeded/" + name));
    }
    files.push_back({{"id", f.id},
                     {"uri", uri},
                     {"name", name},
                     {"mime", f.mime},
                     {"size", f.body.size()},
                     {"created_at", at},
                     {"direction", f.direction}});
    // The four rows get 09:00, 08:00, 07:00 and 06:00, so the list comes out newest first.
    at -= 3600;
  }
  agent_->seed_files(std::move(files));
}

// All controls sit on the coordinator, also those that act on the cell, the agent or the Host, so
// a test needs one base address. The handlers capture `this`, which is why the destructor takes
// the coordinator down before the other fakes.
void DevService::route_controls() {
  coordinator_->route("POST", EXPIRE_SESSIONS_PATH, [this](const Recorded&) { return expire_sessions(); });
  coordinator_->route("POST", SCRIPT_PATH, [this](const Recorded& r) { return script_answer(r); });
  coordinator_->route("DELETE", SCRIPT_PATH, [this](const Recorded&) { return clear_scripts(); });
  coordinator_->route("POST", STREAM_PATH, [this](const Recorded& r) { return push_frame(r); });
  coordinator_->route("POST", DEMO_REPLY_PATH, [this](const Recorded& r) { return set_demo_reply(r); });
  coordinator_->route("GET", REQUESTS_PATH, [this](const Recorded& r) { return request_log(r); });
  coordinator_->route("POST", SEED_HISTORY_PATH, [this](const Recorded& r) { return seed_history(r); });
  coordinator_->route("POST", NEEDS_PATH, [this](const Recorded& r) { return change_needs(r); });
  coordinator_->route("POST", ROOM_MESSAGE_PATH, [this](const Recorded& r) { return room_message(r); });
  coordinator_->route("POST", CONSOLE_PATH, [this](const Recorded& r) { return console_control(r); });
  coordinator_->route("GET", CONSOLE_PATH, [this](const Recorded&) { return console_record(); });
  coordinator_->route("POST", VOICE_LIVE_PATH, [this](const Recorded& r) { return voice_live_dispatch(r); });
  coordinator_->route("GET", VOICE_LIVE_PATH, [this](const Recorded&) { return voice_live_record(); });
  coordinator_->route("POST", HOST_PATH, [this](const Recorded& r) { return host_control(r); });
  coordinator_->route("GET", HOST_PATH, [this](const Recorded&) { return host_record(); });
}

Answer DevService::voice_live_dispatch(const Recorded& request) {
  const Json body = fakes::body_json(request);
  // The order of the checks matters: get_ref() throws on a value that is no string, so is_string()
  // has to come before it. Asking for exactly one member turns a misspelt extra one into a 400
  // where it would otherwise go unnoticed.
  if (!body.is_object() || body.size() != 1 || !body.contains("text") || !body["text"].is_string() ||
      body["text"].get_ref<const std::string&>().empty()) {
    return bad_request("expected {\"text\": a text}");
  }
  auto sent = fakes::live_voice_of(*cell_).dispatch(body["text"].get<std::string>());
  return Answer::json(200, {{"sessions", sent.sessions}, {"message_id", sent.message_id}});
}

Answer DevService::voice_live_record() const {
  auto record = fakes::live_voice_of(*cell_).record();
  return Answer::json(200, {{"tickets", record.tickets},
                            {"sessions", record.sessions},
                            {"open", record.open},
                            {"refused", record.refused},
                            {"audio_bytes", record.audio_bytes},
                            {"messages", record.messages}});
}

Answer DevService::console_control(const Recorded& request) {
  const Json body = fakes::body_json(request);
  // Exactly one member is allowed, so a request either closes the open consoles or sets the early
  // frames, and never both.
  const bool close = body.is_object() && body.size() == 1 && body.contains("close");
  const bool early = body.is_object() && body.size() == 1 && body.contains("early");
  auto& console = access_->console();
  // The range is checked as a 64-bit number before the value is narrowed to int, so a huge number
  // is refused and cannot wrap into the range.
  if (close && body["close"].is_number_integer() && body["close"].get<std::int64_t>() >= 1000 &&
      body["close"].get<std::int64_t>() <= 4999) {
    return Answer::json(200, {{"closed", console.close_open(body["close"].get<int>())}});
  }
  // all_of() is true for an empty array, so {"early": []} is accepted and sets an empty list of
  // frames.
  if (early && body["early"].is_array() &&
      std::all_of(body["early"].begin(), body["early"].end(), [](const Json& f) { return f.is_string(); })) {
    console.set_early_frames(body["early"].get<std::vector<std::string>>());
    return Answer::json(200, {{"closed", 0}});
  }
  return bad_request("expected {\"close\": a code from 1000 to 4999} or {\"early\": [text]}");
}

Answer DevService::console_record() const {
  auto record = access_->console().record();
  Json resizes = Json::array();
  for (const auto& [cols, rows] : record.resizes) resizes.push_back({cols, rows});
  return Answer::json(200, {{"sessions", record.sessions},
                            {"open", record.open},
                            {"inputs", record.inputs},
                            {"resizes", resizes},
                            {"refused", record.refused}});
}

// Both describe() and the ticket base take the address from here, so a client meets one host name
// for the coordinator throughout.
std::string DevService::coordinator_base() const {
  return options_.localhost ? fmt::format("http://localhost:{}", coordinator_->port())
                            : coordinator_->base_url();
}

Answer DevService::change_needs(const Recorded& request) {
  const Json body = fakes::body_json(request);
  const bool item = body.is_object() && body.size() == 1 && body.contains("item");
  const bool lists = body.is_object() && body.size() == 1 && body.contains("lists");
  // "item" adds one card to the queue, "lists" replaces what the queue holds. An item needs a text
  // id.
  if (item) {
    if (!body["item"].is_object() || !body["item"].contains("id") || !body["item"]["id"].is_string())
      return bad_request("item must be an object with a text id");
    cell_->needs().add_item(body["item"]);
  } else if (lists && body["lists"].is_object()) {
    cell_->needs().set(body["lists"]);
  } else {
    return bad_request("expected {\"item\": {...}} or {\"lists\": {...}}");
  }
  // Sent after the queue has changed, so a client that reads the queue again on this event finds
  // the new state.
  const std::size_t streams = send_to_streams("data: {\"type\":\"needs_you.changed\"}\n\n");
  return Answer::json(200, {{"items", cell_->needs().lists()["items"].size()}, {"streams", streams}});
}

// Wraps the cell's decision route so that approving the demo commit also shows in the chat: the
// agent's history gains a closing message. The fake still makes the decision and its answer is
// passed on unchanged.
void DevService::follow_demo_commit(double started) {
  fakes::FakeService::Handler decide = cell_->routed("POST", "/me/needs-you");
  if (!decide) return;
  cell_->route("POST", "/me/needs-you", [this, decide, started](const Recorded& r) {
    // Has to be read before the handler runs, because the decision takes the card away. Comparing
    // before and after makes the message depend on this very call: approving another card leaves
    // the commit waiting, and approving twice finds it gone already.
    const bool waiting = cell_->needs().has(DEMO_COMMIT_ITEM);
    Answer answer = decide(r);
    if (!waiting || cell_->needs().has(DEMO_COMMIT_ITEM) || answer.status != 200 ||
        fakes::body_json(r).value("decision", "") != "approve")
      return answer;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // set_history() gets a whole list, so the opening messages are built again from the same start
    // time and the new message is put behind them.
    Json history = demo_history(started);
    history.push_back({{"id", "demo-approval-done"},
                       {"role", "agent"},
                       {"text", DEMO_COMMIT_DONE},
                       {"ts", now},
                       {"cursor", "h1"},
                       {"turn_id", "turn-demo-approval-done"},
                       {"state", "completed"}});
    agent_->set_history(std::move(history));
    return answer;
  });
}

Answer DevService::room_message(const Recorded& request) {
  const Json body = fakes::body_json(request);
  if (!body.is_object() || !body.contains("room_id") || !body["room_id"].is_string() ||
      !body.contains("message") || !body["message"].is_object())
    return bad_request("expected {\"room_id\": text, \"message\": {...}}");
  const std::string room = body["room_id"];
  Json message = body["message"];
  // The demo agent is only the default sender; a message that names its own sender keeps it.
  if (!message.contains("from_id")) message["from_id"] = DEMO_AGENT;
  if (!message.contains("from_agent")) message["from_agent"] = DEMO_AGENT_NAME;
  std::optional<Json> added = cell_->add_room_entry(room, std::move(message));
  if (!added) return Answer::json(404, {{"detail", "no such room"}});
  // The stored message, with its id and time, as the stream hands it on.
  Json stored = std::move(*added);
  // The type and the room id are added to the copy that goes out as an event, after the room entry
  // has been stored.
  stored["type"] = "room.message";
  stored["room_id"] = room;
  const std::size_t streams = send_to_streams("data: " + stored.dump() + "\n\n");
  return Answer::json(200, {{"streams", streams}});
}

Answer DevService::seed_history(const Recorded& request) {
  const Json body = fakes::body_json(request);
  // Only a JSON number written without sign or fraction counts as unsigned, so -1 and 2.5 are
  // refused before the value is read.
  if (!body.is_object() || !body.contains("count") || !body["count"].is_number_unsigned() ||
      body["count"].get<std::uint64_t>() > SEED_HISTORY_MAX) {
    return bad_request(fmt::format("count must be a whole number from 0 to {}", SEED_HISTORY_MAX));
  }
  const auto count = body["count"].get<std::size_t>();
  agent_->seed_history(count);
  return fakes::Answer::json(200, {{"count", count}});
}

// Makes one of the fakes give a set answer to coming requests. Everything is checked before
// anything is scripted, so a refused request leaves the fakes as they were. Left out, the status
// is 200, the count 1, the match not exact and the body empty.
Answer DevService::script_answer(const Recorded& request) {
  const Json body = fakes::body_json(request);
  if (!body.is_object()) return bad_request("expected a JSON object");
  const std::string service = string_member(body, "service");
  const std::string method = string_member(body, "method");
  const std::string path = string_member(body, "path");
  if (service != "coordinator" && service != "cell" && service != "agent") {
    return bad_request("service must be \"coordinator\", \"cell\" or \"agent\"");
  }
  if (!path.starts_with('/')) return bad_request("path must start with \"/\"");
  if (service == "agent" && method.empty()) return bad_request("an agent script needs a method");
  int status = 200;
  if (auto it = body.find("status"); it != body.end()) {
    // Compared as a 64-bit number, so that a value too large for int is refused before get<int>()
    // narrows it.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 100 || it->get<std::int64_t>() > 599) {
      return bad_request("status must be an integer from 100 to 599");
    }
    status = it->get<int>();
  }
  std::uint64_t count = 1;
  if (auto it = body.find("count"); it != body.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() < 1 ||
        it->get<std::uint64_t>() > SCRIPT_COUNT_MAX) {
      return bad_request(fmt::format("count must be an integer from 1 to {}", SCRIPT_COUNT_MAX));
    }
    count = it->get<std::uint64_t>();
  }
  bool exact = false;
  if (auto it = body.find("exact"); it != body.end()) {
    if (!it->is_boolean()) return bad_request("exact must be true or false");
    exact = it->get<bool>();
  }
  fakes::Fields headers;
  if (auto it = body.find("headers"); it != body.end()) {
    if (!it->is_object()) return bad_request("headers must be an object of texts");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return bad_request("headers must be an object of texts");
      headers.emplace_back(name, value.get<std::string>());
    }
  }
  Answer answer;
  auto answer_body = body.find("body");
  if (auto raw = body.find("body_base64"); raw != body.end()) {
    if (answer_body != body.end()) return bad_request("body and body_base64 exclude each other");
    // Both branches of the conditional need one type, so the value that is no string is made into
    // a failed Result; the check below then handles it together with text that is no base64.
    auto bytes = raw->is_string() ? base::base64_decode(raw->get_ref<const std::string&>())
                                  : base::Result<std::string>(base::fail("not a string"));
    if (!bytes) return bad_request("body_base64 must be a base64 text");
    answer = Answer::reply(status, std::move(*bytes), std::move(headers));
  } else if (answer_body == body.end() || answer_body->is_string()) {
    // A text body is sent as it is and other JSON is written out as JSON: "body": "hi" answers
    // with the two characters hi, while "body": {"a": 1} answers with an object. A null body is
    // present and no string, so it is answered as JSON null.
    answer =
        Answer::reply(status, answer_body == body.end() ? std::string() : answer_body->get<std::string>(),
                      std::move(headers));
  } else {
    answer = Answer::json(status, *answer_body, std::move(headers));
  }
  if (service == "agent") {
    // An agent script already takes the exact path.
    for (std::uint64_t i = 0; i < count; ++i) agent_->script_route(method, path, answer);
  } else {
    // The branches are two different classes, so one is cast to the shared base to give the
    // conditional a common type.
    fakes::FakeService& fake = service == "cell" ? static_cast<fakes::FakeService&>(*cell_) : *coordinator_;
    fake.script(method, path, std::move(answer), count, exact);
  }
  return Answer::json(200, {{"scripted", count}});
}

Answer DevService::clear_scripts() {
  coordinator_->clear_scripts();
  cell_->clear_scripts();
  agent_->clear_scripted_routes();
  return Answer::reply(204);
}

Answer DevService::push_frame(const Recorded& request) {
  // Ordered, so the event carries the frame's members in the order they were sent.
  const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("frame")) {
    return bad_request("expected {\"frame\": ...}");
  }
  // The text is written without indentation and so stays on one line. That matters because a line
  // break would split the data line, and the blank line after it is what ends a server-sent event.
  return Answer::json(200, {{"streams", send_to_streams("data: " + json_text(body["frame"]) + "\n\n")}});
}

// Drops the streams whose client has gone, then sends to the rest under one lock, so two events
// reach each stream in the same order. The count says how many streams were handed the event, not
// how many clients have read it.
std::size_t DevService::send_to_streams(const std::string& event) {
  std::lock_guard lock(mu_);
  std::erase_if(streams_, [](const auto& s) { return s->closed_at().has_value(); });
  for (auto& s : streams_) s->send(event);
  return streams_.size();
}

// Prepares the next ordinary demo reply: its text, extra parts and lane, and files to link to.
// Nothing is stored or served until all members have passed their checks, so a 400 leaves an
// earlier setting in place.
Answer DevService::set_demo_reply(const Recorded& request) {
  const Json body = fakes::body_json(request);
  if (!body.is_object()) return bad_request("expected a JSON object");
  const Json parts = body.contains("parts") ? body["parts"] : Json::array();
  if (!parts.is_array() ||
      !std::all_of(parts.begin(), parts.end(), [](const Json& p) { return p.is_object(); })) {
    return bad_request("parts must be an array of objects");
  }
  const Json files = body.contains("files") ? body["files"] : Json::array();
  if (!files.is_array()) return bad_request("files must be an array");
  struct File {
    std::string path, bytes, mime;
  };
  // Files wait here until the last check is through, and only then go to the agent.
  std::vector<File> ready;
  Json served = Json::array();
  for (const Json& f : files) {
    const std::string name = f.is_object() ? string_member(f, "name") : std::string();
    if (name.empty()) return bad_request("each file needs a name");
    if (f.contains("mime") && !f["mime"].is_string()) return bad_request("a file's mime must be a text");
    const std::string mime = string_member(f, "mime", "application/octet-stream");
    std::string bytes;
    // A text wins when both text and size are given. A size alone yields that many "x" characters,
    // for tests that care about the length and not the content.
    if (f.contains("text") && f["text"].is_string()) {
      bytes = f["text"].get<std::string>();
    } else if (f.contains("size") && f["size"].is_number_unsigned() &&
               f["size"].get<std::uint64_t>() <= DEMO_FILE_MAX_BYTES) {
      bytes.assign(f["size"].get<std::size_t>(), 'x');
    } else {
      return bad_request(
          fmt::format("each file needs a text or a size of at most {} bytes", DEMO_FILE_MAX_BYTES));
    }
    // Only the link is encoded: a file named "my report.txt" is linked as "my%20report.txt" but
    // added to the agent with the space.
    const std::string segment = base::percent_encode(name, base::EncodeSet::PathSegment);
    served.push_back({{"name", name},
                      {"mime", mime},
                      {"size", bytes.size()},
                      {"uri", cell_->url(DEMO_FILES_PATH + segment)}});
    // The agent's server matches the decoded path.
    ready.push_back({DEMO_AGENT_FILES_PATH + name, std::move(bytes), mime});
  }
  if (body.contains("text") && !body["text"].is_string()) return bad_request("text must be a text");
  if (body.contains("lane") && body["lane"] != "cheap") return bad_request("lane must be \"cheap\"");
  for (File& f : ready) agent_->add_file(std::move(f.path), std::move(f.bytes), std::move(f.mime));
  {
    // The three settings change under one lock, so a message that arrives meanwhile takes either
    // the old reply or the new one, never a mix. take_demo_turn() uses them up; a second call
    // before that replaces the first.
    std::lock_guard lock(extras_mu_);
    demo_parts_ = parts;
    demo_text_ = body.contains("text") ? std::optional(body["text"].get<std::string>()) : std::nullopt;
    demo_cheap_ = body.contains("lane");
  }
  return Answer::json(200, {{"files", served}});
}

// Decides what one message gets. A request for a stronger answer returns early and leaves a
// prepared reply waiting for the next ordinary message. An empty turn means refusal, which
// script_demo_reply() turns into a "rejected" task.
DevService::DemoTurn DevService::take_demo_turn(const Json& message) {
  const std::string origin = string_member(message, "messageId");
  const Json metadata = message.value("metadata", Json::object());
  const std::string again =
      metadata.is_object() ? string_member(metadata, "stronger_answer_of_message_id") : std::string();
  std::lock_guard lock(extras_mu_);
  if (!again.empty()) {
    // Asked only of the lower-cost lane's replies; other second answers are refused.
    if (!cheap_origins_.contains(again) || answered_again_.contains(again)) return {};
    // Remembered so that the same reply gets one second answer only; a further request for it is
    // refused by the check above, and reply_info() stops offering it.
    answered_again_.insert(again);
    return {
        DEMO_SECOND_REPLY, Json(),
        Json{{"framework", "demo"}, {"model", "demo-large"}, {"label", DEMO_MAIN_MODEL}, {"source", "main"}}};
  }
  // exchange() takes each setting and clears it in one step, so a prepared reply is given once and
  // the message after it gets DEMO_REPLY again.
  DemoTurn turn{std::exchange(demo_text_, std::nullopt).value_or(DEMO_REPLY),
                std::exchange(demo_parts_, Json()), Json()};
  if (std::exchange(demo_cheap_, false)) {
    // Keyed by the id of the person's message, which is what reply_info() and a later request for
    // a stronger answer both ask with.
    cheap_origins_.insert(origin);
    turn.engine = Json{{"framework", "demo"},
                       {"model", "demo-small"},
                       {"label", DEMO_CHEAP_MODEL},
                       {"source", "cheap_lane"}};
  }
  return turn;
}

// The lower-cost lane's replies are told apart here; the fake cell answers the others.
Answer DevService::reply_info(const Recorded& request, const fakes::FakeService::Handler& fallback) {
  if (!cell_->authorize(request)) return Answer::reply(401);
  const auto query = fakes::decoded_query(request);
  const auto origin = query.find("origin_message_id");
  std::lock_guard lock(extras_mu_);
  if (origin == query.end() || !cheap_origins_.contains(origin->second)) return fallback(request);
  const bool again = answered_again_.contains(origin->second);
  Json info{{"recorded", true},
            {"model_label", DEMO_CHEAP_MODEL},
            {"main_model_label", DEMO_MAIN_MODEL},
            {"lane", "cheap"},
            {"why", {{"code", "auto_goal"}, {"objective", "lowest_cost"}}},
            {"answered_again", again},
            {"cost", {{"vantor_usd", 0.002}, {"paid_by", "vantor"}}}};
  // The stronger model is offered until the second answer has been given; after that the member is
  // missing altogether.
  if (!again) {
    info["stronger"] =
        Json{{"message_id", origin->second}, {"model_label", DEMO_MAIN_MODEL}, {"price", "higher"}};
  }
  return Answer::json(200, info);
}

Answer DevService::request_log(const Recorded& request) const {
  const std::string service = query_value(request.target, "service");
  const std::string method = query_value(request.target, "method");
  const std::string path = query_value(request.target, "path");
  std::vector<Recorded> kept;
  if (service == "coordinator") {
    kept = coordinator_->requests();
  } else if (service == "cell") {
    kept = cell_->requests();
  } else if (service == "agent") {
    kept = agent_->server().requests();
  } else {
    return bad_request("service must be \"coordinator\", \"cell\" or \"agent\"");
  }
  Json out = Json::array();
  for (const Recorded& r : kept) {
    // An empty filter lets everything through, and with both given a request has to match both.
    // The path is compared whole, not by its beginning.
    if ((!method.empty() && r.method != method) || (!path.empty() && r.path != path)) continue;
    // Only the names of the headers are listed, so the value of an Authorization header does not
    // turn up in the log.
    Json names = Json::array();
    for (const auto& [name, value] : r.headers) names.push_back(name);
    // A withheld body is null, which a reader can tell from an empty body, shown as an empty text.
    out.push_back({{"method", r.method},
                   {"target", r.target},
                   {"body", secret_body(r.path) ? Json(nullptr) : Json(r.body)},
                   {"headers", std::move(names)}});
  }
  // Recorded bodies can hold bytes that are no UTF-8, on which a plain dump() throws. json_text()
  // replaces such bytes, which is why the answer is put together by hand and its content type set
  // separately.
  Answer answer = Answer::reply(200, json_text(out));
  answer.content_type = "application/json";
  return answer;
}

std::vector<std::string> DevService::sign_in_exchanges() const {
  std::lock_guard lock(extras_mu_);
  return {exchanges_.begin(), exchanges_.end()};
}

// Scripted afresh on every call, so every message gets the same reply.
void DevService::script_demo_reply() {
  agent_->script_rpc("message/stream", [this](const Recorded&, const Json& body) {
    // Registers the handler again for the next message before this one is answered.
    // unique_ptr::reset() empties the pointer before it destroys the fake, hence the check for a
    // call that comes in during shutdown.
    if (agent_) script_demo_reply();
    const Json id = body.value("id", Json());
    const Json message =
        body.contains("params") ? body["params"].value("message", Json::object()) : Json::object();
    const std::string context = string_member(message, "contextId", "ctx-demo");
    const std::string task = fmt::format("demo-task-{}", ++demo_turns_);
    DemoTurn turn = take_demo_turn(message);
    auto out = std::make_shared<fakes::ChunkStream>();
    // An empty text is the refusal from take_demo_turn(). The stream then carries a single final
    // event and closes, and no thread is started.
    if (turn.text.empty()) {
      out->send(fakes::sse_event(
          fakes::rpc_result(id, fakes::status_update_json(task, context, "rejected", true, std::nullopt,
                                                          Json{{"reason_code", "stronger_unavailable"}}))));
      out->finish();
      return Answer::chunked(std::move(out));
    }
    Json extra = std::move(turn.parts);
    fill_placeholders(extra, string_member(message, "messageId"), context);
    // The order of events is fixed: the task as "working", then the voice route and the engine
    // where they apply, then the text in pieces, the files, the other parts, and "completed" last.
    // What comes before the thread starts is already queued when the answer is returned.
    out->send(fakes::sse_event(fakes::rpc_result(id, fakes::task_json(task, context, "working"))));
    // Words heard by live voice: the answer goes to the voice side first, as an agent says so.
    const Json metadata = message.is_object() ? message.value("metadata", Json()) : Json();
    const Json voice = metadata.is_object() ? metadata.value("voice_context", Json()) : Json();
    if (string_member(voice, "mode") == "live") {
      out->send(fakes::sse_event(fakes::rpc_result(
          id,
          fakes::status_update_json(
              task, context, "working", false, std::nullopt,
              Json{{"a2a_kind", "front"},
                   {"a2a_front", {{"route", DEMO_LIVE_ROUTE}, {"ack_only", false}, {"farewell", false}}}}))));
    }
    if (!turn.engine.is_null()) {
      out->send(fakes::sse_event(fakes::rpc_result(
          id, fakes::status_update_json(task, context, "working", false, std::nullopt,
                                        Json{{"a2a_kind", "engine"}, {"a2a_engine", turn.engine}}))));
    }
    // Detached: it holds only the stream, and stops once the client has gone.
    std::thread([out, id, context, task, extra = std::move(extra), text = std::move(turn.text),
                 cancelled = cancelled_] {
      // The thread works on its own captures and has no `this`, since a reply may still be running
      // when the service goes down. At 200 ms a piece, a reply of ten words makes five pieces and
      // takes about a second.
      std::vector<std::string> pieces = demo_reply_pieces(text);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The wait comes before the checks, so a client that leaves or cancels during the pause is
        // noticed before the next piece is sent.
        std::this_thread::sleep_for(DEMO_REPLY_PACE);
        if (out->closed_at()) return;
        bool stop = false;
        {
          std::lock_guard lock(cancelled->mu);
          stop = cancelled->tasks.contains(task);
        }
        if (stop) {
          // A confirmed cancel ends the task as an agent would: its final state, nothing more.
          out->send(fakes::sse_event(
              fakes::rpc_result(id, fakes::status_update_json(task, context, "canceled", true))));
          out->finish();
          return;
        }
        // The first piece opens the artifact and the later ones append to it. Three pieces go out
        // with append false, true, true and with the last-chunk flag false, false, true.
        out->send(fakes::sse_event(
            fakes::rpc_result(id, fakes::artifact_update_json(task, context, "demo-reply", "answer",
                                                              pieces[i], i > 0, i + 1 == pieces.size()))));
      }
      // Files and other parts go out as two artifacts, each with its own id, and an empty group
      // sends no event.
      Json files = Json::array(), others = Json::array();
      if (extra.is_array()) {
        for (const Json& part : extra)
          (string_member(part, "kind") == "file" ? files : others).push_back(part);
      }
      if (!files.empty()) {
        out->send(fakes::sse_event(
            fakes::rpc_result(id, parts_update(task, context, "demo-files", "files", files))));
      }
      if (!others.empty()) {
        out->send(fakes::sse_event(
            fakes::rpc_result(id, parts_update(task, context, "demo-parts", "parts", others))));
      }
      out->send(fakes::sse_event(
          fakes::rpc_result(id, fakes::status_update_json(task, context, "completed", true))));
      out->finish();
    }).detach();
    return Answer::chunked(std::move(out));
  });
}

// The demo agent confirms a cancel of any task; a demo reply still streaming then ends.
void DevService::script_demo_cancel() {
  agent_->script_rpc("tasks/cancel", [this](const Recorded&, const Json& body) {
    if (agent_) script_demo_cancel();
    const Json params = body.value("params", Json::object());
    // Parameters that are no object, and an id that is missing or no text, all end as a value that
    // is no string and get the one error below.
    const Json task = params.is_object() ? params.value("id", Json(nullptr)) : Json(nullptr);
    const Json id = body.value("id", Json());
    if (!task.is_string()) return Answer::json(200, fakes::rpc_error(id, -32602, "Invalid params"));
    {
      // The reply's thread looks the id up before each piece. Task ids count up within a run, so
      // an entry that stays behind does not stop a later task. An id cancelled before its reply
      // begins stops that reply at its first piece.
      std::lock_guard lock(cancelled_->mu);
      cancelled_->tasks.insert(task.get<std::string>());
    }
    return Answer::json(
        200, fakes::rpc_result(id, fakes::task_json(task.get<std::string>(), "ctx-demo", "canceled")));
  });
}

// Signs everybody out at once: the sessions issued in this run, those restored from the last one
// and the development session. The set removes duplicates, so the count in the answer is of
// distinct coordinator tokens; cell sessions are not counted.
Answer DevService::expire_sessions() {
  const std::vector<std::string> issued = coordinator_->sessions_issued();
  std::set<std::string> coordinator_sessions(issued.begin(), issued.end());
  coordinator_sessions.insert(restored_sessions_.begin(), restored_sessions_.end());
  std::vector<std::string> cell_sessions = cell_->issued();
  for (const auto& [token, user] : restored_cell_sessions_) cell_sessions.push_back(token);
  {
    // save() holds the same mutex while it reads expired_ and development_session_, so the state
    // on disk never shows the tokens half expired.
    std::lock_guard lock(save_mu_);
    coordinator_sessions.insert(development_session_);
    for (const auto& token : coordinator_sessions) {
      coordinator_->reject_token(token);
      expired_.insert(token);
    }
    auto fresh = random_text(16);
    if (!fresh) return Answer::json(500, {{"detail", fresh.error().message}});
    // A new development session takes over at once. This call does not write it to the session
    // file; the saver thread does so on a following tick.
    development_session_ = std::string(environment::SESSION_TOKEN_PREFIX) + "dev_" + *fresh;
    coordinator_->accept_token(development_session_);
  }
  for (const auto& token : cell_sessions) cell_->end_session(token);
  return Answer::json(200, {{"expired", coordinator_sessions.size()}});
}

// The order here matters. First the streams end and the threads stop, then the state is saved
// while the fakes can still be asked for it, then the fakes go.
DevService::~DevService() {
  {
    // The flag is set under the lock the threads wait with, so neither can miss it. A stream
    // opened after this point finds it set and is finished by stream() itself.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& s : streams_) s->finish();
  }
  cv_.notify_all();
  // Both threads must be gone before the resets below: one sends on the streams, the other reads
  // ports and sessions from the fakes.
  if (keepalive_.joinable()) keepalive_.join();
  if (saver_.joinable()) saver_.join();
  // The coordinator is the last of the three fakes to be made, so its presence means the cell and
  // agent that state_json() reads exist too. After a failed start without it nothing is saved.
  if (coordinator_ && !options_.state_dir.empty()) (void)save();
  // The cell's handlers read this object: its servers go first.
  coordinator_.reset();
  host_.reset();  // takes its socket file with it
  agents_.reset();
  cell_.reset();
  agent_.reset();
  chat_.reset();
  access_.reset();
  // Closing the descriptor releases the folder, so it comes after the last save; the next service
  // then reads a finished state.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Answer DevService::stream(const Recorded& request) {
  if (!cell_->authorize(request)) return Answer::json(401, {{"detail", "Not authenticated"}});
  auto body = std::make_shared<fakes::ChunkStream>();
  // A line that starts with a colon is a comment in an event stream, which clients skip as an
  // event. This one tells the interval in seconds right away, before the first wait is over.
  body->send(fmt::format(":keepalive-every {}\n\n", KEEPALIVE_EVERY.count()));
  std::lock_guard lock(mu_);
  // Checked under the same lock as the push below. Without it a stream opened during shutdown
  // would be added after the destructor had finished the others, and would stay open.
  if (stopping_) body->finish();
  streams_.push_back(body);
  return Answer::chunked(std::move(body));
}

void DevService::keep_streams_alive() {
  std::unique_lock lock(mu_);
  // wait_for() returns the value of the condition: false when the 15 seconds ran out, which sends
  // a keepalive, and true as soon as the destructor sets the flag, which ends the loop without
  // waiting out the interval.
  while (!cv_.wait_for(lock, KEEPALIVE_EVERY, [&] { return stopping_; })) {
    std::erase_if(streams_, [](const auto& s) { return s->closed_at().has_value(); });
    for (auto& s : streams_) s->send(fmt::format(":keepalive-every {}\n\n", KEEPALIVE_EVERY.count()));
  }
}

void DevService::keep_state_saved() {
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, SAVE_EVERY, [&] { return stopping_; })) {
    // mu_ is let go during the save, so writing files does not hold up events or new streams. A
    // failed save needs no handling here: last_saved_ stays as it was, and the next tick tries
    // again.
    lock.unlock();
    (void)save();
    lock.lock();
  }
}

// Called with save_mu_ held, since it reads expired_ and development_session_. The tokens pass
// through a set, so their order does not depend on when they were issued, and an unchanged state
// gives the same text for save() to compare.
Json DevService::state_json() const {
  std::set<std::string> sessions(restored_sessions_.begin(), restored_sessions_.end());
  for (auto& s : coordinator_->sessions_issued()) sessions.insert(s);
  for (const auto& s : expired_) sessions.erase(s);
  Json cell_sessions = Json::array();
  std::set<std::string> seen;
  // Keeps a token once, and only if the cell still takes it. Restored sessions come first, then
  // those issued in this run.
  auto keep = [&](const std::string& token) {
    if (!seen.insert(token).second) return;
    if (auto user = cell_user(*cell_, token)) cell_sessions.push_back({{"token", token}, {"user_id", *user}});
  };
  for (const auto& [token, user] : restored_cell_sessions_) keep(token);
  for (const auto& token : cell_->issued()) keep(token);
  return Json{
      {"ports",
       {{"coordinator", coordinator_->port()}, {"cell", cell_->port()}, {"agent", agent_->server().port()}}},
      {"signing_seed", base::base64url_encode(seed_)},
      {"development_session", development_session_},
      {"coordinator_sessions", sessions},
      {"cell_sessions", cell_sessions}};
}

base::Result<void> DevService::save() {
  if (options_.state_dir.empty()) return {};
  std::lock_guard lock(save_mu_);
  std::string bytes = state_json().dump(2);
  // Compares the whole text with the last one written, so the tick of the saver thread touches the
  // disk only after a change.
  if (bytes == last_saved_) return {};
  const fs::path& dir = options_.state_dir;
  TRY(base::write_file_atomic(dir / SESSION_FILE, development_session_));
  TRY(base::write_file_atomic(dir / STATE_FILE, bytes));
  // Set only after both files have been written. If either write fails, the next save() sees a
  // difference and writes both again.
  last_saved_ = std::move(bytes);
  return {};
}

Json DevService::describe() const {
  const fs::path& dir = options_.state_dir;
  // What a caller needs to reach this run: addresses, the demo account and the paths of the state.
  // Things that are switched off appear as null and are not left out. "host" under "control" is
  // the address of the control route, while the outer "host" is the path of the socket.
  return Json{
      {"coordinator", coordinator_base()},
      {"cell", cell_->base_url()},
      {"agent", agent_->base_url()},
      {"account", {{"email", DEMO_EMAIL}, {"name", DEMO_NAME}, {"user_id", DEMO_USER_ID}}},
      {"demo_agent", DEMO_AGENT},
      {"demo_agent_name", DEMO_AGENT_NAME},
      {"demo_reply", DEMO_REPLY},
      {"cell_id", "cell_demo"},
      {"expire_sessions", options_.control ? Json(coordinator_->url(EXPIRE_SESSIONS_PATH)) : Json(nullptr)},
      {"control", options_.control
                      ? Json{{"script", coordinator_->url(SCRIPT_PATH)},
                             {"stream", coordinator_->url(STREAM_PATH)},
                             {"demo_reply", coordinator_->url(DEMO_REPLY_PATH)},
                             {"requests", coordinator_->url(REQUESTS_PATH)},
                             {"demo_files", cell_->url(DEMO_FILES_PATH)},
                             {"seed_history", coordinator_->url(SEED_HISTORY_PATH)},
                             {"needs", coordinator_->url(NEEDS_PATH)},
                             {"room_message", coordinator_->url(ROOM_MESSAGE_PATH)},
                             {"console", coordinator_->url(CONSOLE_PATH)},
                             {"voice_live", coordinator_->url(VOICE_LIVE_PATH)},
                             {"host", host_ ? Json(coordinator_->url(HOST_PATH)) : Json(nullptr)}}
                      : Json(nullptr)},
      {"host", host_ ? Json(host_->path().string()) : Json(nullptr)},
      {"state", dir.empty() ? Json(nullptr) : Json(dir.string())},
      {"development_session_file", dir.empty() ? Json(nullptr) : Json((dir / SESSION_FILE).string())}};
}

}  // namespace dev_service
