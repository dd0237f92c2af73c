#include "signin/sign_out.h"

#include <utility>

#include "account/account_file.h"
#include "account/reset.h"
#include "account/session_store.h"
#include "coordinator/cell_session.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "signin/deep_link.h"
#include "signin/status.h"

namespace signin {
namespace {

// Recording, voice, the event stream and the agent connections all act for the account.
void stop_what_runs(const account::AppHandle& app) {
  account::stop_account_tasks();
  if (!app.state) return;
  app.state->voice_requests().cancel_all();
  if (app.shell) {
    app.state->stop_coord_stream(*app.shell);
  }
  // Sends under way keep the connection they hold.
  app.state->clear_agent_connections();
}

void tell_the_service(const account::CredentialVault& vault, std::string_view base,
                      const std::filesystem::path& dir, const SignOutEnvironment& env) {
  if (auto token = account::load_session(vault, base)) {
    auto route = coordinator::cached_cell_route(base, *token, dir, env.route);
    // The relay's bearer is the coordinator token, which the logout below ends.
    if (route && route->route.direct) coordinator::revoke_cell_session(route->base_url, route->bearer_token);
  }
  // Read again: the token the logout carries is the one stored at that moment.
  if (auto token = account::load_session(vault, base)) {
    auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Post,
                                                std::string(base) + std::string(LOGOUT_PATH));
    request.bearer_auth(*token).header("content-length", "0").timeout(env.logout_timeout);
    (void)coordinator::send_service_request(std::move(request));
  }
}

}  // namespace

base::Result<> sign_out(const account::AppHandle& app, bool remote, const SignOutEnvironment& env) {
  stop_what_runs(app);

  account::AccountStore store = app.account();
  std::string base = TRY(account::coordinator_base(store));
  std::filesystem::path dir = TRY(store.config_dir);
  account::CoordinatorSettings settings =
      account::load_coordinator_settings(dir).value_or(account::CoordinatorSettings{});

  if (remote && store.vault) {
    SignOutEnvironment with_vault = env;
    if (!with_vault.route.vault) with_vault.route.vault = store.vault;
    tell_the_service(*store.vault, base, dir, with_vault);
  }

  if (store.vault) account::delete_cell_session(*store.vault, base, settings);
  delete_pkce_verifier(store, base);
  PROFILE_REFRESH_STARTED = false;

  const account::CredentialVault* vault = TRY(store.vault_or_error());
  TRY(vault->delete_credentials(account::coordinator_session_entry(base)));
  return account::clear_account_files(dir);
}

}  // namespace signin
