// The app list of a workspace agent on its own endpoint, as the fake agent answers it when
// nothing is scripted (paths under the agent's endpoint path):
//
//   GET    apps          {"apps": [{"slug": "notes", "title": "Notes"}], "disabled": false}
//   DELETE apps/{slug}   204
#pragma once

#include <optional>
#include <string_view>

#include "fakes/fake_server.h"

namespace fakes {

// None for a request that is not one of the routes above.
std::optional<Answer> agent_apps_answer(const Recorded& request, std::string_view endpoint_path);

}  // namespace fakes
