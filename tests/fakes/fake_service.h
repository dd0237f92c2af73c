// A loopback service with a route table, the base of the fake coordinator and the fake cell:
// handlers by method and path prefix, scripted answers that go ahead of them (failures, hangs,
// resets), and a record of every request.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.h"

namespace fakes {

using Json = nlohmann::json;

// The token of an "Authorization: Bearer {token}" header; empty without one.
std::string bearer_of(const Recorded& request);
// The body as JSON; discarded (is_discarded()) when it is none.
Json body_json(const Recorded& request);

class FakeService {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  FakeServer& server() { return *server_; }
  int port() const { return port_; }
  std::string base_url() const { return base_url_; }
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }

  // `method` empty takes every method. A prefix takes its own path and the paths below it ("/a"
  // takes "/a" and "/a/b", not "/ab"); the longest matching prefix wins, and a route of the same
  // method and prefix replaces the earlier one. Unrouted requests get 404.
  void route(std::string method, std::string prefix, Handler handler);
  // The handler routed for exactly `method` and `prefix`, empty for none: a route put over another
  // takes it first, to hand on what it does not answer itself.
  Handler routed(std::string_view method, std::string_view prefix) const;
  // The next `count` requests that match get `answer` in place of their handler. Scripts go out in
  // the order they were given; each request takes the oldest one that matches it.
  // A reset on a kept-alive connection is retried once by the client on a new one, so a reset
  // meant to fail one call is scripted twice and the rest cleared afterwards. `exact` takes only
  // the path itself, not the paths below it.
  void script(std::string method, std::string prefix, Answer answer, std::size_t count = 1,
              bool exact = false);
  // What a route must be sent (FakeServer::expect): a request that does not fit gets 400 ahead
  // of any script or handler, and fails the test that sent it.
  void expect(std::string method, std::string pattern, RequestCheck check) {
    server_->expect(std::move(method), std::move(pattern), std::move(check));
  }
  std::vector<std::string> mismatches() const { return server_->mismatches(); }
  void clear_scripts();

  std::vector<Recorded> requests() const { return server_->requests(); }
  // Those of `method` to exactly `path` (no query), oldest first.
  std::vector<Recorded> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                std::chrono::milliseconds timeout) const;

 protected:
  // Ends the server and waits for its handlers. A service whose handlers read its own members
  // calls this first in its destructor, before those members go.
  void stop_serving();

 private:
  struct Route {
    std::string method;
    std::string prefix;
    Handler handler;
  };
  struct Scripted {
    std::string method;
    std::string prefix;
    Answer answer;
    std::size_t left = 1;
    bool exact = false;
  };

  Answer dispatch(const Recorded& request);

  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::deque<Scripted> scripts_;
  std::unique_ptr<FakeServer> server_;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace fakes
