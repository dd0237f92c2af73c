#include "fakes/fake_cell_suggestions.h"

namespace fakes {

void route_panel_suggestions_endpoint(FakeCell& cell) {
  cell.expect("POST", "/me/agents/{agent}/panel-suggestions",
              {Shape().need("app", STRING).need("title", STRING).may("language", STRING).may("frame", STRING),
               Shape()});
  cell.route("POST", "/me/agents/", [&cell](const Recorded& r) {
    if (!r.path.ends_with("/panel-suggestions")) {
      // Looked up now: the agents' routes may have been put in place after this one.
      if (auto rest = cell.routed("", "/me/agents")) return rest(r);
      return Answer::json(404, {{"detail", "Not Found"}});
    }
    if (!cell.authorize(r)) return Answer::json(401, {{"detail", "Unauthorized"}});
    return Answer::json(200, {{"suggestions", Json::array({FAKE_PANEL_SUGGESTION})}});
  });
}

}  // namespace fakes
