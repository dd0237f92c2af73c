// Who is signed in, where, how the account's cell is reached and which sign-in providers the
// service offers: the one record the UI gets from the status command and from every sign-in.
#pragma once

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "coordinator/replies.h"
#include "coordinator/route_state.h"

namespace signin {

// Members in the order they are written.
struct CoordinatorStatus {
  std::string baseUrl;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool signedIn = false;
  coordinator::AuthProviders providers;
  std::optional<coordinator::CellRouteState> cell;
  bool isMobile = false;
};

// Compact, every member present, absent ones as null.
nlohmann::ordered_json coordinator_status_json(const CoordinatorStatus& status);

// Set by the status command when it starts the one profile refresh of a sign-in; every sign-in
// and sign-out clears it.
extern std::atomic<bool> PROFILE_REFRESH_STARTED;

// Google only: what the UI offers when the service cannot say.
inline constexpr coordinator::AuthProviders FALLBACK_PROVIDERS{true, false, false};

inline constexpr std::size_t DISPLAY_NAME_MAX = 120;
inline constexpr std::chrono::milliseconds PROFILE_REQUEST_TIMEOUT{4000};
inline constexpr std::chrono::milliseconds PROFILE_REFRESH_WAIT{300};

struct AccountProfile {
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// "email" when it is a string; "name" when it is a string without control or bidirectional
// formatting characters, trimmed and cut to 120 characters, and not empty then.
AccountProfile account_profile_fields(const base::Json& answer);

// GET {base}/auth/providers; the fallback for every failure.
coordinator::AuthProviders fetch_auth_providers(std::string_view base);

// One GET {base}/me (4 s); stores the name it finds when the answer is for the expected account
// and the file and session are still that account's. The stored name, or none; never an error.
std::optional<std::string> refresh_account_profile(const account::AccountStore& store, std::string base,
                                                   std::string token,
                                                   std::optional<std::string> expected_email);

struct StatusOptions {
  std::chrono::milliseconds refresh_wait = PROFILE_REFRESH_WAIT;
  coordinator::RouteEnvironment route;  // its vault defaults to the store's
};

// The "coordinator_status" command.
base::Result<CoordinatorStatus> coordinator_status(const account::AppHandle& app,
                                                   const StatusOptions& options = {});

}  // namespace signin
