#include "signin/sign_out.h"

#include <utility>

#include "agents/roster.h"
#include "coordinator/cell_session.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/session_store.h"
#include "signin/account_file.h"
#include "signin/deep_link.h"
#include "signin/status.h"
#include "voice/recording_state.h"

namespace signin {
namespace {

// Recording, voice, the event stream and the agent connections all act for the account.
void stop_what_runs(const AppHandle& app) {
  voice::reset_recorder_state();
  if (!app.state) return;
  app.state->voice_requests().cancel_all();
  if (app.shell) {
    app.state->stop_coord_stream(*app.shell);
  }
  // Sends under way keep the connection they hold.
  app.state->clear_agent_connections();
}

void tell_the_service(const CredentialVault& vault, std::string_view base, const std::filesystem::path& dir,
                      const SignOutEnvironment& env) {
  if (auto token = coordinator::load_session(vault, base)) {
    auto route = coordinator::cached_cell_route(base, *token, dir, env.route);
    // The relay's bearer is the coordinator token, which the logout below ends.
    if (route && route->route.direct) coordinator::revoke_cell_session(route->base_url, route->bearer_token);
  }
  // Read again: the token the logout carries is the one stored at that moment.
  if (auto token = coordinator::load_session(vault, base)) {
    auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Post,
                                                std::string(base) + std::string(LOGOUT_PATH));
    request.bearer_auth(*token).header("content-length", "0").timeout(env.logout_timeout);
    (void)coordinator::send_service_request(std::move(request));
  }
}

}  // namespace

base::Result<> sign_out(const AppHandle& app, bool remote, const SignOutEnvironment& env) {
  stop_what_runs(app);

  AccountStore store = app.account();
  std::string base = TRY(coordinator_base(store));
  std::filesystem::path dir = TRY(store.config_dir);
  CoordinatorSettings settings = load_coordinator_settings(dir).value_or(CoordinatorSettings{});

  if (remote && store.vault) {
    SignOutEnvironment with_vault = env;
    if (!with_vault.route.vault) with_vault.route.vault = store.vault;
    tell_the_service(*store.vault, base, dir, with_vault);
  }

  if (store.vault) coordinator::delete_cell_session(*store.vault, base, settings);
  agents::clear_agent_list_cache();
  delete_pkce_verifier(store, base);
  PROFILE_REFRESH_STARTED = false;

  const CredentialVault* vault = TRY(store.vault_or_error());
  TRY(vault->delete_credentials(coordinator::coordinator_session_entry(base)));
  return clear_account_files(dir);
}

}  // namespace signin
