/*
 * Binds command names to the functions behind them, for sign-in, account, coordinator and
 * connection calls. Each entry gives a name, a callable and one extractor per parameter, which
 * supplies the app handle, shared state or a named argument. Small lambdas adapt functions whose
 * parameters or results do not fit directly, such as those whose status must become JSON.
 */
#include "signin/commands.h"

#include "account/session.h"
#include "coordinator/account_reads.h"
#include "coordinator/cell_wake.h"
#include "coordinator/coord_stream.h"
#include "signin/account_commands.h"
#include "signin/connection_setup.h"
#include "signin/deep_link.h"
#include "signin/loopback.h"
#include "signin/sign_out.h"
#include "signin/status.h"
#include "state/app_state.h"

namespace signin {

// The quoted names are what callers use, so renaming one breaks them without a compile error.
// Extractors must stand in the order of the function's parameters.
void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task("cancel_connection_task", &cancel_connection_task, ipc::app_handle, ipc::text("agentName"),
         ipc::text("taskId"));
  r.task("connection_request", &connection_request, ipc::app_handle, ipc::text("path"), ipc::text("method"),
         ipc::opt_json_value("body"));
  r.quick("console_base_url", [] { return account::console_origin(account::account_store()); });
  r.task(
      "coordinator_complete_sign_in",
      [](shell::App& app, std::optional<std::string> code) -> base::Result<nlohmann::ordered_json> {
        // TRY passes a failure on as the command's error; only a successful status is converted to
        // JSON. The two commands below that return a status do the same.
        return coordinator_status_json(TRY(coordinator_complete_sign_in(app, code)));
      },
      ipc::app_handle, ipc::opt_text("code"));
  r.task(
      "coordinator_forget_session",
      [](shell::App& app, state::AppState& state) {
        // Shares sign_out with "coordinator_sign_out"; the two commands differ only in this flag,
        // false here and true there.
        return sign_out({&app, &state}, false);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"));
  // "baseUrl" is optional while "provider" is required, so the function receives an empty optional
  // when no address is given.
  r.task(
      "coordinator_sign_in",
      [](shell::App& app, std::string provider,
         std::optional<std::string> base_url) -> base::Result<nlohmann::ordered_json> {
        return coordinator_status_json(TRY(coordinator_sign_in(app, provider, base_url)));
      },
      ipc::app_handle, ipc::text("provider"), ipc::opt_text("baseUrl"));
  r.task(
      "coordinator_sign_out",
      [](shell::App& app, state::AppState& state) {
        return sign_out({&app, &state}, true);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"));
  r.task(
      "coordinator_status",
      [](shell::App& app) -> base::Result<nlohmann::ordered_json> {
        return coordinator_status_json(TRY(coordinator_status(app)));
      },
      ipc::app_handle);
  r.task("coordinator_ui_language", &coordinator::coordinator_ui_language_command, ipc::app_handle);
  r.task("host_software_updates", &coordinator::host_software_updates_command, ipc::app_handle);
  r.task("list_my_hosts", &coordinator::list_my_hosts_command, ipc::app_handle);
  r.quick(
      "mobile_login_url",
      [](shell::App& app, std::string provider) { return mobile_login_url(app, provider); }, ipc::app_handle,
      ipc::text("provider"));
  r.task("register_live_activity_token", &register_live_activity_token, ipc::app_handle, ipc::text("token"),
         ipc::text("agent"));
  // All three arguments are texts, so swapping two names here would still compile and would send,
  // say, the device id as the token.
  r.task("register_push_token", &register_push_token, ipc::app_handle, ipc::text("token"), ipc::text("env"),
         ipc::text("deviceId"));
  r.task(
      "start_coord_stream",
      [](shell::App& app, state::AppState& state) {
        // The braces build the context argument from pointers to the app and the shared state, as
        // sign_out gets them above.
        return coordinator::start_coord_stream({&app, &state});
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"));
  // Takes the payload as raw JSON, since submit_report forwards it without looking at its fields.
  r.task("submit_report", &submit_report, ipc::app_handle, ipc::json_value("payload"));
  r.task("unregister_live_activity_token", &unregister_live_activity_token, ipc::app_handle,
         ipc::text("token"));
  r.task("unregister_push_token", &unregister_push_token, ipc::app_handle, ipc::text("token"));
  r.task("wake_cell", &coordinator::wake_cell_command, ipc::app_handle);
  r.task("workspace_role", &coordinator::workspace_role_command, ipc::app_handle);
}

}  // namespace signin
