// Commands of the desktop windows, tray and background settings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc/registry.h"

namespace desktop {

// Managed states of this module, defined with their operations.
class AgentDrag;
class GhostSupport;
class Background;

// The agent carried by a drag, as the UI describes it.
struct GhostAgent {
  std::string cast_id;
  std::string name;
  std::optional<std::string> mood;
  std::optional<std::string> fleet_name;
  bool share = false;

  static constexpr std::string_view RECORD_NAME = "GhostAgent";
  static constexpr auto fields() {
    return std::tuple{ipc::required("castId", &GhostAgent::cast_id), ipc::required("name", &GhostAgent::name),
                      ipc::nullable("mood", &GhostAgent::mood),
                      ipc::nullable("fleetName", &GhostAgent::fleet_name),
                      ipc::defaulted("share", &GhostAgent::share)};
  }
};

// {"castId","name","mood","fleetName","share"} in this order; an absent mood or fleetName is null.
void to_json(nlohmann::ordered_json& j, const GhostAgent& agent);

void register_commands(ipc::Registry& r);

}  // namespace desktop
