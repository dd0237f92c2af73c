/*
 * Binds command names to the functions of this namespace that carry them out. Each entry gives a
 * name, a callable and one reader per parameter, starting with ipc::app_handle for the shell::App.
 * Where a lambda stands in between, it hands the arguments on and leaves out trailing parameters
 * such as the CellTimeouts of needs_snooze, so that their defaults apply. A reader settles the
 * kind of a value and whether it may be absent; rules on ids, sizes and choices belong to the
 * called functions.
 */
#include "roles/commands.h"

#include "roles/agenda.h"
#include "roles/ai_settings.h"
#include "roles/needs_you.h"
#include "roles/reply_info.h"
#include "roles/role_switches.h"
#include "roles/stuck_runs.h"

namespace roles {

// Readers pair with parameters by position, and the quoted key is the name of the argument in the
// call. Two readers of the same kind in the wrong order would still compile: swapping "from" and
// "to" in agenda_read would exchange the two values without an error here.
void register_commands(ipc::Registry& r) {
  r.task(
      "agenda_app_trigger",
      [](shell::App& app, std::string trigger_id, std::optional<std::string> state) {
        return agenda_app_trigger(app, std::move(trigger_id), std::move(state));
      },
      ipc::app_handle, ipc::text("triggerId"), ipc::opt_text("state"));
  r.task(
      "agenda_read",
      [](shell::App& app, std::optional<std::string> agent, std::string from, std::string to,
         std::optional<bool> open_runs) {
        return agenda_read(app, std::move(agent), std::move(from), std::move(to), open_runs);
      },
      ipc::app_handle, ipc::opt_text("agent"), ipc::text("from"), ipc::text("to"), ipc::opt_flag("openRuns"));
  r.task(
      "agenda_reminder_stop",
      [](shell::App& app, std::string agent, std::uint64_t reminder_id) {
        return agenda_reminder_stop(app, std::move(agent), reminder_id);
      },
      ipc::app_handle, ipc::text("agent"), ipc::u64("reminderId"));
  r.task(
      "agenda_run_cancel",
      [](shell::App& app, std::string run_id) { return agenda_run_cancel(app, std::move(run_id)); },
      ipc::app_handle, ipc::text("runId"));
  r.task(
      "agent_auto_pick",
      [](shell::App& app, std::string agent) { return agent_auto_pick(app, std::move(agent)); },
      ipc::app_handle, ipc::text("agent"));
  r.task(
      "agent_roles_list",
      [](shell::App& app, std::string agent) { return agent_roles_list(app, std::move(agent)); },
      ipc::app_handle, ipc::text("agent"));
  r.task(
      "ai_model_names", [](shell::App& app) { return ai_model_names(app); }, ipc::app_handle);
  r.task(
      "business_timezone", [](shell::App& app) { return business_timezone(app); }, ipc::app_handle);
  // The readers let both message ids be absent; chat_reply_info then refuses a call that names
  // neither.
  r.task(
      "chat_reply_info",
      [](shell::App& app, std::string agent, std::optional<std::string> turn_id,
         std::optional<std::string> origin_message_id) {
        return chat_reply_info(app, std::move(agent), std::move(turn_id), std::move(origin_message_id));
      },
      ipc::app_handle, ipc::text("agent"), ipc::opt_text("turnId"), ipc::opt_text("originMessageId"));
  // The version is unsigned here but signed in needs_you_decide, which is why the two entries use
  // different readers for the same key.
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
  // A missing "until" has a meaning: needs_snooze then sends a Delete instead of a Put.
  r.task(
      "needs_snooze",
      [](shell::App& app, std::string item_id, std::optional<double> until) {
        return needs_snooze(app, std::move(item_id), until);
      },
      ipc::app_handle, ipc::text("itemId"), ipc::opt_number("until"));
  // Each element of "runs" becomes a StuckRunRef, whose fields() marks both members as required.
  r.task(
      "needs_stuck_clear",
      [](shell::App& app, std::string clear_id, std::vector<StuckRunRef> runs) {
        return needs_stuck_clear(app, std::move(clear_id), std::move(runs));
      },
      ipc::app_handle, ipc::text("clearId"), ipc::record_list<StuckRunRef>("runs"));
  // Needs no lambda because needs_you_decide has no defaulted parameters. A function pointer
  // carries no default arguments, so a function that relies on them cannot be passed this way.
  r.task("needs_you_decide", needs_you_decide, ipc::app_handle, ipc::text("itemId"), ipc::text("decision"),
         ipc::opt_text("bindingDigest"), ipc::opt_i64("expectedVersion"), ipc::opt_text("attestation"));
  r.task(
      "needs_you_list", [](shell::App& app) { return needs_you_list(app); }, ipc::app_handle);
  // Both ids are optional to the readers; role_switch_body later accepts exactly one of them.
  r.task(
      "role_switch_set",
      [](shell::App& app, std::string group_id, std::optional<std::string> routine_id,
         std::optional<std::string> watch_id, bool enabled) {
        return role_switch_set(app, std::move(group_id), std::move(routine_id), std::move(watch_id), enabled);
      },
      ipc::app_handle, ipc::text("groupId"), ipc::opt_text("routineId"), ipc::opt_text("watchId"),
      ipc::flag("enabled"));
}

}  // namespace roles
