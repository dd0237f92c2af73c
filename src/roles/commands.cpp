#include "roles/commands.h"

#include "roles/needs_you.h"

namespace roles {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task("agenda_app_trigger", ipc::not_built_yet<Json>, ipc::text("triggerId"), ipc::opt_text("state"));
  r.task("agenda_read", ipc::not_built_yet<Json>, ipc::opt_text("agent"), ipc::text("from"), ipc::text("to"),
         ipc::opt_flag("openRuns"));
  r.task("agenda_reminder_stop", ipc::not_built_yet<Json>, ipc::text("agent"), ipc::u64("reminderId"));
  r.task("agenda_run_cancel", ipc::not_built_yet<Json>, ipc::text("runId"));
  r.task("agent_auto_pick", ipc::not_built_yet<Json>, ipc::text("agent"));
  r.task("agent_roles_list", ipc::not_built_yet<Json>, ipc::text("agent"));
  r.task("ai_model_names", ipc::not_built_yet<Json>);
  r.task("business_timezone", ipc::not_built_yet<Json>);
  r.task("chat_reply_info", ipc::not_built_yet<Json>, ipc::text("agent"), ipc::opt_text("turnId"),
         ipc::opt_text("originMessageId"));
  r.task(
      "needs_mission_continue",
      [](shell::App& app, std::string item_id, std::string answer, std::optional<std::uint64_t> version,
         std::optional<bool> approve) {
        return needs_mission_continue(app, std::move(item_id), std::move(answer), version, approve);
      },
      ipc::app_handle, ipc::text("itemId"), ipc::text("answer"), ipc::opt_u64("expectedVersion"),
      ipc::opt_flag("approve"));
  r.task(
      "needs_mission_stop",
      [](shell::App& app, std::string item_id, std::vector<std::string> also) {
        return needs_mission_stop(app, std::move(item_id), std::move(also));
      },
      ipc::app_handle, ipc::text("itemId"), ipc::text_list("also"));
  r.task(
      "needs_snooze",
      [](shell::App& app, std::string item_id, std::optional<double> until) {
        return needs_snooze(app, std::move(item_id), until);
      },
      ipc::app_handle, ipc::text("itemId"), ipc::opt_number("until"));
  r.task("needs_stuck_clear", ipc::not_built_yet<Json>, ipc::text("clearId"),
         ipc::record_list<StuckRunRef>("runs"));
  r.task("needs_you_decide", needs_you_decide, ipc::app_handle, ipc::text("itemId"), ipc::text("decision"),
         ipc::opt_text("bindingDigest"), ipc::opt_i64("expectedVersion"), ipc::opt_text("attestation"));
  r.task("needs_you_list", [](shell::App& app) { return needs_you_list(app); }, ipc::app_handle);
  r.task("role_switch_set", ipc::not_built_yet<Json>, ipc::text("groupId"), ipc::opt_text("routineId"),
         ipc::opt_text("watchId"), ipc::flag("enabled"));
}

}  // namespace roles
