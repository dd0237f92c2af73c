// The end of the signed-in state of this machine at the user's request: sign-out tells the service
// (the cell session of a direct route, then the coordinator session), forget sends nothing; both
// then clear everything the account left here.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "coordinator/route_state.h"

namespace signin {

inline constexpr std::string_view LOGOUT_PATH = "/auth/logout";
// A coordinator that never answers the logout must not keep the session token on disk.
inline constexpr std::chrono::milliseconds LOGOUT_TIMEOUT{5000};

struct SignOutEnvironment {
  std::chrono::milliseconds logout_timeout = LOGOUT_TIMEOUT;
  coordinator::RouteEnvironment route;  // its vault defaults to the store's
};

// `remote`: sign-out (true) or forget (false).
base::Result<> sign_out(const account::AppHandle& app, bool remote, const SignOutEnvironment& env = {});

}  // namespace signin
