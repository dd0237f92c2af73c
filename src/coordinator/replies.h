// Account and host records on their way from the services to the UI: the sign-in methods the
// coordinator offers, the user's hosts and the software state of the host application on each.
// Written with every member, a missing value as null, in the order declared here.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coordinator {

struct AuthProviders {
  bool google = false;
  bool apple = false;
  bool email = false;

  bool operator==(const AuthProviders&) const = default;
};

struct HostRow {
  std::string hostId;
  std::optional<std::string> label;
  std::optional<std::string> platform;
  bool online = false;
  std::vector<std::string> computerAgents;
  std::optional<std::string> viewOnlyReason;
};

struct HostUpdateRow {
  std::string id;
  std::string name;
  std::optional<std::string> running;
  std::optional<std::string> latest;
  bool offline = false;
  bool verified = false;
  std::optional<std::string> minimumMacos;
  std::optional<bool> autoUpdate;
  std::optional<bool> adminNeeded;
};

// The body of the coordinator's providers answer; all three booleans are required.
base::Result<AuthProviders> read_auth_providers(std::string_view body);

void to_json(nlohmann::ordered_json& j, const AuthProviders& providers);
void to_json(nlohmann::ordered_json& j, const HostRow& row);
void to_json(nlohmann::ordered_json& j, const HostUpdateRow& row);

}  // namespace coordinator
