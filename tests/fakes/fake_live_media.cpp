/*
 * Answers the live media requests of a fake agent and a fake coordinator with fixed bodies.
 * agent_live_media_answer tests a request against an endpoint path and returns nothing when it is
 * not its own, so the caller can try something else; serve_live_media registers two routes whose
 * handlers give an answer to whatever reaches them. Both sides share the same body builders, so an
 * agent's screen and a host's screen differ by the room name. The handlers keep a reference to the
 * coordinator, which has to outlive its routes.
 */
#include "fakes/fake_live_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/fake_coordinator.h"

namespace fakes {
namespace {

constexpr std::string_view TOKEN_PATH = "livekit-token";
constexpr std::string_view VIEWER_TOKEN_PATH = "livekit-viewer-token";
constexpr std::string_view DIRECT_PATH = "livekit-direct";
constexpr std::string_view FALLBACK_PATH = "livekit-fallback";
constexpr std::string_view DIAGNOSTICS_PATH = "livekit-diagnostics";
constexpr std::string_view RECOVERY_PATH = "desktop-recovery";
constexpr std::string_view HOSTS_PREFIX = "/fleet/hosts/";

// Without a '?' find gives npos and substr keeps the whole target. The result is a view into
// r.target, so it must not be kept longer than the request.
std::string_view raw_path(const Recorded& r) {
  return std::string_view(r.target).substr(0, r.target.find('?'));
}

std::string media_url(std::string_view base_url) {
  std::string_view rest = base_url;
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  return fmt::format("ws://{}/rtc", rest);
}

// The room is worked into the token and the diagnostic id, so a test can tell which screen an
// answer was for: "host-7" gives "fake-media-token-host-7" and "diag-host-7".
Answer token_answer(std::string_view base_url, std::string_view room) {
  return Answer::json(200, {{"url", media_url(base_url)},
                            {"token", fmt::format("fake-media-token-{}", room)},
                            {"identity", "viewer-1"},
                            {"room", room},
                            {"diagnostic_id", fmt::format("diag-{}", room)},
                            {"input_enabled", true},
                            {"clipboard", true},
                            {"files_plan_blocked", false},
                            {"codec", "h264"},
                            {"publisher_count", 1}});
}

Answer direct_answer(std::string_view room) {
  return Answer::json(
      200, {{"answer", "v=0 fake-direct-answer"}, {"publisher", fmt::format("publisher-{}", room)}});
}

// What the other side does with these is no business of the client: it only sees the status.
bool is_status_only(std::string_view endpoint) {
  return endpoint == FALLBACK_PATH || endpoint == DIAGNOSTICS_PATH;
}

// A screen that is fine: reading it offers a restart, confirming one starts it.
Answer recovery_answer(const Recorded& r) {
  // No state is kept between requests, so a read after a confirmed restart says "ready" again.
  const bool confirm = r.method == "POST";
  return Answer::json(200, {{"recovery", {{"state", confirm ? "restarting" : "ready"}}},
                            {"message", confirm ? "Restarting the screen" : "The screen is running"},
                            {"can_restart", !confirm},
                            {"expected", "fake-recovery-1"}});
}

}  // namespace

std::optional<Answer> agent_live_media_answer(const Recorded& r, std::string_view endpoint_path,
                                              std::string_view base_url) {
  if (r.method != "POST") return std::nullopt;
  std::string_view path = raw_path(r);
  if (!path.starts_with(endpoint_path)) return std::nullopt;
  // The rest is compared whole, so endpoint_path has to end in the slash before the name, and a
  // longer path below a known name does not match.
  std::string_view rest = path.substr(endpoint_path.size());
  if (rest == TOKEN_PATH) return token_answer(base_url, "agent-screen");
  if (rest == DIRECT_PATH) return direct_answer("agent-screen");
  if (is_status_only(rest)) return Answer::reply(204);
  return std::nullopt;
}

void serve_live_media(FakeCoordinator& coordinator) {
  coordinator.route("POST", "/fleet/hosts", [&coordinator](const Recorded& request) {
    // The session is checked before the path here, so an unknown path without a session gets 401,
    // not 404.
    if (!coordinator.accepts(request)) return Answer::json(401, {{"detail", "Not authenticated"}});
    std::string_view rest = raw_path(request);
    if (!rest.starts_with(HOSTS_PREFIX)) return Answer::json(404, {{"detail", "Not Found"}});
    rest.remove_prefix(HOSTS_PREFIX.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return Answer::json(404, {{"detail", "Not Found"}});
    // "/fleet/hosts/7/livekit-direct" gives the room "host-7" and the endpoint "livekit-direct".
    // The id is not looked up anywhere, and a further slash stays in the endpoint, which then
    // matches nothing.
    const std::string room = fmt::format("host-{}", rest.substr(0, slash));
    const std::string_view endpoint = rest.substr(slash + 1);
    if (endpoint == VIEWER_TOKEN_PATH) return token_answer(coordinator.base_url(), room);
    if (endpoint == DIRECT_PATH) return direct_answer(room);
    if (is_status_only(endpoint)) return Answer::reply(204);
    return Answer::json(404, {{"detail", "Not Found"}});
  });
  // Other owners of "/a" (the app pages, fake_agent_access.h) go over this route and hand on what
  // they do not answer.
  coordinator.route("", "/a", [&coordinator](const Recorded& request) {
    if (request.method != "GET" && request.method != "POST")
      return Answer::json(404, {{"detail", "Not Found"}});
    std::string_view rest = raw_path(request);
    // The min keeps a bare "/a", two characters long, from being cut by three, which remove_prefix
    // does not allow.
    rest.remove_prefix(std::min<std::size_t>(rest.size(), 3));  // "/a/"
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || rest.substr(slash + 1) != RECOVERY_PATH) {
      return Answer::json(404, {{"detail", "Not Found"}});
    }
    // Checked after the path, so other pages below "/a" get 404 here even without a session.
    if (!coordinator.accepts(request)) return Answer::json(401, {{"detail", "Not authenticated"}});
    return recovery_answer(request);
  });
}

}  // namespace fakes
