/*
 * Builds the command registry in one pass: each module is named as owner, then adds its commands,
 * and a final freeze decides whether the whole set is accepted. Callers get either a complete
 * shared registry they cannot change or an error, never a partial one.
 */
#include "app/command_surface.h"

#include "agents/commands.h"
#include "app/commands.h"
#include "attach/commands.h"
#include "chat/commands.h"
#include "coordinator/commands.h"
#include "desktop/commands.h"
#include "device/commands.h"
#include "missions/commands.h"
#include "roles/commands.h"
#include "rooms/commands.h"
#include "signals/commands.h"
#include "signin/commands.h"
#include "update/commands.h"
#include "voice/commands.h"

namespace app {

base::Result<std::shared_ptr<const ipc::Registry>> build_command_surface() {
  auto registry = std::make_shared<ipc::Registry>();
  ipc::Registry& r = *registry;
  // Keep each set_owner directly before its module's registration; a module added without one
  // would register under the previous owner's name.
  r.set_owner("app");
  app::register_commands(r);
  r.set_owner("coordinator");
  coordinator::register_commands(r);
  r.set_owner("signin");
  signin::register_commands(r);
  r.set_owner("chat");
  chat::register_commands(r);
  r.set_owner("rooms");
  rooms::register_commands(r);
  r.set_owner("agents");
  agents::register_commands(r);
  r.set_owner("missions");
  missions::register_commands(r);
  r.set_owner("roles");
  roles::register_commands(r);
  r.set_owner("voice");
  voice::register_commands(r);
  r.set_owner("desktop");
  desktop::register_commands(r);
  r.set_owner("attach");
  attach::register_commands(r);
  r.set_owner("device");
  device::register_commands(r);
  r.set_owner("update");
  update::register_commands(r);
  r.set_owner("signals");
  signals::register_commands(r);
  // Must stay after the last registration.
  TRY(r.freeze());
  return std::shared_ptr<const ipc::Registry>(std::move(registry));
}

}  // namespace app
