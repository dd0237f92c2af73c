/*
 * Puts a route table and scripted answers on top of a FakeServer, whose handler passes requests to
 * dispatch. Under the mutex, dispatch takes the oldest matching script or else copies the handler
 * with the longest matching prefix, which it runs after releasing the lock. The queries by method
 * and path filter a fresh copy of the server's record on each call.
 */
#include "fakes/fake_service.h"

#include <thread>

namespace fakes {
namespace {

bool matches(std::string_view method, std::string_view prefix, const Recorded& request) {
  if (!method.empty() && method != request.method) return false;
  std::string_view path = request.path;
  if (!path.starts_with(prefix)) return false;
  // For the prefix "/a", the path "/a/b" has a slash at index 2 and fits, while "/ab" has a "b"
  // there and does not. The size test comes first and keeps that index in range.
  return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

}  // namespace

std::string bearer_of(const Recorded& request) {
  auto value = request.header("authorization");
  constexpr std::string_view SCHEME = "Bearer ";
  if (!value || !value->starts_with(SCHEME)) return {};
  return value->substr(SCHEME.size());
}

// The false turns exceptions off, so a malformed body does not throw inside a handler.
Json body_json(const Recorded& request) { return Json::parse(request.body, nullptr, false); }

FakeService::FakeService()
    : server_(std::make_unique<FakeServer>()), port_(server_->port()), base_url_(server_->base_url()) {
  server_->set_handler([this](const Recorded& request) { return dispatch(request); });
}

FakeService::~FakeService() { stop_serving(); }

void FakeService::stop_serving() { server_.reset(); }

void FakeService::route(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  for (Route& r : routes_) {
    if (r.method == method && r.prefix == prefix) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(prefix), std::move(handler)});
}

FakeService::Handler FakeService::routed(std::string_view method, std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  for (const Route& r : routes_) {
    if (r.method == method && r.prefix == prefix) return r.handler;
  }
  return {};
}

void FakeService::script(std::string method, std::string prefix, Answer answer, std::size_t count,
                         bool exact) {
  // A count of 0 would wrap round at the decrement in dispatch and leave a script that practically
  // never runs out.
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  scripts_.push_back({std::move(method), std::move(prefix), std::move(answer), count, exact});
}

void FakeService::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

Answer FakeService::dispatch(const Recorded& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (!matches(it->method, it->prefix, request)) continue;
      if (it->exact && request.path != it->prefix) continue;
      // Copied before the erase, which destroys the entry. Returning straight away also means the
      // erased iterator is not advanced.
      Answer answer = it->answer;
      if (--it->left == 0) scripts_.erase(it);
      return answer;
    }
    const Route* best = nullptr;
    for (const Route& r : routes_) {
      // The comparison is strict, so of two matching routes with equally long prefixes, say one
      // for "GET" and one for every method, the one added first wins.
      if (matches(r.method, r.prefix, request) && (!best || r.prefix.size() > best->prefix.size())) best = &r;
    }
    if (best) handler = best->handler;
  }
  // Outside the lock: a handler may take its time (the relay forwards over the network).
  if (!handler) return Answer::json(404, {{"detail", "Not Found"}});
  return handler(request);
}

std::vector<Recorded> FakeService::requests(std::string_view method, std::string_view path) const {
  std::vector<Recorded> out;
  for (Recorded& r : server_->requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::size_t FakeService::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

bool FakeService::wait_for(std::string_view method, std::string_view path, std::size_t n,
                           std::chrono::milliseconds timeout) const {
  auto until = Clock::now() + timeout;
  // Counts before looking at the clock, so a zero time-out still succeeds when the requests are
  // already there.
  while (count(method, path) < n) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace fakes
