#include "agents/commands.h"

#include "agents/cancel.h"
#include "agents/connect.h"
#include "agents/roster.h"
#include "agents/warm_intents.h"
#include "agents/workspace_list.h"
#include "state/app_state.h"

namespace agents {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task("agent_ability_enable", ipc::not_built_yet<Json>, ipc::text("agentName"), ipc::text("settingKey"),
         ipc::opt_text("capabilityId"));
  r.task("agent_ai_connection", ipc::not_built_yet<Json>, ipc::text("agentName"));
  r.task("agent_capabilities", ipc::not_built_yet<Json>, ipc::text("agentName"));
  r.quick(
      "agent_connected",
      [](state::AppState& state, const std::string& agent_id) { return state.is_agent_connected(agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("agent_episode", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("episodeId"), ipc::opt_text("passageId"));
  r.task("agent_files", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::opt_text("sessionId"));
  r.task("agent_files_page", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::opt_text("q"), ipc::opt_text("kind"), ipc::opt_text("sort"),
         ipc::opt_u32("limit"), ipc::opt_text("cursor"));
  r.task("agent_files_remove", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text_list("ids"));
  r.task("agent_inference_budget", ipc::not_built_yet<Json>, ipc::text("agentName"));
  r.task("agent_thread_messages", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("sessionId"));
  r.task("agent_threads", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task("agent_timeline", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::opt_number("before"), ipc::opt_u32("limit"), ipc::opt_u32("version"),
         ipc::opt_text("cursor"), ipc::opt_text("anchorId"), ipc::opt_text("direction"));
  r.task("agent_timeline_search", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("q"), ipc::opt_text("cursor"));
  r.task("agent_usage", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task("app_token", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
         ipc::text("slug"));
  r.quick("cached_my_agents", [] { return cached_my_agents(); });
  r.task(
      "cancel_remote_task",
      [](state::AppState& state, const std::string& agent_id, const std::string& task_id) {
        return cancel_remote_task(state, agent_id, task_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("taskId"));
  r.task("cancel_scheduled_task", ipc::not_built_yet<Json>, ipc::text("agentName"), ipc::i64("taskId"));
  r.task(
      "cancel_task",
      [](state::AppState& state, const std::string& agent_id) { return cancel_task(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("chat_context_read", ipc::not_built_yet<Json>);
  r.task(
      "connect_my_agent",
      [](shell::App& app, state::AppState& state, const std::string& url, const std::string& agent_name) {
        return connect_my_agent(signin::AppHandle{&app, &state, std::nullopt}, state, url, agent_name);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("url"), ipc::text("agentName"));
  r.task("console_info", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task("create_scheduled_task", ipc::not_built_yet<Json>, ipc::text("agentName"), ipc::json_value("body"));
  r.task("decide_model_proposal", ipc::not_built_yet<Json>, ipc::text("proposalId"), ipc::text("decision"),
         ipc::text("surface"));
  r.task("delete_app", ipc::not_built_yet<void>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("slug"));
  r.task(
      "disconnect", [](state::AppState& state, const std::string& agent_id) { disconnect(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("list_apps", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task(
      "list_my_agents",
      [](shell::App& app) {
        return list_my_agents(signin::AppHandle{&app, nullptr, std::nullopt});
      },
      ipc::app_handle);
  r.task("manage_agent_memory", ipc::not_built_yet<Json>, ipc::text("agentName"), ipc::json_value("request"));
  r.task("model_proposal", ipc::not_built_yet<Json>, ipc::text("proposalId"), ipc::text("surface"));
  r.task("read_file_b64", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("uri"));
  r.task("reset_agent_inference_budget", ipc::not_built_yet<Json>, ipc::text("agentName"));
  // This client never holds a cell wake for the UI to take.
  r.quick("take_cell_wake", [] { return false; });
  r.task("update_scheduled_task", ipc::not_built_yet<Json>, ipc::text("agentName"), ipc::i64("taskId"),
         ipc::json_value("body"));
  r.task("vault_store_secret", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("label"), ipc::text("value"));
  r.task(
      "warm_agents",
      [](shell::App& app, const std::vector<std::string>& agents, const std::string& reason) {
        return warm_agents(signin::AppHandle{&app, nullptr, std::nullopt}, agents, reason);
      },
      ipc::app_handle, ipc::text_list("agents"), ipc::text("reason"));
  r.task("wipe_agent_memory", ipc::not_built_yet<Json>, ipc::text("agentName"));
}

}  // namespace agents
