/*
 * Sends HTTP requests through libcurl and hands the response body out in chunks. Client::execute
 * wraps the request in a Transfer, which borrows a Slot from the client's pool, and drives it
 * until the response head is complete, following redirects itself hop by hop. The Response then
 * keeps the Transfer, and its reads drive the same handles further. There is no worker thread
 * here: data moves while a caller is inside execute, a read or the Transfer's destructor.
 * Completion and abort both return the slot; a stop request from another thread sets a flag and
 * wakes the poll.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace http {

namespace {

constexpr std::size_t REDIRECT_BODY_LIMIT = 64 * 1024;  // more than this and the connection goes
// Once more slots than this are idle, release closes the one that has been idle longest.
constexpr std::size_t IDLE_SLOTS = 16;
constexpr long RECEIVE_BUFFER = 64 * 1024;
// Upper bound of one wait in drive, after which it looks at its conditions again.
constexpr int POLL_SLICE_MS = 1000;

// Headers a redirect to another origin must not carry on.
constexpr std::array<std::string_view, 4> CREDENTIAL_HEADERS = {"authorization", "cookie",
                                                                "proxy-authorization", "www-authenticate"};
// Describe a body, so follow removes them when a redirect turns the request into a GET without
// one.
constexpr std::array<std::string_view, 4> BODY_HEADERS = {"content-type", "content-length",
                                                          "content-encoding", "transfer-encoding"};

// Client::build calls this before it uses libcurl; call_once makes several threads building
// clients at the same time share one initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error cancelled() { return Error(ErrorKind::Cancelled, "request cancelled"); }

// Runs when a request is built from a URL and again in execute, which also takes a Request made by
// other means.
Result<void> check_scheme(const base::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") {
    return fail(ErrorKind::Builder, "builder error: URL scheme is not allowed");
  }
  if (url.hostname().empty()) return fail(ErrorKind::Builder, "builder error: URL has no host");
  return {};
}

// A fragment never goes on the wire.
std::string wire_text(const base::Url& url) {
  std::string text = url.href();
  // The first "#" is the start of the fragment, because a serialised URL has that character
  // percent-encoded in the parts before it.
  if (url.fragment()) text.resize(text.find('#'));
  return text;
}

// Loopback never goes through a proxy; the user's own exceptions stay in force.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  // The lower-case variable wins, and an empty one counts as unset.
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  // libcurl takes "*" as "no proxy for any host" only when it is the whole list, so nothing may be
  // appended to it.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

// These methods go out with a body even when none was given, so that an empty one is announced
// with length 0.
bool has_body_semantics(Method m) { return m == Method::Post || m == Method::Put || m == Method::Patch; }

// A request blocks until its answer's head arrives, which would freeze every window; a debug
// build stops at the first one so that its caller is found. The query and any credentials stay
// out of the message.
void refuse_main_thread([[maybe_unused]] const Request& request) {
#ifndef NDEBUG
  if (!rt::on_main_thread()) return;
  std::fprintf(stderr, "http: %s %s%s sent from the main thread; requests belong on a task thread\n",
               std::string(method_name(request.method)).c_str(), request.url.origin().value_or("").c_str(),
               request.url.pathname().c_str());
  std::abort();
#endif
}

}  // namespace

namespace detail {

// One multi handle with its own connection cache and one easy handle, used by one transfer at a
// time. libcurl's shared connection cache is not safe across threads, so connections are pooled per
// slot and a transfer picks the idle slot that last spoke to its origin.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // True between curl_multi_add_handle and detach. It makes detach harmless when repeated, as in
  // hand_back followed by release.
  bool attached = false;
  // Origin of the last completed transfer, which acquire compares; an aborted one leaves it as it
  // was.
  std::string origin;

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    // libcurl wants this order: take the easy handle out of the multi handle, clean up the easy
    // one, then the multi one, which closes the cached connections.
    detach();
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  // Before the transfer has completed this closes its connection instead of pooling it.
  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }
};

// What the copies of a Client share. Each Transfer holds a shared_ptr to it, so it outlives the
// responses still being read.
struct ClientImpl {
  ClientConfig config;
  std::string no_proxy;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Slot>> idle;

  ~ClientImpl() {
    // The slots go first because their easy handles still use the share, and libcurl refuses to
    // clean up a share in use.
    idle.clear();
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // One mutex per kind of shared data, so DNS lookups and TLS sessions do not wait for each
    // other. The access argument is ignored: readers lock exclusively too.
    static_cast<ClientImpl*>(self)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ClientImpl*>(self)->share_locks[data].unlock();
  }

  // Takes a slot out of the pool, so the caller owns it alone until release. A new one is made
  // outside the lock when none is idle; nullptr means libcurl could not create a handle.
  std::unique_ptr<Slot> acquire(const std::string& origin) {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        auto it =
            std::find_if(idle.rbegin(), idle.rend(), [&](const auto& s) { return s->origin == origin; });
        // base() points one past the element a reverse iterator stands for, hence std::prev.
        // Without a match the newest idle slot is reused for the new origin.
        auto pick = it != idle.rend() ? std::prev(it.base()) : std::prev(idle.end());
        auto slot = std::move(*pick);
        idle.erase(pick);
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi = curl_multi_init();
    slot->easy = curl_easy_init();
    if (slot->multi == nullptr || slot->easy == nullptr) return nullptr;
    configure(slot->easy);
    return slot;
  }

  // The options every transfer of this client shares.
  void configure(CURL* e) const;

  void release(std::unique_ptr<Slot> slot) {
    slot->detach();
    // Declared before the lock guard and therefore destroyed after it: closing connections can
    // take time and must not hold up other threads. With 16 slots idle, a 17th pushes out the
    // front one.
    std::unique_ptr<Slot> surplus;  // closed outside the lock
    std::lock_guard lock(pool_mutex);
    idle.push_back(std::move(slot));
    if (idle.size() > IDLE_SLOTS) {
      surplus = std::move(idle.front());
      idle.erase(idle.begin());
    }
  }
};

// One exchange, redirects included. libcurl keeps raw pointers to this object, its error buffer
// and its header list, so it must not move while attached; copying is deleted and execute holds it
// in a unique_ptr.
struct Transfer {
  // Why drive returned. Ready is tested before Finished, so a transfer that completes while
  // delivering what was waited for counts as Ready.
  enum class Drive { Ready, Finished, Stopped, DeadlinePassed };

  std::shared_ptr<ClientImpl> client;
  Request request;   // the hop under way
  std::string wire;  // its URL as libcurl gets it
  std::string origin;
  // Set once for the whole exchange, so the request's timeout covers all hops together.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::unique_ptr<Slot> slot;
  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  bool head_done = false;
  std::uint16_t status = 0;
  std::string reason;
  std::vector<Headers::Field> fields;  // of the head being read
  Headers headers;

  std::string buffer;
  // Set when body_bytes has refused data; the next drive call resumes the transfer.
  bool paused = false;
  bool discarding = false;
  std::size_t discarded = 0;
  // libcurl has reported the end of the transfer, good or bad; result tells which.
  bool finished = false;
  bool ended = false;  // cancelled, failed or handed back: nothing more comes
  CURLcode result = CURLE_OK;
  int os_errno = 0;  // of the socket call that ended the transfer, where one did
  // Failure of the request's own body stream. It takes precedence in the error texts, since
  // libcurl would report just an aborted callback.
  std::optional<Error> source_error;
  std::atomic<bool> stop_requested{false};

  Transfer(std::shared_ptr<ClientImpl> c, Request r) : client(std::move(c)), request(std::move(r)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    if (slot && slot->attached && !finished) {
      // Pick up what has already arrived, so a small unread body still leaves a reusable connection.
      int running = 0;
      // A single step that does not wait. If the body is still incomplete afterwards, the transfer
      // is aborted and its connection closed.
      curl_multi_perform(slot->multi, &running);
      collect();
    }
    if (finished) {
      hand_back();
    } else {
      abort();
    }
    // Freed after the handle has been detached above, because libcurl reads the list without
    // copying it.
    curl_slist_free_all(header_list);
  }

  // --- libcurl callbacks -------------------------------------------------------------------------

  // No exception may cross libcurl's C frames: a failure in a callback ends the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
    } catch (...) {
      // A count other than the one libcurl passed in makes it fail the transfer.
      return 0;
    }
  }

  size_t header_line(std::string_view line) {
    // Taken before the line is trimmed: libcurl expects the full length back and treats less as an
    // error.
    size_t len = line.size();
    if (head_done) return len;  // trailers
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // Each status line starts a new head, so what an earlier informational one left is dropped.
      fields.clear();
      reason.clear();
      auto sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      unsigned code = 0;
      size_t i = 0;
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
        code = code * 10 + (rest[i] - '0');
      status = static_cast<std::uint16_t>(code);
      // For "HTTP/1.1 404 Not Found" the digits end at i = 3 and the reason starts at 4. With no
      // text after the code, i equals the size and the reason stays empty.
      if (i < rest.size()) reason = std::string(rest.substr(std::min(rest.size(), i + 1)));
    } else if (line.empty()) {
      // An informational head is followed by the real one.
      if (status >= 200 || status == 101 || status < 100) {
        head_done = true;
        for (auto& [name, value] : fields) headers.add(std::move(name), std::move(value));
        fields.clear();
      } else {
        fields.clear();
      }
    } else if (line.front() == ' ' || line.front() == '\t') {
      // obs-fold: a continuation of the previous field
      auto start = line.find_first_not_of(" \t");
      // The continuation is joined with one space: "a" followed by an indented "b" gives "a b".
      // Without a previous field it is ignored.
      if (!fields.empty() && start != std::string_view::npos) {
        fields.back().second += ' ';
        fields.back().second += line.substr(start);
      }
    } else {
      auto colon = line.find(':');
      // A line without a colon is skipped rather than failing the response. Blanks around the
      // value are cut, and a value of blanks alone becomes empty.
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t");
        value = b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1);
        fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<Transfer*>(self)->body_bytes(data, size * count);
    } catch (...) {
      return 0;
    }
  }

  size_t body_bytes(const char* data, size_t len) {
    if (discarding) {
      discarded += len;
      // Returning 0 makes libcurl fail the transfer, which closes the connection: reading a long
      // redirect body would cost more than connecting again.
      return discarded > REDIRECT_BODY_LIMIT ? 0 : len;
    }
    // The limit is tested before the append, so the buffer can exceed it by one piece: with a
    // limit of 100 and 90 held, 50 more are taken and the next piece waits. An empty buffer does
    // not pause, so a limit of 0 still makes progress.
    if (!buffer.empty() && buffer.size() >= client->config.body_buffer) {
      paused = true;
      // libcurl keeps the refused piece and delivers it again after the transfer is resumed, so
      // nothing is lost.
      return CURL_WRITEFUNC_PAUSE;
    }
    buffer.append(data, len);
    return len;
  }

  static size_t on_read(char* data, size_t size, size_t count, void* self) noexcept {
    auto& t = *static_cast<Transfer*>(self);
    try {
      auto n = t.request.stream(std::span<char>(data, size * count));
      if (!n) {
        t.source_error = n.error();
        return CURL_READFUNC_ABORT;
      }
      // A return of 0 tells libcurl that the body is complete. The minimum guards against a stream
      // that claims more than the space it was given.
      return std::min(*n, size * count);
    } catch (const std::exception& e) {
      t.source_error = Error(ErrorKind::Transport, std::string("request body: ") + e.what());
    } catch (...) {
      t.source_error = Error(ErrorKind::Transport, "request body: unknown failure");
    }
    return CURL_READFUNC_ABORT;
  }

  // --- transfer control -------------------------------------------------------------------------

  Result<void> start_hop() {
    wire = wire_text(request.url);
    origin = request.url.origin().value_or("");
    // Later hops keep the slot they have, so a redirect within one origin can use the connection
    // just read to its end.
    if (!slot) {
      slot = client->acquire(origin);
      if (!slot) return fail(ErrorKind::Transport, "error sending request: out of memory");
    }
    CURL* e = slot->easy;
    head_done = false;
    status = 0;
    reason.clear();
    fields.clear();
    headers.clear();
    buffer.clear();
    paused = discarding = finished = false;
    discarded = 0;
    result = CURLE_OK;
    os_errno = 0;
    errbuf[0] = '\0';

    long timeout_ms = 0;  // none
    if (request.timeout) {
      auto left = *request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started);
      // libcurl takes 0 as no timeout, so a spent budget has to fail here. With 30 s allowed and
      // 12 s used by earlier hops, this hop gets 18000 ms.
      if (left.count() <= 0) return fail(ErrorKind::Timeout, "operation timed out");
      timeout_ms = static_cast<long>(left.count());
    }

    // What the slot does not fix once for all its transfers; every option a transfer may set is set
    // here, so nothing carries over from the one before.
    curl_easy_setopt(e, CURLOPT_URL, wire.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_READDATA, this);

    Method m = request.method;
    // A DELETE with "Content-Length: 0" goes the body way with an empty body, because the field
    // itself is dropped below and libcurl writes the length only for a body.
    bool sends_body = request.has_body() || has_body_semantics(m) ||
                      (m == Method::Delete && request.headers.get("content-length") == "0");
    const char* custom = nullptr;
    if (m == Method::Head) {
      // Cleared before the method is chosen: setting CURLOPT_POSTFIELDS implies a POST, and the
      // option after it has to win.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!sends_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      // A method without an option of its own borrows the GET or POST behaviour and puts its name
      // in the request line.
      if (m != Method::Get) custom = method_name(m).data();
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (request.stream) {
        // With no fields set, libcurl asks on_read for the body. A size of -1 says that the length
        // is unknown.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(
            e, CURLOPT_POSTFIELDSIZE_LARGE,
            request.stream_length ? static_cast<curl_off_t>(*request.stream_length) : curl_off_t{-1});
      } else {
        static const char EMPTY[] = "";
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         request.bytes ? static_cast<curl_off_t>(request.bytes->size()) : curl_off_t{0});
        // Must not be null: libcurl would then call on_read, and there is no stream here. It does
        // not copy the bytes either, so they have to stay in request until the transfer is
        // detached.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.bytes ? request.bytes->data() : EMPTY);
      }
      if (m != Method::Post) custom = method_name(m).data();
    }
    // Set on each hop, null included, which removes the name a previous transfer in this slot may
    // have left.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom);

    // The header list: the request's own fields, then the client's defaults for names it lacks.
    curl_slist_free_all(header_list);
    header_list = nullptr;
    auto append = [&](std::string_view name, std::string_view value) {
      std::string line(name);
      if (value.empty()) {
        // A name followed by ":" and nothing else would instead tell libcurl to leave the field
        // out.
        line += ";";  // libcurl's form for a field with an empty value
      } else {
        line += ": ";
        line += value;
      }
      header_list = curl_slist_append(header_list, line.c_str());
    };
    for (const auto& [name, value] : request.headers) {
      if (iequals(name, "content-length")) continue;  // libcurl writes the true length itself
      append(name, value);
    }
    for (const auto& [name, value] : client->config.default_headers) {
      // The request's own field replaces a default of the same name instead of being sent beside
      // it.
      if (!request.headers.contains(name)) append(name, value);
    }
    // Suppresses "Expect: 100-continue", which libcurl may add for larger bodies and then wait for
    // an answer before sending them.
    header_list = curl_slist_append(header_list, "Expect:");
    if (sends_body && !request.headers.contains("content-type")) {
      header_list = curl_slist_append(header_list, "Content-Type:");  // not libcurl's form default
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);

    if (curl_multi_add_handle(slot->multi, e) != CURLM_OK) {
      return fail(ErrorKind::Transport, "error sending request: cannot start the transfer");
    }
    // Set only after success, so detach does not try to remove a handle that was not added.
    slot->attached = true;
    return {};
  }

  // Must follow each curl_multi_perform: libcurl reports the end of a transfer only through this
  // message queue. The system error number is fetched for failures alone.
  void collect() {
    CURLMsg* msg = nullptr;
    int left = 0;
    while ((msg = curl_multi_info_read(slot->multi, &left)) != nullptr) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot->easy) {
        finished = true;
        result = msg->data.result;
        long err = 0;
        if (result != CURLE_OK && curl_easy_getinfo(slot->easy, CURLINFO_OS_ERRNO, &err) == CURLE_OK) {
          os_errno = static_cast<int>(err);
        }
      }
    }
  }

  // Runs the transfer until ready() holds, it ends, a stop is requested or the deadline passes.
  // The caller's thread does the work and sleeps in curl_multi_poll between steps. After
  // DeadlinePassed the transfer is intact and can be driven again.
  template <class Ready>
  Drive drive(Ready ready, const std::stop_token& stop, rt::Deadline until) {
    CURLM* multi = slot->multi;
    // May run on another thread, so it touches just the atomic flag and curl_multi_wakeup, the
    // multi call libcurl allows from other threads. The flag comes first, so that the woken loop
    // sees it.
    std::stop_callback on_stop(stop, [this, multi] {
      stop_requested.store(true);
      curl_multi_wakeup(multi);
    });
    if (paused) {
      // Cleared before resuming, because curl_easy_pause may call on_body at once and that may set
      // it again.
      paused = false;
      curl_easy_pause(slot->easy, CURLPAUSE_CONT);
    }
    for (;;) {
      if (stop_requested.load()) return Drive::Stopped;
      if (ready()) return Drive::Ready;
      if (finished) return Drive::Finished;
      if (until.expired()) return Drive::DeadlinePassed;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc == CURLM_OK) {
        collect();
      } else {
        // A failure of the multi handle produces no completion message, so the end is recorded by
        // hand; otherwise the loop would go on.
        finished = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf.data(), errbuf.size(), "%s", curl_multi_strerror(mc));
      }
      // Goes back to the tests at the top instead of sleeping when there is already something to
      // report.
      if (stop_requested.load() || ready() || finished) continue;
      int wait_ms = POLL_SLICE_MS;
      if (!until.is_never()) {
        // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the deadline,
        // so it waits 1 ms.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until.remaining()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, POLL_SLICE_MS));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Picks the most specific text there is: the body stream's failure, then libcurl's message for
  // this transfer, then the general text of the result code.
  std::string detail() const {
    if (source_error) return source_error->message;
    if (errbuf[0] != '\0') return std::string(errbuf.data());
    return curl_easy_strerror(result);
  }

  Error failed(ErrorKind kind, std::string message) const {
    return Error(kind, std::move(message), static_cast<int>(result), os_errno);
  }

  // Why the exchange ended before a head arrived.
  Error send_error() const {
    if (source_error) return *source_error;
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        return failed(ErrorKind::Timeout, "operation timed out");
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        return failed(ErrorKind::Connect, "error sending request: " + detail());
      // libcurl was satisfied but no complete head came, so there is no code worth passing on.
      case CURLE_OK:
        return Error(ErrorKind::Transport, "error sending request: connection closed before a response");
      default:
        return failed(ErrorKind::Transport, "error sending request: " + detail());
    }
  }

  Error body_error() const {
    if (result == CURLE_OPERATION_TIMEDOUT) return failed(ErrorKind::Timeout, "operation timed out");
    return failed(ErrorKind::Body, "error reading response body: " + detail());
  }

  // The transfer completed: its connection goes back to the slot's pool, the slot to the client.
  void hand_back() {
    ended = true;
    if (!slot) return;
    slot->detach();
    // Recorded so that acquire can find this slot, and its open connection, for the next request
    // to the same origin.
    slot->origin = origin;
    // The move leaves slot empty, so a later hand_back or abort, such as the destructor's, returns
    // early.
    client->release(std::move(slot));
  }

  // Ends the transfer where it stands; its connection is closed, not pooled.
  void abort() {
    ended = true;
    if (!slot) return;
    slot->detach();
    client->release(std::move(slot));
  }

  // Reads and drops the rest of a redirect's body so that its connection can serve the next hop.
  Drive finish_discarding(const std::stop_token& stop) {
    discarding = true;
    buffer.clear();
    // Nothing is waited for but the end, so this gives Finished or Stopped. A body over the limit
    // also ends as Finished, with an error that execute passes over: the next hop then opens a new
    // connection.
    auto d = drive([] { return false; }, stop, rt::Deadline::never());
    discarding = false;
    return d;
  }
};

// Applied once when a slot is made. The callbacks are fixed here and the object they work on is
// set for each hop in start_hop.
void ClientImpl::configure(CURL* e) const {
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, see follow()
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from rewriting dot segments, so the path goes out as the URL has it.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // Without this libcurl may use signals for timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);  // it would print Authorization
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // A proxy's answer to CONNECT would otherwise reach header_line, and its 200 would be taken for
  // the head of the response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
  if (config.connect_timeout) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max<long>(1, static_cast<long>(config.connect_timeout->count())));
  }
  if (!config.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
}

}  // namespace detail

namespace {

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect leads to: none when the response is to be returned as it is.
Result<std::optional<Request>> follow(const Request& current, std::uint16_t status, const Headers& headers) {
  auto location = headers.get("location");
  if (!is_redirect(status) || !location) return std::nullopt;
  auto next_url = base::Url::parse(*location, current.url);
  // A Location that cannot be parsed is no error here; the caller gets the redirect response
  // itself.
  if (!next_url) return std::nullopt;
  if (next_url->scheme() != "http" && next_url->scheme() != "https") {
    return fail(ErrorKind::Redirect, "error following redirect: URL scheme is not allowed");
  }
  // 303 turns everything but HEAD into GET, 301 and 302 do so for POST alone. A PUT answered with
  // 302 is therefore repeated as PUT with its body, and 307 and 308 keep the method throughout.
  bool drop_body = (status == 303 && current.method != Method::Head) ||
                   ((status == 301 || status == 302) && current.method == Method::Post);
  if (!drop_body && current.stream) return std::nullopt;  // a streamed body cannot be sent again
  Request next;
  next.method = drop_body ? Method::Get : current.method;
  next.headers = current.headers;
  next.timeout = current.timeout;
  if (drop_body) {
    for (auto name : BODY_HEADERS) next.headers.remove(name);
  } else {
    next.bytes = current.bytes;
  }
  if (next_url->origin() != current.url.origin()) {
    for (auto name : CREDENTIAL_HEADERS) next.headers.remove(name);
  }
  next.url = std::move(*next_url);
  return next;
}

}  // namespace

// --- Client ------------------------------------------------------------------------------------------

Result<Client> Client::build(ClientConfig config) {
  // Has to come before curl_share_init, which needs libcurl initialised.
  global_init();
  auto impl = std::make_shared<detail::ClientImpl>();
  impl->config = std::move(config);
  impl->no_proxy = no_proxy_list();
  impl->share = curl_share_init();
  if (impl->share == nullptr) return fail(ErrorKind::Builder, "HTTP client: cannot create the shared cache");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &detail::ClientImpl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &detail::ClientImpl::unlock);
  // A raw pointer is enough: the object stays at its heap address when the shared_ptr moves, and
  // its destructor cleans up the share.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  // DNS results and TLS sessions are shared between slots; connections stay with each slot's multi
  // handle.
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  Client client;
  client.impl_ = std::move(impl);
  return client;
}

const ClientConfig& Client::config() const {
  // Stands in for a client that was not built, so the reference is valid in that case too.
  static const ClientConfig NONE;
  return impl_ ? impl_->config : NONE;
}

RequestBuilder Client::request(Method method, std::string_view url) const {
  auto parsed = base::Url::parse(url);
  if (!parsed)
    return RequestBuilder::failed(*this,
                                  Error(ErrorKind::Builder, "builder error: " + parsed.error().message));
  return request(method, *parsed);
}

RequestBuilder Client::request(Method method, const base::Url& url) const {
  if (auto ok = check_scheme(url); !ok) return RequestBuilder::failed(*this, ok.error());
  Request r;
  r.method = method;
  r.url = url;
  return RequestBuilder(*this, std::move(r));
}

RequestBuilder Client::get(std::string_view url) const { return request(Method::Get, url); }

// Returns once the head of the final response is there; the body may still be on its way. Each
// failure path aborts the transfer, which returns its slot to the pool.
Result<Response> Client::execute(Request request, std::stop_token stop) const {
  if (!impl_) return fail(ErrorKind::Transport, "error sending request: HTTP client unavailable");
  TRY(check_scheme(request.url));
  refuse_main_thread(request);
  if (stop.stop_requested()) return std::unexpected(cancelled());

  auto t = std::make_unique<detail::Transfer>(impl_, std::move(request));
  using Drive = detail::Transfer::Drive;
  std::size_t redirects = 0;
  for (std::size_t hop = 0;; ++hop) {
    if (auto started = t->start_hop(); !started) return std::unexpected(started.error());
    auto d = t->drive([&] { return t->head_done; }, stop, rt::Deadline::never());
    if (d == Drive::Stopped) {
      t->abort();
      return std::unexpected(cancelled());
    }
    // The transfer ended without a complete head. A head that arrived together with the end
    // passes, even if the body failed; the read calls report that.
    if (!t->head_done) {
      auto error = t->send_error();
      t->abort();
      return std::unexpected(error);
    }
    auto next = follow(t->request, t->status, t->headers);
    if (!next) {
      t->abort();
      return std::unexpected(next.error());
    }
    if (!*next) break;
    // hop counts requests from 0, so exactly MAX_REDIRECTS redirects are followed: with a maximum
    // of 2, hops 0 and 1 may redirect and a redirect from hop 2 fails.
    if (hop == MAX_REDIRECTS) {
      t->abort();
      return fail(ErrorKind::Redirect, "error following redirect: too many redirects");
    }
    if (t->finish_discarding(stop) == Drive::Stopped) {
      t->abort();
      return std::unexpected(cancelled());
    }
    // The handle must leave the multi handle before start_hop adds it again. The slot itself stays
    // with the transfer.
    t->slot->detach();
    ++redirects;
    t->request = std::move(**next);
  }

  Response response;
  response.status_ = t->status;
  response.reason_ = std::move(t->reason);
  response.headers_ = std::move(t->headers);
  // The URL of the last hop, which differs from the requested one after a redirect.
  response.url_ = t->request.url.href();
  response.redirects_ = redirects;
  // A complete and empty body needs no transfer any more. The engaged canned_body_ lets the first
  // read report the end.
  if (t->finished && t->buffer.empty()) {
    if (t->result == CURLE_OK) {
      t->hand_back();
      response.canned_body_ = std::string();
      return response;
    }
  }
  // Gives the slot back early, while the Transfer stays with the response to hold the buffered
  // bytes and a possible error.
  if (t->finished) t->hand_back();
  response.transfer_ = std::move(t);
  return response;
}

// --- Response ------------------------------------------------------------------------------------------

Response::Response() = default;
// Defaulted here and not at the declaration, because destroying the owned Transfer needs its full
// type, which is defined above.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// Builds a response without a network exchange; reads are served from the given text.
Response Response::canned(std::uint16_t status, Headers headers, std::string url, std::string body) {
  Response r;
  r.status_ = status;
  r.headers_ = std::move(headers);
  r.url_ = std::move(url);
  r.canned_body_ = std::move(body);
  return r;
}

Result<std::optional<std::string>> Response::read_chunk(std::stop_token stop, rt::Deadline until) {
  std::string chunk;
  // Turns "false" into an empty optional, so the end of the body and a failure remain distinct for
  // the caller.
  if (!TRY(read_chunk_into(chunk, std::move(stop), until))) return std::nullopt;
  return std::optional<std::string>(std::move(chunk));
}

Result<bool> Response::read_chunk_into(std::string& chunk, std::stop_token stop, rt::Deadline until) {
  chunk.clear();
  if (canned_body_) {
    // The whole body comes as one chunk. The swap leaves an empty text behind, so the next call
    // answers false.
    chunk.swap(*canned_body_);
    canned_body_->clear();
    return !chunk.empty();
  }
  if (!transfer_) return false;
  auto& t = *transfer_;
  auto take = [&] {
    chunk.swap(t.buffer);  // the caller's old storage becomes the next buffer
    return true;
  };
  // Buffered bytes go out before the stop token or an error is looked at, so what has arrived is
  // not lost.
  if (!t.buffer.empty()) return take();
  using Drive = detail::Transfer::Drive;
  if (!t.finished) {
    if (t.ended || stop.stop_requested()) {
      t.abort();
      transfer_.reset();
      return std::unexpected(cancelled());
    }
    auto d = t.drive([&] { return !t.buffer.empty(); }, stop, until);
    if (d == Drive::Stopped) {
      t.abort();
      transfer_.reset();
      return std::unexpected(cancelled());
    }
    if (t.finished) t.hand_back();
    // transfer_ is kept, unlike after a stop or the end, so the caller may simply read again with
    // a later deadline.
    if (d == Drive::DeadlinePassed) return fail(ErrorKind::Deadline, "no data before the deadline");
    // Data that came with the end is returned now; the next call reports whether the end was
    // clean.
    if (!t.buffer.empty()) return take();
  }
  // The body has ended, cleanly or not.
  bool clean = t.result == CURLE_OK;
  // Built before the reset, because the text comes from the transfer's own buffer and result code.
  auto error = t.body_error();
  transfer_.reset();
  if (clean) return false;
  return std::unexpected(error);
}

Result<std::string> Response::read_all(std::stop_token stop, std::size_t limit) {
  std::string out, chunk;
  while (TRY(read_chunk_into(chunk, stop))) {
    // Written as a subtraction so that it cannot overflow; out never exceeds limit, so it does not
    // go below zero either. With a limit of 10 and 8 bytes held, a chunk of 3 fails.
    if (chunk.size() > limit - out.size()) {
      // Destroys the transfer, which gives up the rest of the body; a later read then answers
      // false.
      transfer_.reset();
      return fail(ErrorKind::Body, "error reading response body: body too large");
    }
    if (out.empty()) {
      // The first chunk is taken over without a copy, which covers a body that arrives in one
      // piece.
      out.swap(chunk);
    } else {
      out += chunk;
    }
  }
  return out;
}

}  // namespace http
