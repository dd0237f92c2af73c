/*
 * Runs an httplib server on a loopback port and passes its requests through Impl::handle, which
 * copies each into a Recorded, checks it, stores it, picks an Answer and acts that out on the
 * connection. One mutex and condition variable cover the record, the script and the handler, and
 * also wake delayed and hanging answers. Each ChunkStream has its own lock, shared by the test
 * that feeds it and the worker that writes it. Resets, upgrades and shutdown work below httplib,
 * on sockets found through the process's descriptor table.
 */
#include "fakes/fake_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "fakes/fake_server_ports.h"

namespace fakes {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may be, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Calls `fn` with each accepted socket of `local_port`: the one of `remote_port`, or all of them.
template <typename Fn>
void for_each_connection(int local_port, std::optional<int> remote_port, Fn fn) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // atoi gives 0 for "." and "..", so this skips them together with the standard streams.
    if (fd <= 2) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET)
      continue;
    // The listening socket has the same local port but no peer, so it drops out here.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
    // Client and server may share this process. The server's end has the port as its local one,
    // the client's end as its peer's, so only the server's end matches.
    if (ntohs(local.sin_port) != local_port || (remote_port && ntohs(peer.sin_port) != *remote_port))
      continue;
    fn(fd);
  }
  closedir(dir);
}

// Shuts the accepted sockets of `local_port` down: the one of `remote_port`, or all of them. An
// abortive drop makes the close that follows send a reset.
void drop_connections(int local_port, std::optional<int> remote_port, bool abortive) {
  for_each_connection(local_port, remote_port, [abortive](int fd) {
    if (abortive) {
      linger now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    // The descriptor still belongs to httplib, so it is shut down but not closed: closing it here
    // could let its number be reused while a worker still holds it.
    shutdown(fd, SHUT_RDWR);
  });
}

}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t Recorded::count(std::string_view name) const {
  std::size_t c = 0;
  for (const auto& [n, v] : headers) c += iequal(n, name) ? 1 : 0;
  return c;
}

void ChunkStream::send(std::string bytes) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(bytes));
  cv_.notify_all();
}

void ChunkStream::finish() {
  std::lock_guard lock(mutex_);
  // The provider looks at this flag only when the queue is empty, so chunks sent earlier still go
  // out first. The same holds for cut().
  finished_ = true;
  cv_.notify_all();
}

void ChunkStream::cut() {
  std::lock_guard lock(mutex_);
  cut_ = true;
  cv_.notify_all();
}

bool ChunkStream::wait_started(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return started_; });
}

bool ChunkStream::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Only a failed write or a failed writability probe sets closed_at_. After finish(), cut() or a
  // server stop it can stay empty, and this then runs to its time-out.
  return cv_.wait_for(lock, timeout, [&] { return closed_at_.has_value(); });
}

std::optional<Clock::time_point> ChunkStream::closed_at() const {
  std::lock_guard lock(mutex_);
  return closed_at_;
}

Answer Answer::reply(int status, std::string body, Fields headers) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

Answer Answer::json(int status, const nlohmann::json& body, Fields headers) {
  Answer a = reply(status, body.dump(), std::move(headers));
  a.content_type = "application/json";
  return a;
}

Answer Answer::hang() {
  Answer a;
  a.kind = Kind::Hang;
  return a;
}

Answer Answer::reset() {
  Answer a;
  a.kind = Kind::Reset;
  return a;
}

Answer Answer::chunked(std::shared_ptr<ChunkStream> stream, int status, Fields headers) {
  Answer a;
  a.kind = Kind::Stream;
  a.status = status;
  a.headers = std::move(headers);
  a.stream = std::move(stream);
  a.content_type = "text/event-stream";
  return a;
}

struct FakeServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::deque<Recorded> requests;
  std::size_t request_limit = 0;
  // Goes on counting when old requests are dropped: with a limit of 2 and five requests, two are
  // kept and this is 5.
  std::size_t received = 0;
  std::deque<Answer> script;
  Handler handler;
  RequestChecks checks;
  std::vector<std::string> mismatches;
  // Atomic because the chunk provider reads it while holding the stream's lock, not this mutex.
  std::atomic<bool> stopping{false};
  // A counter instead of a flag, so that a release frees the hangs waiting at that moment and
  // later ones wait for the next release.
  std::uint64_t hang_generation = 0;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these four itself to describe the connection; the client did not send them.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        continue;
      r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    r.at = Clock::now();

    Answer answer;
    Handler h;
    const auto fault = checks.fault(r.method, r.target, r.body);
    if (fault) report_mismatch(*fault);
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      ++received;
      if (request_limit > 0 && requests.size() > request_limit) requests.pop_front();
      // The request is on record before its answer is carried out, so a test woken here may find
      // the client still waiting.
      cv.notify_all();
      // A request that does not fit leaves the script alone, so the canned answer stays for the
      // next one that does.
      if (fault) {
        mismatches.push_back(*fault);
        answer = Answer::json(400, {{"detail", *fault}});
      } else if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      } else if (handler) {
        h = handler;
      } else {
        answer = Answer::reply(404, "no answer scripted");
      }
    }
    // The handler was copied under the lock and runs outside it, so it may block or call back into
    // this server, for instance requests() or push(), without deadlocking on the mutex.
    if (h) answer = h(r);

    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // Only a stop ends the delay early; other notifications on this condition variable fail the
      // predicate and the wait goes on.
      cv.wait_for(lock, answer.delay, [&] { return stopping.load(); });
    }
    switch (answer.kind) {
      case Answer::Kind::Hang: {
        std::unique_lock lock(mutex);
        // Read under the lock, so a release before this point does not count and one after it
        // changes the number and ends the wait.
        auto generation = hang_generation;
        cv.wait(lock, [&] { return stopping.load() || hang_generation != generation; });
        res.status = 599;
        return;
      }
      case Answer::Kind::Reset:
        // The connection is shut before returning, so the response httplib then tries to write
        // does not reach the client.
        drop_connections(port, req.remote_port, true);
        res.status = 599;
        return;
      case Answer::Kind::Reply:
      case Answer::Kind::Stream:
        break;
    }
    res.status = answer.status;
    std::string content_type = answer.content_type;
    for (const auto& [name, value] : answer.headers) {
      // A content type among the headers replaces the answer's own, because httplib is given the
      // type separately and would otherwise send two.
      if (iequal(name, "content-type")) {
        content_type = value;
      } else {
        res.headers.emplace(name, value);
      }
    }
    if (answer.kind == Answer::Kind::Reply) {
      res.set_content(answer.body, content_type.c_str());
      return;
    }
    auto stream = answer.stream;
    // httplib calls the provider after handle has returned, so the stream is captured by value to
    // keep it alive.
    res.set_chunked_content_provider(content_type, [this, stream](size_t, httplib::DataSink& sink) {
      std::unique_lock lock(stream->mutex_);
      stream->started_ = true;
      stream->cv_.notify_all();
      // Call with the stream's lock held, since it writes closed_at_. The false it returns makes
      // httplib give the body up.
      auto gone = [&] {
        stream->closed_at_ = Clock::now();
        stream->cv_.notify_all();
        return false;
      };
      for (;;) {
        // Neither a client that leaves nor a server stop notifies this condition variable, so the
        // wait is cut to 5 ms and the loop then looks at both.
        stream->cv_.wait_for(lock, std::chrono::milliseconds(5), [&] {
          return !stream->chunks_.empty() || stream->finished_ || stream->cut_ || stopping.load();
        });
        while (!stream->chunks_.empty()) {
          std::string chunk = std::move(stream->chunks_.front());
          stream->chunks_.pop_front();
          // The chunk is already moved out of the queue, so the test can go on sending while a
          // slow client holds up this write.
          lock.unlock();
          bool ok = sink.write(chunk.data(), chunk.size());
          lock.lock();
          if (!ok) return gone();
        }
        // The lock has been held since the queue was found empty, so no chunk can slip in between
        // that and the end of the body.
        if (stream->finished_) {
          lock.unlock();
          sink.done();
          return true;
        }
        if (stream->cut_ || stopping.load()) return false;
        lock.unlock();
        bool alive = sink.is_writable();
        lock.lock();
        if (!alive) return gone();
      }
    });
  }
};

FakeServer::FakeServer() : impl_(std::make_shared<Impl>()) {
  auto& s = impl_->server;
  // A worker serves one connection until it closes or idles past the keep-alive time-out, and the
  // client keeps up to 16 idle connections per origin: with the library's default of 8 workers,
  // requests waited seconds behind idle connections once many were in flight.
  s.new_task_queue = [] { return new httplib::ThreadPool(48); };
  s.set_keep_alive_max_count(1000000);
  s.set_tcp_nodelay(true);
  s.set_read_timeout(std::chrono::seconds(5));
  // A client under a sanitizer on a loaded machine can leave a large body unread for seconds; a
  // write given up then reads as a broken connection.
  s.set_write_timeout(std::chrono::seconds(30));
  // A raw pointer, because a shared one stored in the server that Impl owns would form a cycle and
  // Impl would never be freed.
  auto h = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Patch(".*", h);
  s.Delete(".*", h);
  s.Options(".*", h);
  // Bound here and not on the thread, so the port is known on return and a failure can be thrown
  // to the caller.
  impl_->port = bind_loopback_port(s);
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // Waits until the server reports that it runs, but for no more than 2000 sleeps of 1 ms.
  for (int i = 0; i < 2000 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    // Setting the flag under the lock keeps a waiter from missing the notification between testing
    // its predicate and going to sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->cv.notify_all();
  }
  impl_->server.stop();
  // Connections a client keeps alive would hold the workers until their keep-alive time-out.
  drop_connections(impl_->port, std::nullopt, false);
  // The listening thread ends only after its workers have, so the hangs are woken and the
  // connections shut before this join.
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::base_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::string FakeServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

base::UniqueFd FakeServer::take_connection(int remote_port) const {
  base::UniqueFd taken;
  for_each_connection(impl_->port, remote_port, [&](int fd) {
    // Only the first match is duplicated, as the scan still running may come across the copy
    // itself. The copy keeps the connection open after httplib closes its own descriptor.
    if (!taken) taken = base::UniqueFd(::dup(fd));
  });
  return taken;
}

void FakeServer::expect(std::string method, std::string pattern, RequestCheck check) {
  impl_->checks.expect(std::move(method), std::move(pattern), std::move(check));
}

std::vector<std::string> FakeServer::mismatches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mismatches;
}

void FakeServer::push(Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(answer));
}

void FakeServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void FakeServer::release_hangs() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->hang_generation;
  impl_->cv.notify_all();
}

void FakeServer::set_request_limit(std::size_t limit) {
  std::lock_guard lock(impl_->mutex);
  impl_->request_limit = limit;
  while (limit > 0 && impl_->requests.size() > limit) impl_->requests.pop_front();
}

std::vector<Recorded> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->requests.begin(), impl_->requests.end()};
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

bool FakeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->received >= count; });
}

}  // namespace fakes
