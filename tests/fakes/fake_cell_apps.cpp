/*
 * Serves fixed app lists, minted app tokens and a small HTML page under the /a paths of the fake
 * cell, and the same page on the fake coordinator. Both routes split the raw target into segments
 * and recognise a page by its shape alone. What they do not recognise goes to another handler: the
 * one passed in for the cell, the earlier route for the coordinator.
 */
#include "fakes/fake_cell_apps.h"

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

std::vector<std::string> segments_of(const Recorded& r) {
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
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

// "a", agent, "apps", slug, "t", token, "".
bool is_page(const Recorded& r, const std::vector<std::string>& s) {
  // The empty seventh segment comes from the trailing slash, so the same path without it is no
  // page.
  return r.method == "GET" && s.size() == 7 && s[0] == "a" && s[2] == "apps" && s[4] == "t" && s[6].empty();
}

Answer page() {
  Answer out = Answer::reply(200, "<!doctype html><title>app</title>");
  out.content_type = "text/html";
  return out;
}

}  // namespace

void route_app_endpoints(FakeCell& cell, FakeService::Handler other) {
  cell.route("GET", "/me/apps/shared", [&cell](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    return Answer::json(
        200, {{"apps", Json::array({{{"agent", "alice"}, {"slug", "notes"}, {"title", "Notes"}}})}});
  });
  // `other` is called without a check, so it has to hold a callable handler.
  cell.route("", "/a", [&cell, other = std::move(other)](const Recorded& r) {
    const auto s = segments_of(r);
    if (is_page(r, s)) return page();
    if (r.method == "GET" && s.size() == 3 && s[2] == "apps") {
      if (!cell.authorize(r)) return unauthorized();
      return Answer::json(
          200, {{"apps", Json::array({{{"slug", "notes"}, {"title", "Notes"}}})}, {"disabled", false}});
    }
    if (r.method == "POST" && s.size() == 5 && s[2] == "apps" && s[4] == "token") {
      if (!cell.authorize(r)) return unauthorized();
      // One counter serves every cell in the process, so tokens differ between cells, and a test
      // cannot count on getting "celltok-1". It is atomic because requests may mint at the same
      // time.
      static std::atomic<int> minted{0};
      return Answer::json(200, {{"token", fmt::format("celltok-{}", ++minted)}, {"expires_at", 1900000000}});
    }
    return other(r);
  });
}

void route_app_pages(FakeCoordinator& coordinator) {
  // The capture is evaluated before `route` is entered, so `next` is the handler that was there
  // earlier.
  coordinator.route("", "/a", [next = coordinator.routed("", "/a")](const Recorded& r) {
    if (is_page(r, segments_of(r))) return page();
    return next ? next(r) : Answer::json(404, {{"detail", "Not Found"}});
  });
}

}  // namespace fakes
