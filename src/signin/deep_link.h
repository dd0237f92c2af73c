// The sign-in that comes back as a deep link: the login URL is made in one call and the sign-in
// code arrives in another, possibly in a later run. Between the two only the PKCE record is kept,
// in the vault under "coordinator-pkce:{base}".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "account/vault.h"
#include "base/result.h"
#include "coordinator/route_state.h"
#include "signin/status.h"

namespace signin {

inline constexpr std::string_view DEEP_LINK_REDIRECT = "ombrelclient://auth";
inline constexpr std::string_view INVALID_SIGN_IN_CALLBACK = "invalid sign-in callback";
inline constexpr std::string_view SIGN_IN_NOT_PENDING =
    "signin.expired: This sign-in expired or was not started here. Start sign-in again.";
inline constexpr std::uint64_t PKCE_RECORD_MAX_AGE = 1800;
inline constexpr std::uint64_t PKCE_RECORD_MAX_SKEW = 60;

std::string pkce_entry(std::string_view base);

// The record's verifier while it is at most 1800 s old and at most 60 s ahead of `now`.
std::optional<std::string> take_valid_pkce_verifier(const std::optional<account::StoredCreds>& record,
                                                    std::uint64_t now);

// A missing entry or a failing delete changes nothing for the caller.
void delete_pkce_verifier(const account::AccountStore& store, std::string_view base);

struct DeepLinkEnvironment {
  // Wall-clock Unix seconds, 0 before 1970. None: the system clock.
  std::function<std::uint64_t()> clock;
  coordinator::RouteEnvironment route;
};

// Stores a fresh PKCE record for the base (before the provider is checked), then the login URL.
base::Result<std::string> begin_app_sign_in(const account::AccountStore& store, std::string_view base,
                                            std::string_view provider, std::uint64_t now);

// The "mobile_login_url" command.
base::Result<std::string> mobile_login_url(const account::AppHandle& app, std::string_view provider,
                                           const DeepLinkEnvironment& env = {});

// The "coordinator_complete_sign_in" command.
base::Result<CoordinatorStatus> coordinator_complete_sign_in(const account::AppHandle& app,
                                                             const std::optional<std::string>& code,
                                                             const DeepLinkEnvironment& env = {});

}  // namespace signin
