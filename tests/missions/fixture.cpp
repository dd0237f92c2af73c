/*
 * Binds the shared signed-in fixture to the mission commands and reduces the request log, taken
 * from the coordinator in relay mode and from the cell otherwise, to the command families' own
 * paths.
 */
#include "missions/fixture.h"

#include <algorithm>
#include <string_view>

#include "missions/commands.h"

namespace missions_test {
namespace {

constexpr std::string_view RELAY_PREFIX = "/v1/cells/proxy";

// A prefix counts only when the path ends there or goes on with '/' or '?': /jobs/j and /jobs?x
// match, /jobsheet does not.
bool is_family_path(std::string_view path) {
  for (std::string_view prefix :
       {"/missions", "/jobs", "/me/agency-charter", "/me/mission-goal-proposals", "/me/agent-app-packages"}) {
    if (path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() &&
                           (path[prefix.size()] == '/' || path[prefix.size()] == '?'))) {
      return true;
    }
  }
  return false;
}

}  // namespace

MissionsTest::MissionsTest() : SignedInTest("missions", missions::register_commands) {}

std::vector<Recorded> MissionsTest::sent() const {
  std::vector<Recorded> out;
  const auto all = relay_ ? coordinator_.requests() : cell_.requests();
  for (auto r : all) {
    if (relay_) {
      if (!r.target.starts_with(RELAY_PREFIX)) continue;
      r.target.erase(0, RELAY_PREFIX.size());
      r.path.erase(0, std::min(r.path.size(), RELAY_PREFIX.size()));
    }
    if (is_family_path(r.target)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace missions_test
