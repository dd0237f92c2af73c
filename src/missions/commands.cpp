/*
 * Binds command names to the functions that carry them out, with the payload key for each
 * argument. Each one is registered as a task, so its arguments are read and its handler runs on
 * the task pool, leaving the event-loop thread free. The calls must come before the registry is
 * frozen, and the owner recorded for them is whatever set_owner() last named.
 */
#include "missions/commands.h"

#include "missions/agency.h"
#include "missions/jobs.h"
#include "missions/missions.h"
#include "missions/workspace_apps.h"

namespace missions {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  // Keys are matched to handler parameters by position, not by name. Swapping "domain" and
  // "purpose" would still compile, as both are text, and would pass each value to the wrong
  // parameter.
  r.task("adjust_mission_budget", adjust_mission_budget, ipc::app_handle, ipc::text("missionId"),
         ipc::text("domain"), ipc::number("amount"), ipc::text("purpose"));
  r.task("create_job", create_job, ipc::app_handle, ipc::text("title"), ipc::text("goal"), ipc::text("kind"),
         ipc::text("privacyBoundary"), ipc::text_list("agents"));
  // json_value hands the handler the value under "spec" as Json, so its inner fields are not
  // described in the command's argument list.
  r.task("create_mission", create_mission, ipc::app_handle, ipc::json_value("spec"));
  r.task("decide_mission_approval", decide_mission_approval, ipc::app_handle, ipc::text("missionId"),
         ipc::text("approvalId"), ipc::text("decision"), ipc::i64("expectedVersion"), ipc::text("note"));
  r.task("decide_mission_goal_proposal", decide_mission_goal_proposal, ipc::app_handle,
         ipc::text("proposalId"), ipc::text("decision"), ipc::text("note"));
  r.task("get_agency_charter", get_agency_charter, ipc::app_handle);
  r.task("get_agent_app_package", get_agent_app_package, ipc::app_handle, ipc::text("packageId"));
  // At 7 characters this name is exactly the shortest the registry takes; a shorter one would be
  // recorded as a fault and make freeze() fail.
  r.task("get_job", get_job, ipc::app_handle, ipc::text("jobId"));
  r.task("list_agent_app_packages", list_agent_app_packages, ipc::app_handle);
  r.task("list_jobs", list_jobs, ipc::app_handle);
  r.task("list_mission_goal_proposals", list_mission_goal_proposals, ipc::app_handle);
  r.task("list_shared_apps", list_shared_apps, ipc::app_handle);
  r.task("pause_job", pause_job, ipc::app_handle, ipc::text("jobId"), ipc::flag("paused"));
  r.task("post_job_message", post_job_message, ipc::app_handle, ipc::text("jobId"), ipc::text("text"));
  r.task("reconcile_mission_compute", reconcile_mission_compute, ipc::app_handle, ipc::text("missionId"),
         ipc::text("reconciliationId"));
  // This name has 33 characters, the longest the registry takes, so lengthening it by one would
  // make freeze() fail.
  r.task("reconcile_mission_external_action", reconcile_mission_external_action, ipc::app_handle,
         ipc::text("missionId"), ipc::text("actionId"), ipc::i64("expectedVersion"));
  r.task("resolve_mission_compute", resolve_mission_compute, ipc::app_handle, ipc::text("missionId"),
         ipc::text("reconciliationId"), ipc::text("resolution"), ipc::i64("expectedVersion"),
         ipc::text("note"));
  r.task("reverse_mission_external_action", reverse_mission_external_action, ipc::app_handle,
         ipc::text("missionId"), ipc::text("actionId"), ipc::i64("expectedVersion"), ipc::text("reason"));
  r.task("review_agent_app_package", review_agent_app_package, ipc::app_handle, ipc::text("packageId"),
         ipc::text("status"), ipc::text("expectedContentHash"), ipc::json_value("checklist"),
         ipc::text("note"));
  r.task("set_agency_charter", set_agency_charter, ipc::app_handle, ipc::json_value("charter"),
         ipc::i64("expectedVersion"));
  // "conclusion" is the one optional argument in this list: the handler receives a
  // std::optional<std::string> for it.
  r.task("set_mission_state", set_mission_state, ipc::app_handle, ipc::text("missionId"), ipc::text("state"),
         ipc::i64("expectedVersion"), ipc::opt_text("conclusion"));
  r.task("stop_job", stop_job, ipc::app_handle, ipc::text("jobId"), ipc::text("reason"));
  r.task("verify_mission_external_action", verify_mission_external_action, ipc::app_handle,
         ipc::text("missionId"), ipc::text("actionId"), ipc::text("state"), ipc::i64("expectedVersion"),
         ipc::text("note"));
  r.task("workspace_agent_apps", workspace_agent_apps, ipc::app_handle, ipc::text("agent"));
  // The lambda fixes the call to an app and two strings. Its references point into the argument
  // slots of the running call, so they hold until the handler returns and must not be kept longer.
  r.task(
      "workspace_app_token",
      [](shell::App& app, const std::string& agent, const std::string& slug) {
        return workspace_app_token(app, agent, slug);
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("slug"));
}

}  // namespace missions
