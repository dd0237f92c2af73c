/*
 * Ties the process-wide hooks to the application; each lambda owns its copy of the handle, so it
 * can still run long after the installing call has returned.
 */
#include "coordinator/service_hooks.h"

#include <string>

#include "coordinator/coord_stream.h"
#include "coordinator/hooks.h"

namespace coordinator {

void install_service_hooks(const account::AppHandle& app) {
  ServiceHooks& hooks = service_hooks();
  hooks.step_up.install([app] { coordinator::require_step_up(app); });
  hooks.session_expired.install(
      [app](const std::string& token) { coordinator::end_expired_session(app, token); });
  hooks.app_needs_update.install([app] { app.shell->emit(APP_NEEDS_UPDATE_EVENT, nullptr); });
}

}  // namespace coordinator
