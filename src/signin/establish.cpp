/*
 * Turns a sign-in code into a stored session, whichever way the code arrived. establish_session
 * trades the code for a token, reads the account, lets reset_previous_account clear the old one,
 * then saves the token and settings and builds the status for the UI. That order matters: the
 * exchange and the account read can fail while the previous account is still untouched. The shared
 * flags for a fresh sign-in and for the profile refresh are reset on the way.
 */
#include "signin/establish.h"

#include <utility>

#include "account/account_file.h"
#include "account/reset.h"
#include "account/session_store.h"
#include "coordinator/cell_session.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"
#include "environment/environment.h"
#include "http/status.h"

namespace signin {
namespace {

// 1 << 20 is 1048576 bytes, the most that is read of an exchange answer.
constexpr std::size_t ANSWER_LIMIT = 1 << 20;

// The previous account's stream must not deliver its events into the new account's window.
void stop_previous_stream(const account::AppHandle& app) {
  if (!app.state || !app.shell) return;
  // A new sign-in replaces the session; it does not end it for the UI.
  app.state->stop_coord_stream(*app.shell);
  // Each connection holds the previous account's token.
  app.state->clear_agent_connections();
}

// Fills in the store's vault when the caller gave none; a vault already set is kept.
coordinator::RouteEnvironment route_env(const account::AccountStore& store,
                                        coordinator::RouteEnvironment env) {
  if (!env.vault) env.vault = store.vault;
  return env;
}

}  // namespace

std::string exchange_body(std::string_view code, std::string_view verifier, std::string_view redirect_uri) {
  // nlohmann::json keeps object keys sorted by byte, which is exactly the order wanted.
  nlohmann::json body = {{"code", code},
                         {"code_verifier", verifier},
                         {"device_label", DEVICE_LABEL},
                         {"redirect_uri", redirect_uri},
                         {"surface", SIGN_IN_SURFACE}};
  return body.dump();
}

base::Result<std::string> exchange_sign_in_code(std::string_view base, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri) {
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Post,
                                              std::string(base) + std::string(EXCHANGE_PATH));
  request.header("content-type", "application/json").body(exchange_body(code, verifier, redirect_uri));
  auto response = coordinator::send_service_request(std::move(request));
  if (!response) return base::failf("exchange sign-in code: {}", response.error().message);
  // The error carries the status alone; the body of a refused exchange is not read.
  if (!http::is_2xx(response->status())) {
    return base::failf("sign-in code exchange returned {}", coordinator::status_text(response->status()));
  }
  auto body = response->read_all({}, ANSWER_LIMIT);
  if (!body) return base::failf("exchange sign-in code: {}", body.error().message);
  auto answer = coordinator::parse_body_json(*body);
  if (!answer) return base::fail(std::string(coordinator::BODY_NOT_JSON));
  const std::string_view prefix = environment::SESSION_TOKEN_PREFIX;
  if (answer->is_object()) {
    auto it = answer->find("session");
    // A missing session, one that is not a string and one with another prefix all end in the same
    // error below, so a caller never gets an unchecked token.
    if (it != answer->end() && it->is_string()) {
      const auto& token = it->get_ref<const std::string&>();
      if (token.size() >= prefix.size() && token.starts_with(prefix)) return token;
    }
  }
  return base::fail("sign-in exchange returned no valid session");
}

base::Result<> reset_previous_account(const account::AppHandle& app, std::string_view new_base) {
  account::AccountStore store = app.account();
  std::filesystem::path dir = TRY(store.config_dir);
  // Missing settings are no error: defaults stand in, and the steps below run for the base that
  // normalizing them gives.
  account::CoordinatorSettings previous =
      account::load_coordinator_settings(dir).value_or(account::CoordinatorSettings{});
  std::string previous_base = account::normalize_coordinator_base(previous.baseUrl);

  if (store.vault) {
    // The old token is needed to look up the cached cell route, so this runs before the cell
    // session and the session entry are deleted.
    if (auto token = account::load_session(*store.vault, previous_base)) {
      auto route = coordinator::cached_cell_route(previous_base, *token, dir, route_env(store, {}));
      // A cell session is revoked just for a direct route; the stored copy is deleted below in
      // either case.
      if (route && route->route.direct)
        coordinator::revoke_cell_session(route->base_url, route->bearer_token);
    }
    account::delete_cell_session(*store.vault, previous_base, previous);
  }

  // A failure here ends the reset before the stream is stopped, and establish_session then returns
  // without saving the new token.
  TRY(account::clear_account_data(dir));
  stop_previous_stream(app);
  // Lets the profile refresh start again for the new account.
  PROFILE_REFRESH_STARTED = false;

  // With an unchanged base the entry stays, as establish_session saves the new token for that base
  // next. The bases are compared as text, so new_base must already be normalized.
  if (previous_base != new_base && store.vault) {
    (void)store.vault->delete_credentials(account::coordinator_session_entry(previous_base));
  }
  return {};
}

base::Result<CoordinatorStatus> establish_session(const account::AppHandle& app, const SignInAttempt& attempt,
                                                  const coordinator::RouteEnvironment& route) {
  const std::string& base = attempt.base;
  std::string token = TRY(exchange_sign_in_code(base, attempt.code, attempt.verifier, attempt.redirect_uri));
  // Called before the account read, so its clean-up happens even when that read then fails; the
  // code has been redeemed by now.
  if (attempt.after_exchange) attempt.after_exchange();

  AccountProfile profile;
  // If the read fails and identity is not required, the profile keeps its defaults and the sign-in
  // goes on without a name or email.
  if (auto identity = coordinator::fetch_global_identity(base, token)) {
    profile = account_profile_fields(*identity);
  } else if (attempt.identity_required) {
    return std::unexpected(std::move(identity).error());
  }

  // The new token must be saved after this step, because the reset may delete the cell session and
  // session entry of the same machine's earlier account.
  TRY(reset_previous_account(app, base));
  account::AccountStore store = app.account();
  auto vault = TRY(store.vault_or_error());
  TRY(account::save_session(*vault, base, token));
  std::filesystem::path dir = TRY(store.config_dir);
  account::CoordinatorSettings settings;
  settings.baseUrl = base;
  settings.email = profile.email;
  settings.name = profile.name;
  TRY(account::store_coordinator_settings(dir, settings));
  // Cleared once both the token and the settings are stored, so a failure before this point leaves
  // the requirement standing.
  account::FRESH_SIGN_IN_REQUIRED = false;

  CoordinatorStatus status;
  status.baseUrl = base;
  status.email = profile.email;
  status.name = profile.name;
  status.signedIn = true;
  // A cell that cannot be reached does not undo the sign-in: the status is returned with its cell
  // unset.
  if (auto cell = coordinator::ensure_cell_session(app, base, token, route_env(store, route))) {
    status.cell = cell->route;
  }
  status.providers = fetch_auth_providers(base);
  return status;
}

}  // namespace signin
