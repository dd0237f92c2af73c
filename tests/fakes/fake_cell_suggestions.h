// The panel-suggestions endpoint of the fake cell:
//
//   POST /me/agents/{agent}/panel-suggestions   {"suggestions": [...]}, authorised; else 401
//
// The requests themselves (body and Authorization) are the cell's recorded requests; a test that
// wants another answer scripts it on the cell. Other POSTs under /me/agents/ go on to the route
// of "/me/agents".
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

inline constexpr char FAKE_PANEL_SUGGESTION[] = "What is in this window?";

void route_panel_suggestions_endpoint(FakeCell& cell);

}  // namespace fakes
