/*
 * Serves a fixed app list and accepts app removals without keeping any state, so a deleted app is
 * still listed afterwards.
 */
#include "fakes/fake_agent_apps.h"

#include <nlohmann/json.hpp>
#include <string>

namespace fakes {

std::optional<Answer> agent_apps_answer(const Recorded& r, std::string_view endpoint_path) {
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (!path.starts_with(endpoint_path)) return std::nullopt;
  std::string_view rest = path.substr(endpoint_path.size());
  if (r.method == "GET" && rest == "apps") {
    return Answer::json(200, {{"apps", nlohmann::json::array({{{"slug", "notes"}, {"title", "Notes"}}})},
                              {"disabled", false}});
  }
  // 5 is the length of "apps/": the slug must not be empty or contain a slash, so "apps/notes"
  // matches and "apps/notes/x" does not.
  if (r.method == "DELETE" && rest.starts_with("apps/") && rest.size() > 5 &&
      rest.find('/', 5) == std::string_view::npos) {
    return Answer::reply(204);
  }
  return std::nullopt;
}

}  // namespace fakes
