/*
 * Adds placement, host list, console ticket and app page routes to an existing fake cell and
 * coordinator. The route handlers and the console socket's ticket check hold the state through a
 * shared pointer, not through this object, and the setters change that same state under its mutex.
 * A ticket travels from the console-ticket route, which records it, to the socket's check, which
 * accepts it once.
 */
#include "fakes/fake_agent_access.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "coordinator/console_ticket.h"

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }
Answer not_found() { return Answer::json(404, {{"detail", "Not Found"}}); }

// Keeps empty segments, so a trailing slash shows: "/a/x/" gives "a", "x", "".
std::vector<std::string> segments_of(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

FakeAgentAccess::FakeAgentAccess(FakeCell& cell, FakeCoordinator& coordinator) {
  cell.route("GET", "/me/placement-options", [&cell, shared = shared_](const Recorded& r) {
    // The cell decides for itself whether a request is authorised, whereas the coordinator routes
    // below accept any bearer token that is not empty.
    if (!cell.authorize(r)) return unauthorized();
    std::lock_guard lock(shared->mu);
    return Answer::json(200, shared->placement);
  });
  coordinator.route("GET", "/fleet/hosts", [shared = shared_](const Recorded& r) {
    if (bearer_of(r).empty()) return unauthorized();
    std::lock_guard lock(shared->mu);
    return Answer::json(200, shared->hosts);
  });
  // Filled in before the route that reads it is registered.
  shared_->ticket_base = coordinator.base_url();
  // What was routed there before answers the rest.
  auto next = coordinator.routed("", "/a");
  coordinator.route("", "/a", [shared = shared_, next](const Recorded& r) {
    const auto s = segments_of(r.path);
    if (r.method == "POST" && s.size() == 3 && s[2] == "console-ticket") {
      if (bearer_of(r).empty()) return unauthorized();
      std::lock_guard lock(shared->mu);
      // Tickets are not removed from the list, so its size gives each a new number: the prefix
      // plus "fake1", then "fake2".
      std::string ticket =
          fmt::format("{}fake{}", coordinator::CONSOLE_TICKET_PREFIX, shared->tickets.size() + 1);
      shared->tickets.push_back(ticket);
      std::string ws = shared->ticket_base;
      // Replacing just four letters also turns "https" into "wss". The base must therefore start
      // with "http".
      ws.replace(0, 4, "ws");  // "http" -> "ws"
      return Answer::json(200, {{"protocol", coordinator::CONSOLE_PROTOCOL},
                                {"websocket_url", ws + std::string(coordinator::CONSOLE_CONNECT_PATH)},
                                {"ticket", ticket},
                                {"expires_at", unix_now() + 300}});
    }
    // The path must end in a slash: "/a/x/apps/notes/t/tok/" splits into seven segments, the last
    // one empty. Without the slash there are six and the request goes on to the earlier route.
    if (r.method == "GET" && s.size() == 7 && s[2] == "apps" && s[4] == "t" && s[6].empty()) {
      Answer page = Answer::reply(200, "<!doctype html><title>app</title>");
      page.content_type = "text/html";
      return page;
    }
    // There may have been no earlier route, in which case the rest is a 404.
    return next ? next(r) : not_found();
  });
  console_ = FakeConsoleSocket::serve(coordinator, [shared = shared_](const std::string& ticket) {
    std::lock_guard lock(shared->mu);
    bool minted = std::find(shared->tickets.begin(), shared->tickets.end(), ticket) != shared->tickets.end();
    // The order matters: only a minted ticket is put in the used set. The insertion succeeds the
    // first time and fails on a repeat, which turns the second connection away.
    return minted && shared->used.insert(ticket).second;
  });
}

void FakeAgentAccess::set_ticket_base(std::string base) {
  std::lock_guard lock(shared_->mu);
  // Affects tickets asked for from now on; URLs already handed out keep the old base.
  shared_->ticket_base = std::move(base);
}

void FakeAgentAccess::set_placement(Json answer) {
  std::lock_guard lock(shared_->mu);
  shared_->placement = std::move(answer);
}

void FakeAgentAccess::set_hosts(Json answer) {
  std::lock_guard lock(shared_->mu);
  shared_->hosts = std::move(answer);
}

std::vector<std::string> FakeAgentAccess::tickets() const {
  std::lock_guard lock(shared_->mu);
  return shared_->tickets;
}

}  // namespace fakes
