// A scripted HTTP/1.1 server on 127.0.0.1 with a port of its own, for tests. It records every
// request (or, with a limit, the most recent ones), answers one that does not fit its route's
// description (expect) with 400, and the others from a queue of canned answers, then from a
// handler, then with 404.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "fakes/fake_check.h"

namespace fakes {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
  std::string method;
  std::string target;  // path and query exactly as the request line gave them
  std::string path;
  Fields headers;
  std::string body;
  int remote_port = 0;  // tells the client's connections apart
  Clock::time_point at;

  // The first value of `name`, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

// A chunked body that the test drives step by step.
class ChunkStream {
 public:
  void send(std::string bytes);
  void finish();  // ends the body cleanly
  void cut();     // drops the connection in the middle of the body

  // The head has gone out and the server waits for the next step.
  bool wait_started(std::chrono::milliseconds timeout);
  // The client closed the connection (seen while the stream was waiting or writing).
  bool wait_closed(std::chrono::milliseconds timeout);
  std::optional<Clock::time_point> closed_at() const;

 private:
  friend class FakeServer;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool finished_ = false;
  bool cut_ = false;
  bool started_ = false;
  std::optional<Clock::time_point> closed_at_;
};

struct Answer {
  enum class Kind { Reply, Hang, Reset, Stream };
  Kind kind = Kind::Reply;
  int status = 200;
  Fields headers;
  std::string body;
  std::string content_type = "text/plain";
  std::chrono::milliseconds delay{0};  // before the answer goes out
  std::shared_ptr<ChunkStream> stream;

  static Answer reply(int status, std::string body = {}, Fields headers = {});
  static Answer json(int status, const nlohmann::json& body, Fields headers = {});
  // Never answers; the handler returns only when the server stops or release_hangs() is called.
  static Answer hang();
  // Drops the connection before any byte of a response.
  static Answer reset();
  static Answer chunked(std::shared_ptr<ChunkStream> stream, int status = 200, Fields headers = {});
};

class FakeServer {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  std::string url(std::string_view path_and_query) const;

  // The accepted socket of the client's connection from `remote_port`, duplicated, for a handler
  // that speaks another protocol on it (an upgrade): the server reads nothing more from it while
  // that handler runs. Invalid when there is none.
  base::UniqueFd take_connection(int remote_port) const;

  // What `method` to a path of `pattern` must send (fake_check.h). A request that does not fit
  // is recorded, reported (report_mismatch) and answered 400 {"detail": the fault}, ahead of
  // any scripted answer or handler.
  void expect(std::string method, std::string pattern, RequestCheck check);
  // The faults of the requests that did not fit, oldest first.
  std::vector<std::string> mismatches() const;

  void push(Answer answer);
  void set_handler(Handler handler);
  void release_hangs();

  // Keeps only the `limit` most recent requests from now on; 0 keeps every one (the default).
  // A long-running server sets one so that its record does not grow without end.
  void set_request_limit(std::size_t limit);

  std::vector<Recorded> requests() const;  // the kept ones, oldest first
  // Every request received, kept or not.
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace fakes
