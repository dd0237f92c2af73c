#include "coordinator/service_context.h"

#include <utility>

#include "coordinator/discovery.h"
#include "coordinator/readers.h"

namespace coordinator {

base::Result<CellRouteSession> ensure_cell_session(const account::AppHandle& app, std::string_view base,
                                                   std::string_view coordinator_token,
                                                   const RouteEnvironment& env) {
  account::AccountStore store = app.account();
  const std::filesystem::path config_dir = TRY(store.config_dir);
  RouteEnvironment account_env = env;
  if (!account_env.vault) account_env.vault = store.vault;

  auto route = discover_cell(base, coordinator_token, config_dir, account_env);
  if (route) return route;
  const std::string& error = route.error().message;
  // A starting cell, a refused token and an account that changed under the discovery stand: the
  // cache serves none of them (after an account change it is the next account's).
  if (parse_cell_starting_error(error) || error == SIGN_IN_EXPIRED_TEXT || error == account::NOT_SIGNED_IN)
    return route;
  if (auto cached = cached_cell_route(base, coordinator_token, config_dir, account_env))
    return std::move(*cached);
  return route;
}

base::Result<ServiceContext> service_context(const account::AppHandle& app, const RouteEnvironment& env) {
  account::Session session = TRY(account::current_session(app.account()));
  CellRouteSession route = TRY(ensure_cell_session(app, session.base, session.token, env));
  return ServiceContext{std::move(route.base_url), std::move(route.bearer_token)};
}

}  // namespace coordinator
