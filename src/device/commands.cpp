#include "device/commands.h"

namespace device {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick("apns_device_token", ipc::not_built_yet<Json>);
  r.task("device_activity_end", ipc::not_built_yet<Json>, ipc::text("id"), ipc::opt_text("phase"));
  r.task("device_activity_start", ipc::not_built_yet<Json>, ipc::text("agent"), ipc::text("name"),
         ipc::text("castSeed"), ipc::text("title"));
  r.task("device_activity_update", ipc::not_built_yet<Json>, ipc::text("id"), ipc::text("phase"),
         ipc::opt_u32("step"), ipc::opt_u32("steps"));
  r.task("device_authenticate", ipc::not_built_yet<Json>, ipc::text("reason"));
  r.task("device_capabilities", ipc::not_built_yet<Json>);
  r.task("device_haptic", ipc::not_built_yet<Json>, ipc::text("kind"));
  r.task("device_open_settings", ipc::not_built_yet<Json>);
  r.task("device_posture", ipc::not_built_yet<Json>);
  r.task("device_reset", ipc::not_built_yet<Json>);
  r.task("device_set_badge", ipc::not_built_yet<Json>, ipc::u32("count"), ipc::opt_flag("clearAlerts"));
  r.task("device_take_open_link", ipc::not_built_yet<Json>);
  r.task("device_talk_audio", ipc::not_built_yet<Json>, ipc::flag("active"));
  r.task("device_watch_sync", ipc::not_built_yet<Json>);
  r.task("device_widget_snapshot", ipc::not_built_yet<Json>, ipc::opt_text("json"));
  r.quick("push_device_token", ipc::not_built_yet<Json>);
  r.quick("set_device_presence", ipc::not_built_yet<void>, ipc::opt_flag("online"),
          ipc::opt_flag("background"));
}

}  // namespace device
