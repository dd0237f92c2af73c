/*
 * Plays an HTTP server on a Unix domain socket, one request per connection. An acceptor thread
 * pairs each new connection with the next queued answer, if there is one, and starts a thread that
 * runs serve. That thread reads and records the request, checks its shape, and takes the answer
 * from the queue, the test's handler or the built-in model, in that order. One mutex guards the
 * queue, the model and the log, and a condition variable wakes the waiting test calls. To stop,
 * the destructor makes an eventfd readable, which ends the polls of all these threads.
 */
#include "fakes/fake_host.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "fakes/fake_check.h"

namespace fakes {

namespace fs = std::filesystem;
using Clock = HostRecorded::Clock;

namespace {

// Covers head and body together. A larger request is dropped: its connection closes without an
// answer or a record.
constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A send may take only part of the bytes, so the rest is tried again. MSG_NOSIGNAL turns a write
// to a closed peer into an error; without it SIGPIPE would end the test process.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client left
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Four 64-bit numbers, each padded to 16 digits, give 64. The generator is shared by the whole
// process and so has its own mutex; no other lock is taken under it, so callers may hold theirs.
std::string random_hex64() {
  static std::mutex mutex;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mutex);
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", gen(), gen(), gen(), gen());
}

}  // namespace

std::optional<std::string> HostRecorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

HostAnswer HostAnswer::json(int status, const nlohmann::json& body) {
  std::string text = body.dump();
  return raw(
      fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                  "Connection: close\r\n\r\n{}",
                  status, reason_of(status), text.size(), text));
}

// There is no Content-Length, so for a status that may have a body the client finds its end when
// the connection closes.
HostAnswer HostAnswer::empty(int status) {
  return raw(fmt::format("HTTP/1.1 {} {}\r\n\r\n", status, reason_of(status)));
}

HostAnswer HostAnswer::raw(std::string bytes) { return {Kind::Reply, std::move(bytes)}; }

// The total counts the head as well. The head has 19 bytes, so of_size(100) holds 79 letters
// between two quotes, and 21 is the smallest total, with an empty string as body.
HostAnswer HostAnswer::of_size(std::size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  if (total < head.size() + 2) throw std::invalid_argument("of_size: too small for a JSON string body");
  std::string bytes = head;
  bytes.reserve(total);
  bytes += '"';
  bytes.append(total - head.size() - 2, 'x');
  bytes += '"';
  return raw(std::move(bytes));
}

// Sends nothing, but the request is read and recorded before the connection is held open.
HostAnswer HostAnswer::hang() { return {Kind::Hang, {}}; }
// Sends its bytes first and then holds the connection as a hang does.
HostAnswer HostAnswer::stall(std::string bytes) { return {Kind::Stall, std::move(bytes)}; }
// Takes effect before any reading, so the request is not recorded, though the connection counts as
// accepted and finished.
HostAnswer HostAnswer::close() { return {Kind::Close, {}}; }
// The answer goes out as soon as the first request bytes arrive; they are neither read nor
// recorded.
HostAnswer HostAnswer::unread(std::string bytes) { return {Kind::Unread, std::move(bytes)}; }

namespace {

// What the client sends the Host; a control switch and the requests without a body go unchecked.
void describe_host_requests(RequestChecks& checks) {
  // Of these members make_grant uses window_id, agent_id and control; person and agent are checked
  // here but not stored.
  checks.expect("POST", "/desktop/window-grants",
                {Shape()
                     .need("window_id", INTEGER)
                     .need("person", STRING)
                     .may("agent", STRING)
                     .may("agent_id", STRING)
                     .may("control", BOOLEAN),
                 std::nullopt});
  checks.expect("POST", "/desktop/window-grants/{token}/frame",
                {Shape().need("max_px", INTEGER), std::nullopt});
}

}  // namespace

// The checks, the path and the descriptors are set before the acceptor starts, so its threads read
// them without the mutex. The model, the queue, the log and the counters below need it.
struct FakeHost::Impl {
  RequestChecks checks;
  fs::path path;
  int listen_fd = -1;
  int wake_fd = -1;  // readable once stopping
  std::thread acceptor;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool stopping = false;
  // A counter instead of a flag: a hang remembers the value it started with, so a release frees
  // the hangs under way and not later ones.
  std::uint64_t release_round = 0;
  // Answers go to connections in the order they are accepted, not in the order their requests
  // arrive.
  std::deque<HostAnswer> queue;
  Handler handler;
  std::vector<HostRecorded> recorded;
  std::size_t accepted = 0;
  std::size_t finished = 0;
  std::vector<Clock::time_point> hang_closed;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> connections;

  std::optional<nlohmann::json> agent;
  nlohmann::json windows = nlohmann::json::array();
  std::string order = "known";
  bool stale = false;
  nlohmann::json grant_list = nlohmann::json::array();
  // While this is set, new grants and control switches wait for consent; an "allowed" answer does
  // not clear it.
  std::optional<std::string> pending_id;
  // Each status poll uses up one step; with none left the answer is "asking".
  std::deque<PendingStep> pending_steps;
  nlohmann::json pending_body;  // the POST that is waiting for consent
  // The control switch that is waiting for consent instead: token and "on".
  std::optional<std::pair<std::string, bool>> pending_control;
  std::optional<nlohmann::json> front_window;
  nlohmann::json frame_image = std::string(FAKE_HOST_FRAME_BASE64);

  // Adds a grant for a POST body; the caller holds the mutex.
  nlohmann::json make_grant(const nlohmann::json& body);
  void accept_loop();
  void serve(int fd, std::optional<HostAnswer> planned);
  // False when the Host stops or the client left first.
  bool wait_readable(int fd);
  std::optional<HostRecorded> read_request(int fd);
  HostAnswer model_answer(const HostRecorded& r);
  void hang(int fd);
};

// Blocks without a time limit. The wake descriptor is looked at first, so stopping wins over data
// that is already there. A hang-up also counts as an event, and the recv that follows then sees
// the end of the stream.
bool FakeHost::Impl::wait_readable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

// Collects bytes until the blank line, takes the total length from the head, then reads on to that
// length. A head of 60 bytes with Content-Length 10 needs 60 + 4 + 10 = 74. Gives nothing when the
// Host stops, the request is too large or no byte came.
std::optional<HostRecorded> FakeHost::Impl::read_request(int fd) {
  HostRecorded r;
  std::size_t head_end = std::string::npos;
  std::size_t need = 0;
  char buf[16384];
  for (;;) {
    // Tested before the wait: a complete request would otherwise block here, since its client
    // sends no more.
    if (head_end != std::string::npos && r.raw.size() >= need) break;
    if (!wait_readable(fd)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client stopped writing; keep what came
    r.raw.append(buf, static_cast<std::size_t>(n));
    if (r.raw.size() > MAX_REQUEST_BYTES) return std::nullopt;
    if (head_end == std::string::npos) {
      // Searched from the start each time, because the blank line may be split between two reads.
      head_end = r.raw.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::string_view head(r.raw.data(), head_end);
      std::size_t length = 0;
      std::size_t pos = head.find("\r\n");
      std::string_view line = head.substr(0, pos);
      // The path lies between the first and the last space. In "POST /host-agent HTTP/1.1" these
      // are at 4 and 16, which leaves 11 characters. With fewer than two spaces method and path
      // stay empty.
      auto sp1 = line.find(' ');
      auto sp2 = line.rfind(' ');
      if (sp1 != std::string_view::npos && sp2 > sp1) {
        r.method = std::string(line.substr(0, sp1));
        r.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      }
      // pos stands on the line break before the next header. The head ends before the blank line,
      // so the last header has no break after it and takes the rest.
      while (pos != std::string_view::npos) {
        std::size_t next = head.find("\r\n", pos + 2);
        std::string_view h =
            head.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
        if (auto colon = h.find(':'); colon != std::string_view::npos) {
          std::string name(h.substr(0, colon));
          std::string value(h.substr(colon + 1));
          value.erase(0, value.find_first_not_of(' '));
          // A missing or non-numeric length counts as 0, and the request is then complete at the
          // blank line.
          if (iequals(name, "Content-Length")) length = std::strtoull(value.c_str(), nullptr, 10);
          r.headers.emplace_back(std::move(name), std::move(value));
        }
        pos = next;
      }
      need = head_end + 4 + length;
    }
  }
  if (r.raw.empty()) return std::nullopt;
  if (head_end != std::string::npos) r.body = r.raw.substr(std::min(r.raw.size(), head_end + 4));
  r.at = Clock::now();
  return r;
}

// Builds two records with one token: the grant the client gets, and the row that the lists show,
// which has the agent but no control state yet. A missing member, or a body that is no object,
// gives null.
nlohmann::json FakeHost::Impl::make_grant(const nlohmann::json& body) {
  auto member = [&](const char* key) { return body.is_object() && body.contains(key) ? body[key] : nullptr; };
  nlohmann::json agent = member("agent_id");
  nlohmann::json grant = {{"window_id", member("window_id")},
                          {"token", std::string(FAKE_HOST_GRANT_PREFIX) + random_hex64()},
                          {"control", member("control") == true},
                          {"acting_until", nullptr}};
  // The agent is stored as a string even when absent, so the lookup by agent compares text with
  // text.
  grant_list.push_back({{"token", grant["token"]},
                        {"window_id", grant["window_id"]},
                        {"agent", agent.is_string() ? agent : nlohmann::json("")}});
  return grant;
}

// Runs under the mutex from start to end, so one request sees and changes the model as a whole. It
// must not sleep or call back into the test; a step's delay is handed to serve instead.
HostAnswer FakeHost::Impl::model_answer(const HostRecorded& r) {
  std::lock_guard lock(mutex);
  constexpr std::string_view grants_path = "/desktop/window-grants";
  constexpr std::string_view for_prefix = "/desktop/window-grants/for/";
  constexpr std::string_view pending_prefix = "/desktop/window-grants/pending/";
  constexpr std::string_view front_for_prefix = "/desktop/front-window/for/";
  if (r.method == "GET" && (r.path == "/desktop/front-window" || r.path.starts_with(front_for_prefix))) {
    if (!front_window) return HostAnswer::json(404, {{"error", "no_front_window"}});
    return HostAnswer::json(200, {{"window", *front_window}});
  }
  // POST /desktop/window-grants/{token}/control and .../{token}/frame.
  if (r.method == "POST" && r.path.starts_with(std::string(grants_path) + "/")) {
    // For "/desktop/window-grants/abc/frame" the rest is "abc/frame", the token "abc" and the
    // action "frame". Without a second slash the action is empty and, for a known token, ends in
    // the 404 below.
    std::string rest = r.path.substr(grants_path.size() + 1);
    auto slash = rest.find('/');
    std::string token = rest.substr(0, slash);
    std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    auto grant = std::find_if(grant_list.begin(), grant_list.end(),
                              [&](const auto& g) { return g["token"] == token; });
    if (grant == grant_list.end()) return HostAnswer::json(404, {{"error", "unknown_grant"}});
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (action == "control") {
      bool on = body.is_object() && body.contains("on") && body["on"] == true;
      if (pending_id) {
        // The switch is only noted here; the poll that answers "allowed" applies it. A later
        // request that needs consent replaces it.
        pending_control = {token, on};
        return HostAnswer::json(200, {{"pending", *pending_id}});
      }
      (*grant)["control"] = on;
      return HostAnswer::json(200, {{"grant", *grant}});
    }
    if (action == "frame") return HostAnswer::json(200, {{"image", frame_image}});
    return HostAnswer::json(404, {{"error", "not_found"}});
  }
  if (r.method == "POST" && r.path == grants_path) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (pending_id) {
      pending_body = std::move(body);
      // The poll looks at a waiting control switch first, so an old one has to go or it would be
      // applied in place of this grant.
      pending_control.reset();
      return HostAnswer::json(200, {{"pending", *pending_id}});
    }
    return HostAnswer::json(200, {{"grant", make_grant(body)}});
  }
  if (r.method == "GET" && r.path.starts_with(pending_prefix)) {
    if (!pending_id || r.path.substr(pending_prefix.size()) != *pending_id) {
      return HostAnswer::json(404, {{"error", "unknown_request"}});
    }
    PendingStep step{nlohmann::json("asking")};
    if (!pending_steps.empty()) {
      step = std::move(pending_steps.front());
      pending_steps.pop_front();
    }
    nlohmann::json answer = nlohmann::json::object();
    if (step.status) answer["status"] = *step.status;
    // A step without a status never equals "allowed", so it grants nothing and its answer has no
    // "status".
    if (step.status == nlohmann::json("allowed")) {
      if (pending_control) {
        auto grant = std::find_if(grant_list.begin(), grant_list.end(),
                                  [&](const auto& g) { return g["token"] == pending_control->first; });
        // The grant may have been revoked while consent was pending; the answer is then "allowed"
        // without a "grant".
        if (grant != grant_list.end()) {
          (*grant)["control"] = pending_control->second;
          answer["grant"] = *grant;
        }
      } else {
        // The grant comes into being here, so the lists do not show it while the person is still
        // being asked.
        answer["grant"] = make_grant(pending_body);
      }
    }
    HostAnswer out = HostAnswer::json(200, answer);
    out.delay = step.delay;
    return out;
  }
  if (r.method == "GET" && r.path == "/host-agent") {
    if (!agent) return HostAnswer::json(404, {{"error", "no_agent"}});
    return HostAnswer::json(200, *agent);
  }
  if (r.method == "GET" && r.path == "/desktop/windows") {
    return HostAnswer::json(200, {{"windows", windows}, {"order", order}, {"stale", stale}});
  }
  if (r.method == "GET" && r.path == grants_path) return HostAnswer::json(200, {{"grants", grant_list}});
  if (r.method == "GET" && r.path.starts_with(for_prefix)) {
    std::string who = r.path.substr(for_prefix.size());
    nlohmann::json mine = nlohmann::json::array();
    for (const auto& g : grant_list) {
      // The agent is compared with the path text as it came, without percent decoding.
      if (g["agent"] == who) mine.push_back(g);
    }
    return HostAnswer::json(200, {{"grants", mine}});
  }
  if (r.method == "DELETE" && r.path.starts_with(std::string(grants_path) + "/")) {
    std::string token = r.path.substr(grants_path.size() + 1);
    auto it = std::find_if(grant_list.begin(), grant_list.end(),
                           [&](const auto& g) { return g["token"] == token; });
    if (it == grant_list.end()) return HostAnswer::json(404, {{"error", "unknown_grant"}});
    grant_list.erase(it);
    return HostAnswer::json(200, {{"revoked", true}});
  }
  return HostAnswer::json(404, {{"error", "not_found"}});
}

// Holds the connection until the client leaves, the hangs are released or the Host stops. Only the
// client's leaving is logged.
void FakeHost::Impl::hang(int fd) {
  std::uint64_t round;
  {
    std::lock_guard lock(mutex);
    // Taken on entry, so a release made before this point does not free this hang.
    round = release_round;
  }
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // release_hangs only raises the counter and does not wake the poll, so the wait is cut into 20
    // ms slices to notice it.
    int n = ::poll(fds, 2, 20);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && fds[1].revents) return;
    if (n > 0 && fds[0].revents) {
      char c;
      ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
      // Zero bytes or a real error means the client has gone. Further data from it is read away
      // one byte at a time and does not end the hang.
      if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
        std::lock_guard lock(mutex);
        hang_closed.push_back(Clock::now());
        cv.notify_all();
        return;
      }
    }
    std::lock_guard lock(mutex);
    if (release_round != round) return;
  }
}

void FakeHost::Impl::serve(int fd, std::optional<HostAnswer> planned) {
  // Closes before it counts, so once wait_for_finished returns, those connections are closed on
  // this side.
  auto finish = [&] {
    ::close(fd);
    std::lock_guard lock(mutex);
    ++finished;
    cv.notify_all();
  };
  // These two kinds must be handled before read_request, since neither may consume the request.
  if (planned && planned->kind == HostAnswer::Kind::Close) return finish();
  if (planned && planned->kind == HostAnswer::Kind::Unread) {
    if (wait_readable(fd)) send_all(fd, planned->bytes);
    return finish();
  }
  auto request = read_request(fd);
  if (!request) return finish();
  Handler h;
  {
    std::lock_guard lock(mutex);
    // Recorded before the answer is chosen, so a test can wait for the request while its answer is
    // still held back.
    recorded.push_back(*request);
    cv.notify_all();
    // Copied so that it runs without the mutex; a handler may then call the Host's own methods
    // without a deadlock.
    h = handler;
  }
  HostAnswer answer;
  // A malformed request gets the 400 even when an answer was queued for it; that answer is used up
  // all the same.
  if (auto fault = checks.fault(request->method, request->path, request->body)) {
    report_mismatch(*fault);
    answer = HostAnswer::json(400, {{"error", *fault}});
  } else if (planned) {
    answer = std::move(*planned);
  } else if (auto handled = h ? h(*request) : std::nullopt) {
    answer = std::move(*handled);
  } else {
    // Reached when there is no queued answer and the handler is unset or returned nothing.
    answer = model_answer(*request);
  }
  // Slept without the mutex, so a slow answer does not hold up other connections.
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  send_all(fd, answer.bytes);
  if (answer.kind == HostAnswer::Kind::Hang || answer.kind == HostAnswer::Kind::Stall) hang(fd);
  finish();
}

void FakeHost::Impl::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    ++accepted;
    // Chosen at accept time: an answer pushed after the connection was accepted goes to a later
    // one.
    std::optional<HostAnswer> planned;
    if (!queue.empty()) {
      planned = std::move(queue.front());
      queue.pop_front();
    }
    connections.emplace_back(
        [this, fd, planned = std::move(planned)]() mutable { serve(fd, std::move(planned)); });
  }
}

FakeHost::FakeHost(fs::path socket_path) : impl_(std::make_shared<Impl>()) {
  describe_host_requests(impl_->checks);
  impl_->path = std::move(socket_path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = impl_->path.native();
  // The equality leaves room for the terminating zero, which the zeroed address already holds.
  if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("fake host: socket path too long");
  std::memcpy(addr.sun_path, p.data(), p.size());
  impl_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind fails when the path already exists, so a socket file left behind by another run makes the
  // constructor throw.
  if (impl_->listen_fd < 0 ||
      ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error(fmt::format("fake host: listen on {}: {}", p, std::strerror(errno)));
  }
  // Must exist before the acceptor starts, because its loop polls this descriptor at once.
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters: wake the threads, join the acceptor so that no connection is added, join the
// connections, and only then close the descriptors they poll. A handler or delay still running is
// waited out.
FakeHost::~FakeHost() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  std::uint64_t one = 1;
  // Nobody reads the eventfd, so this one write keeps it readable for all the threads that poll
  // it.
  [[maybe_unused]] ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
  impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out so that the joins run without the mutex, which the threads need in order to
    // finish.
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_fd);
  ::unlink(impl_->path.c_str());
}

const fs::path& FakeHost::path() const { return impl_->path; }

void FakeHost::push(HostAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(answer));
}

void FakeHost::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void FakeHost::release_hangs() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->release_round;
}

void FakeHost::set_agent(std::string agent_name, bool as_person, bool installed) {
  std::lock_guard lock(impl_->mutex);
  impl_->agent =
      nlohmann::json{{"agent_name", agent_name}, {"as_person", as_person}, {"installed", installed}};
}

void FakeHost::set_windows(nlohmann::json rows, std::string order, bool stale) {
  std::lock_guard lock(impl_->mutex);
  impl_->windows = std::move(rows);
  impl_->order = std::move(order);
  impl_->stale = stale;
}

// Puts a row straight into the list, with no request and no consent step.
std::string FakeHost::add_grant(std::uint64_t window_id, std::string agent) {
  std::string token = std::string(FAKE_HOST_GRANT_PREFIX) + random_hex64();
  std::lock_guard lock(impl_->mutex);
  impl_->grant_list.push_back({{"token", token}, {"window_id", window_id}, {"agent", std::move(agent)}});
  return token;
}

// Replaces the steps that are left. Without an id, grants and control switches take effect at once
// and status polls get a 404.
void FakeHost::set_consent(std::optional<std::string> pending_id, std::vector<PendingStep> steps) {
  std::lock_guard lock(impl_->mutex);
  impl_->pending_id = std::move(pending_id);
  impl_->pending_steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
}

void FakeHost::set_front_window(std::optional<nlohmann::json> window) {
  std::lock_guard lock(impl_->mutex);
  impl_->front_window = std::move(window);
}

void FakeHost::set_frame_image(nlohmann::json image) {
  std::lock_guard lock(impl_->mutex);
  impl_->frame_image = std::move(image);
}

nlohmann::json FakeHost::grants() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->grant_list;
}

std::vector<HostRecorded> FakeHost::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// The count is the total since the Host started, not the number of new requests; false means the
// time ran out first. The other two waits count the same way.
bool FakeHost::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

std::size_t FakeHost::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

bool FakeHost::wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->finished >= count; });
}

std::vector<Clock::time_point> FakeHost::hang_closes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hang_closed;
}

bool FakeHost::wait_for_hang_closes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->hang_closed.size() >= count; });
}

}  // namespace fakes
