// The one completion of every browser sign-in: the sign-in code traded for a coordinator session,
// the account read, what the previous account left cleared, the new session stored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "signin/status.h"

namespace signin {

inline constexpr std::string_view EXCHANGE_PATH = "/auth/app/token";
inline constexpr std::string_view DEVICE_LABEL = "windows";
inline constexpr std::string_view SIGN_IN_SURFACE = "client";

// The exchange body: its keys in ascending byte order, as the service expects them.
std::string exchange_body(std::string_view code, std::string_view verifier, std::string_view redirect_uri);

// POST {base}/auth/app/token; the "session" of a 2xx answer when it carries the session-token prefix.
base::Result<std::string> exchange_sign_in_code(std::string_view base, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri);

// Clears what the account in coordinator.json left on this machine: its direct cell session
// (revoked and deleted), the roster, the agent list cache, the running coordinator stream, the
// connected agents, the profile-refresh flag, and its session entry when the base changes.
base::Result<> reset_previous_account(const account::AppHandle& app, std::string_view new_base);

struct SignInAttempt {
  std::string base;
  std::string code;
  std::string verifier;
  std::string redirect_uri;
  // A failed account read ends the sign-in only when true.
  bool identity_required = false;
  // Runs right after a successful exchange; its outcome is not looked at.
  std::function<void()> after_exchange;
};

base::Result<CoordinatorStatus> establish_session(const account::AppHandle& app, const SignInAttempt& attempt,
                                                  const coordinator::RouteEnvironment& route = {});

}  // namespace signin
