/*
 * Binds command names to their handlers, with one reader for each handler parameter. Readers stand
 * in parameter order, so a changed signature needs its line here changed too. Handlers that may
 * reach a blocking device layer are registered as tasks; the token and presence handlers, which
 * make no device call, are quick.
 */
#include "device/commands.h"

#include "device/bridge.h"
#include "device/presence.h"

namespace device {
namespace {

// This platform has no push token.
ipc::Json no_push_token() { return nullptr; }

}  // namespace

void register_commands(ipc::Registry& r) {
  using ipc::app_handle;
  r.quick("apns_device_token", &no_push_token);
  // app_handle fills the handler's shell::App& parameter, so it carries no argument name.
  r.task("device_activity_end", &device_activity_end, app_handle, ipc::text("id"), ipc::opt_text("phase"));
  r.task("device_activity_start", &device_activity_start, app_handle, ipc::text("agent"), ipc::text("name"),
         ipc::text("castSeed"), ipc::text("title"));
  // The optional readers match std::optional parameters, letting the handler tell a missing step
  // from 0.
  r.task("device_activity_update", &device_activity_update, app_handle, ipc::text("id"), ipc::text("phase"),
         ipc::opt_u32("step"), ipc::opt_u32("steps"));
  r.task("device_authenticate", &device_authenticate, app_handle, ipc::text("reason"));
  r.task("device_capabilities", &device_capabilities, app_handle);
  r.task("device_haptic", &device_haptic, app_handle, ipc::text("kind"));
  r.task("device_open_settings", &device_open_settings, app_handle);
  r.task("device_posture", &device_posture, app_handle);
  r.task("device_reset", &device_reset, app_handle);
  r.task("device_set_badge", &device_set_badge, app_handle, ipc::u32("count"), ipc::opt_flag("clearAlerts"));
  r.task("device_take_open_link", &device_take_open_link, app_handle);
  r.task("device_talk_audio", &device_talk_audio, app_handle, ipc::flag("active"));
  // No app_handle here, because the handler takes no parameters.
  r.task("device_watch_sync", &device_watch_sync);
  r.task("device_widget_snapshot", &device_widget_snapshot, app_handle, ipc::opt_text("json"));
  r.quick("push_device_token", &no_push_token);
  // Both arguments are read before the handler runs, so a bad "background" leaves "online" alone.
  r.quick("set_device_presence", &set_device_presence, ipc::opt_flag("online"), ipc::opt_flag("background"));
}

}  // namespace device
