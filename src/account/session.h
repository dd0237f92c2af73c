// The coordinator base and the signed-in session every request starts from, and the console origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/account_store.h"
#include "account/app_handle.h"
#include "base/result.h"

namespace account {

inline constexpr std::string_view NOT_SIGNED_IN = "not signed in";

// The base to talk to: an active environment's global endpoint as it is; otherwise coordinator.json's
// base normalised. A stored legacy base (or a session stored only under it) is migrated once to the
// default base. Every result is registered as a service host.
base::Result<std::string> coordinator_base(const AccountStore& store);
base::Result<std::string> coordinator_base();

struct Session {
  std::string base;
  std::string token;
};

// The base and its stored token, or "not signed in".
base::Result<Session> current_session(const AccountStore& store);
base::Result<Session> current_session();

// The coordinator base as a console origin: an http or https URL with a host and no credentials,
// query or fragment; trailing "/" removed.
base::Result<std::string> console_origin(const AccountStore& store);

}  // namespace account
