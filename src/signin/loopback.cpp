/*
 * Signs in through the system browser and catches the redirect on a local port.
 * coordinator_sign_in binds a LoopbackListener, puts its port into the redirect address, opens the
 * login URL and waits for await_loopback_callback on a pool task. That loop takes connections one
 * at a time through serve, which parses the request with callback_code and answers with a page,
 * until a valid code arrives or time runs out. The code and the in-memory verifier then go to
 * establish_session. The opener and application state installed at process level are fallbacks for
 * callers that pass none.
 */
#include "signin/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "account/session_store.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/urls.h"
#include "signin/pkce.h"

namespace signin {

const std::string_view SIGN_IN_CODE_PREFIX = VANTOR_SIGN_IN_CODE_PREFIX;

namespace {

using Clock = std::chrono::steady_clock;

std::string system_error(int err) { return std::strerror(err); }

// Decodes and encodes again, so the result is well-formed UTF-8 whatever bytes a request carried.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(out, c);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs of white space count as one break and no field is empty: "GET  /cb HTTP/1.1" gives three
// fields despite the double blank.
std::vector<std::u32string> fields(const std::u32string& line) {
  std::vector<std::u32string> out;
  std::u32string field;
  for (char32_t c : line) {
    if (base::is_unicode_white_space(c)) {
      if (!field.empty()) out.push_back(std::exchange(field, {}));
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) out.push_back(std::move(field));
  return out;
}

std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) base::append_utf8(out, c);
  return out;
}

constexpr std::string_view PAGE_STYLE =
    "font-family:-apple-system,system-ui,sans-serif;padding:3rem 1.5rem;text-align:center;color:#1d1d1f";
constexpr std::string_view LINK_STYLE =
    "display:inline-block;margin-top:.5rem;padding:.7rem 1.2rem;border-radius:12px;background:#18181b;"
    "color:#fff;text-decoration:none;font-weight:600";

// The texts go into the HTML unescaped, so pass fixed markup and nothing taken from the request.
std::string page(std::string_view title, std::string_view text, std::string_view extra) {
  std::string html =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>Vantor Chat</title>"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\"></head>";
  html += "<body style=\"" + std::string(PAGE_STYLE) + "\">";
  html += "<h2>" + std::string(title) + "</h2><p>" + std::string(text) + "</p>" + std::string(extra);
  // The code must not stay in the address bar or the history.
  html += "<script>history.replaceState(null,\"\",\"/\");window.close();</script></body></html>";
  return html;
}

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 microseconds.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean no time-out at all
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a browser that has gone
    // into an error return; without it SIGPIPE could end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends our half and reads what the browser still sends, so closing does not reset the connection
// under a page it has not shown yet.
void finish_connection(int fd, const LoopbackTiming& timing) {
  (void)::shutdown(fd, SHUT_WR);
  auto until = Clock::now() + timing.drain_time;
  std::size_t drained = 0;
  char sink[4096];
  // Bounded by bytes and by time. The total may pass the byte limit by less than one buffer, as it
  // is checked between reads.
  while (drained < timing.drain_bytes) {
    // Worked out anew for each read, so a browser that sends slowly cannot stretch the drain
    // beyond its end time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    set_read_timeout(fd, left);
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// One connection: the first read only, one answer. The code when it carried a valid one.
std::optional<std::string> serve(int fd, const LoopbackTiming& timing) {
  int flags = fcntl(fd, F_GETFL);
  // The receive time-out works on a blocking socket, so the flag is cleared in case the connection
  // has it set.
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_read_timeout(fd, timing.read_timeout);
  std::string buffer(CALLBACK_READ_BYTES, '\0');
  ssize_t n;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A time-out, an error or a closed connection leaves an empty buffer, which holds no code and
  // gets the 404 page.
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::optional<std::string> code = callback_code(buffer);
  send_all(fd, callback_answer(code.has_value()));
  // Also closes the descriptor, so it must not be used after this.
  finish_connection(fd, timing);
  return code;
}

// Guards installed_opener; the state pointer is atomic and needs no lock. That pointer is not
// owned, so the state must outlive the sign-ins that use it.
std::mutex installed_mu;
std::shared_ptr<shell::Opener> installed_opener;
std::atomic<state::AppState*> installed_state{nullptr};

void reveal_main(const account::AppHandle& app) {
  shell::App* shell = app.shell;
  if (!shell) return;
  // The window is touched on the main thread. The task keeps a plain pointer, so the shell must
  // still exist when it runs.
  rt::run_on_main([shell] {
    if (auto main = shell->window("main")) {
      (void)main->show();
      main->focus();
    }
  });
}

}  // namespace

// Returns the first match, still percent-encoded. "xcode=1&code=2" gives "2", since the name must
// start the part; "code=" gives an empty string rather than nothing.
std::optional<std::string> find_code_param(std::string_view query) {
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("code=")) return std::string(part.substr(5));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode_param(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An incomplete or non-hex escape stays as written, and "+" is not turned into a blank.
    // "%41%zz" becomes "A%zz".
    if (value[i] == '%' && i + 2 < value.size()) {
      int hi = hex_value(value[i + 1]);
      int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  // Checked after all bytes are joined, because one character may be spread over several escapes.
  return valid_utf8(bytes);
}

std::optional<std::string> valid_sign_in_code(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Both limits are inclusive and count bytes after percent-decoding.
  if (text->size() < SIGN_IN_CODE_MIN || text->size() > SIGN_IN_CODE_MAX) return std::nullopt;
  if (!text->starts_with(SIGN_IN_CODE_PREFIX)) return std::nullopt;
  return text;
}

std::optional<std::string> callback_code(std::string_view request_bytes) {
  std::u32string text = base::decode_utf8(request_bytes);
  // Only the request line matters. Without a line break the whole text is taken as that line.
  std::u32string line = text.substr(0, text.find(U'\n'));
  if (!line.empty() && line.back() == U'\r') line.pop_back();
  auto parts = fields(line);
  if (parts.size() < 2 || parts[0] != U"GET") return std::nullopt;
  std::string target = encode(parts[1]);
  std::size_t question = target.find('?');
  // The path must be exactly "/cb", so a browser's own request for "/favicon.ico" is turned away
  // and the wait goes on.
  if (question == std::string::npos || std::string_view(target).substr(0, question) != "/cb")
    return std::nullopt;
  auto value = find_code_param(std::string_view(target).substr(question + 1));
  if (!value) return std::nullopt;
  return valid_sign_in_code(percent_decode_param(*value));
}

std::string callback_answer(bool accepted) {
  // A hex escape runs on through any hex digits that follow it. The "r" and "t" after the
  // apostrophe end it, but a letter from a to f there would be swallowed.
  std::string body =
      accepted
          ? page("You\xE2\x80\x99re signed in", "Vantor Chat is ready for you. You can close this tab.",
                 "<p><a href=\"ombrelclient://now\" style=\"" + std::string(LINK_STYLE) +
                     "\">Open Vantor Chat</a></p>")
          : page("This isn\xE2\x80\x99t a sign-in", "Finish signing in on the page Vantor Chat opened.", "");
  std::string out = accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  // size() counts bytes, as the header requires; the apostrophe alone takes three.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// Held through a shared_ptr, so the descriptor is closed when the last holder lets go, also on the
// error returns of bind.
struct LoopbackListener::Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

base::Result<LoopbackListener> LoopbackListener::bind() {
  auto socket = std::make_shared<Socket>();
  socket->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket->fd < 0) return base::failf("bind loopback: {}", system_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; port() reads it back afterwards.
  address.sin_port = 0;
  if (::bind(socket->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->fd, 16) != 0) {
    return base::failf("bind loopback: {}", system_error(errno));
  }
  LoopbackListener listener;
  listener.socket_ = std::move(socket);
  return listener;
}

int LoopbackListener::fd() const { return socket_ ? socket_->fd : -1; }

base::Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return base::fail(system_error(errno));
  // The address holds the port in network byte order.
  return ntohs(address.sin_port);
}

base::Result<std::string> await_loopback_callback(LoopbackListener listener, const LoopbackTiming& timing) {
  const int fd = listener.fd();
  int flags = fcntl(fd, F_GETFL);
  // A blocking accept would wait past the deadline when no browser connects, so the loop polls and
  // sleeps instead.
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const auto deadline = Clock::now() + timing.deadline;
  while (true) {
    int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Saved at once, because later calls may overwrite errno.
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (Clock::now() > deadline) return base::fail(std::string(SIGN_IN_TIMED_OUT));
        std::this_thread::sleep_for(timing.idle_pause);
        continue;
      }
      // A client that gave up before it was accepted is no failure of the listener.
      if (err == EINTR || err == ECONNABORTED) continue;
      return base::failf("accept: {}", system_error(err));
    }
    // A connection without a valid code has been answered and closed, and the loop waits for the
    // next one.
    if (auto code = serve(connection, timing)) return *code;
    // Also here, so a steady stream of foreign connections cannot keep the listener open.
    if (Clock::now() > deadline) return base::fail(std::string(SIGN_IN_TIMED_OUT));
  }
}

void install_sign_in_opener(std::shared_ptr<shell::Opener> opener) {
  std::lock_guard lock(installed_mu);
  installed_opener = std::move(opener);
}

void install_sign_in_state(state::AppState* state) { installed_state = state; }
state::AppState* sign_in_state() { return installed_state.load(); }

base::Result<CoordinatorStatus> coordinator_sign_in(const account::AppHandle& app, std::string_view provider,
                                                    const std::optional<std::string>& base_url,
                                                    const SignInEnvironment& env) {
  // With no base URL given this stays empty, and normalize_coordinator_base decides the base.
  std::optional<std::string_view> candidate;
  if (base_url) candidate = *base_url;
  std::string base = account::normalize_coordinator_base(candidate);

  // Listening starts before the browser opens, so a quick redirect finds the port open and waits
  // in the queue.
  LoopbackListener listener = TRY(LoopbackListener::bind());
  std::uint16_t port = TRY(listener.port());
  std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  PkcePair pair = TRY(pkce_pair());
  std::string url =
      TRY(login_url(base, provider, redirect, pair.challenge, account::FRESH_SIGN_IN_REQUIRED.load()));

  std::shared_ptr<shell::Opener> opener = env.opener;
  if (!opener) {
    // The pointer is copied under the lock and used after it is released, so opening the browser
    // does not block an install.
    std::lock_guard lock(installed_mu);
    opener = installed_opener;
  }
  if (!opener) return base::fail("open browser: no browser opener is installed");
  if (auto opened = opener->open_url(url); !opened)
    return base::failf("open browser: {}", opened.error().message);

  // An empty code means that the task threw, and failure then holds the reason; a time-out arrives
  // as an error inside code.
  struct Outcome {
    std::optional<base::Result<std::string>> code;
    std::string failure;
  };
  auto outcome = std::make_shared<Outcome>();
  rt::TaskHandle wait = rt::TaskPool::global().spawn(
      [outcome, listener = std::move(listener), timing = env.timing](std::stop_token) mutable {
        try {
          outcome->code = await_loopback_callback(std::move(listener), timing);
        } catch (const std::exception& e) {
          outcome->failure = e.what();
        } catch (...) {
          outcome->failure = "unknown failure";
        }
      });
  // Blocks the caller until the task is done; the outcome must not be read before that.
  wait.wait();
  if (!outcome->code) return base::failf("sign-in task: {}", outcome->failure);
  std::string code = TRY(std::move(*outcome->code));

  // The window comes forward once a valid code is in hand, before the exchange, which may still
  // fail.
  if (env.reveal) {
    env.reveal(app);
  } else {
    reveal_main(app);
  }

  account::AppHandle handle = app;
  if (!handle.state) handle.state = sign_in_state();
  // identity_required keeps its default of false, so here a failed account read does not end the
  // sign-in. No after_exchange is needed, as the verifier was never stored.
  SignInAttempt attempt{std::move(base), std::move(code), std::move(pair.verifier), std::move(redirect)};
  return establish_session(handle, attempt, env.route);
}

}  // namespace signin
