#include "agents/commands.h"

#include "agents/agent_endpoint.h"
#include "agents/app_token.h"
#include "agents/apps.h"
#include "agents/cancel.h"
#include "agents/chat_context.h"
#include "agents/connect.h"
#include "agents/console.h"
#include "agents/file_read.h"
#include "agents/fleet.h"
#include "agents/model_offers.h"
#include "agents/roster.h"
#include "agents/timeline.h"
#include "agents/warm_intents.h"
#include "agents/workspace_list.h"
#include "state/app_state.h"

namespace agents {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task(
      "agent_ability_enable",
      [](shell::App& app, const std::string& agent_name, const std::string& setting_key,
         const std::optional<std::string>& capability_id) {
        return agent_ability_enable(account::AppHandle{&app, nullptr, std::nullopt}, agent_name, setting_key,
                                    capability_id);
      },
      ipc::app_handle, ipc::text("agentName"), ipc::text("settingKey"), ipc::opt_text("capabilityId"));
  r.task(
      "agent_ai_connection",
      [](shell::App& app, const std::string& agent_name) {
        return agent_ai_connection(account::AppHandle{&app, nullptr, std::nullopt}, agent_name);
      },
      ipc::app_handle, ipc::text("agentName"));
  r.task(
      "agent_capabilities",
      [](shell::App& app, const std::string& agent_name) {
        return agent_capabilities(account::AppHandle{&app, nullptr, std::nullopt}, agent_name);
      },
      ipc::app_handle, ipc::text("agentName"));
  r.quick(
      "agent_connected",
      [](state::AppState& state, const std::string& agent_id) { return state.is_agent_connected(agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "agent_episode",
      [](shell::App& app, state::AppState& state, const std::string& agent_id, const std::string& episode_id,
         const std::optional<std::string>& passage_id) {
        return agent_episode(account::AppHandle{&app, &state, std::nullopt}, state, agent_id, episode_id,
                             passage_id);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("episodeId"),
      ipc::opt_text("passageId"));
  r.task(
      "agent_files",
      [](state::AppState& state, const std::string& agent_id, const std::optional<std::string>& session_id) {
        return agent_files(state, agent_id, session_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::opt_text("sessionId"));
  r.task(
      "agent_files_page",
      [](state::AppState& state, const std::string& agent_id, const std::optional<std::string>& q,
         const std::optional<std::string>& kind, const std::optional<std::string>& sort,
         std::optional<std::uint32_t> limit, const std::optional<std::string>& cursor) {
        return agent_files_page(state, agent_id, q, kind, sort, limit, cursor);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::opt_text("q"),
      ipc::opt_text("kind"), ipc::opt_text("sort"), ipc::opt_u32("limit"), ipc::opt_text("cursor"));
  r.task(
      "agent_files_remove",
      [](state::AppState& state, const std::string& agent_id, const std::vector<std::string>& ids) {
        return agent_files_remove(state, agent_id, ids);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text_list("ids"));
  r.task(
      "agent_inference_budget",
      [](shell::App& app, const std::string& agent_name) {
        return agent_inference_budget(account::AppHandle{&app, nullptr, std::nullopt}, agent_name);
      },
      ipc::app_handle, ipc::text("agentName"));
  r.task(
      "agent_thread_messages",
      [](state::AppState& state, const std::string& agent_id, const std::string& session_id) {
        return agent_thread_messages(state, agent_id, session_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("sessionId"));
  r.task(
      "agent_threads",
      [](state::AppState& state, const std::string& agent_id) { return agent_threads(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "agent_timeline",
      [](state::AppState& state, const std::string& agent_id, std::optional<double> before,
         std::optional<std::uint32_t> limit, std::optional<std::uint32_t> version,
         const std::optional<std::string>& cursor, const std::optional<std::string>& anchor_id,
         const std::optional<std::string>& direction) {
        return agent_timeline(state, agent_id,
                              TimelineQuery{before, limit, version, cursor, anchor_id, direction});
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::opt_number("before"),
      ipc::opt_u32("limit"), ipc::opt_u32("version"), ipc::opt_text("cursor"), ipc::opt_text("anchorId"),
      ipc::opt_text("direction"));
  r.task(
      "agent_timeline_search",
      [](state::AppState& state, const std::string& agent_id, const std::string& q,
         const std::optional<std::string>& cursor) {
        return agent_timeline_search(state, agent_id, q, cursor);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("q"), ipc::opt_text("cursor"));
  r.task(
      "agent_usage",
      [](state::AppState& state, const std::string& agent_id) { return agent_usage(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "app_token",
      [](state::AppState& state, const std::string& agent_id, const std::string& slug) {
        return app_token(state, agent_id, slug);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("slug"));
  r.quick("cached_my_agents", [] { return cached_my_agents(); });
  r.task(
      "cancel_remote_task",
      [](state::AppState& state, const std::string& agent_id, const std::string& task_id) {
        return cancel_remote_task(state, agent_id, task_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("taskId"));
  r.task(
      "cancel_scheduled_task",
      [](shell::App& app, const std::string& agent_name, std::int64_t task_id) {
        return cancel_scheduled_task(account::AppHandle{&app, nullptr, std::nullopt}, agent_name, task_id);
      },
      ipc::app_handle, ipc::text("agentName"), ipc::i64("taskId"));
  r.task(
      "cancel_task",
      [](state::AppState& state, const std::string& agent_id) { return cancel_task(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "chat_context_read",
      [](shell::App& app) {
        return chat_context_read(account::AppHandle{&app, nullptr, std::nullopt});
      },
      ipc::app_handle);
  r.task(
      "connect_my_agent",
      [](shell::App& app, state::AppState& state, const std::string& url, const std::string& agent_name) {
        return connect_my_agent(account::AppHandle{&app, &state, std::nullopt}, state, url, agent_name);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("url"), ipc::text("agentName"));
  r.task(
      "console_info",
      [](shell::App& app, state::AppState& state, const std::string& agent_id) {
        return console_info(account::AppHandle{&app, &state, std::nullopt}, state, agent_id);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "create_scheduled_task",
      [](shell::App& app, const std::string& agent_name, const Json& body) {
        return create_scheduled_task(account::AppHandle{&app, nullptr, std::nullopt}, agent_name, body);
      },
      ipc::app_handle, ipc::text("agentName"), ipc::json_value("body"));
  r.task(
      "decide_model_proposal",
      [](shell::App& app, const std::string& proposal_id, const std::string& decision,
         const std::string& surface) {
        return decide_model_proposal(account::AppHandle{&app, nullptr, std::nullopt}, proposal_id, decision,
                                     surface);
      },
      ipc::app_handle, ipc::text("proposalId"), ipc::text("decision"), ipc::text("surface"));
  r.task(
      "delete_app",
      [](state::AppState& state, const std::string& agent_id, const std::string& slug) {
        return delete_app(state, agent_id, slug);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("slug"));
  r.task(
      "disconnect", [](state::AppState& state, const std::string& agent_id) { disconnect(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "list_apps",
      [](state::AppState& state, const std::string& agent_id) { return list_apps(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "list_my_agents",
      [](shell::App& app) {
        return list_my_agents(account::AppHandle{&app, nullptr, std::nullopt});
      },
      ipc::app_handle);
  r.task(
      "manage_agent_memory",
      [](shell::App& app, const std::string& agent_name, const Json& request) {
        return manage_agent_memory(account::AppHandle{&app, nullptr, std::nullopt}, agent_name, request);
      },
      ipc::app_handle, ipc::text("agentName"), ipc::json_value("request"));
  r.task(
      "model_proposal",
      [](shell::App& app, const std::string& proposal_id, const std::string& surface) {
        return model_proposal(account::AppHandle{&app, nullptr, std::nullopt}, proposal_id, surface);
      },
      ipc::app_handle, ipc::text("proposalId"), ipc::text("surface"));
  r.task(
      "read_file_b64",
      [](state::AppState& state, const std::string& agent_id,
         const std::string& uri) -> base::Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(TRY(read_file_b64(state, agent_id, uri)));
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("uri"));
  r.task(
      "reset_agent_inference_budget",
      [](shell::App& app, const std::string& agent_name) {
        return reset_agent_inference_budget(account::AppHandle{&app, nullptr, std::nullopt}, agent_name);
      },
      ipc::app_handle, ipc::text("agentName"));
  // This client never holds a cell wake for the UI to take.
  r.quick("take_cell_wake", [] { return false; });
  r.task(
      "update_scheduled_task",
      [](shell::App& app, const std::string& agent_name, std::int64_t task_id, const Json& body) {
        return update_scheduled_task(account::AppHandle{&app, nullptr, std::nullopt}, agent_name, task_id,
                                     body);
      },
      ipc::app_handle, ipc::text("agentName"), ipc::i64("taskId"), ipc::json_value("body"));
  r.task(
      "vault_store_secret",
      [](state::AppState& state, const std::string& agent_id, const std::string& label,
         const std::string& value) { return vault_store_secret(state, agent_id, label, value); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("label"), ipc::text("value"));
  r.task(
      "warm_agents",
      [](shell::App& app, const std::vector<std::string>& agents, const std::string& reason) {
        return warm_agents(account::AppHandle{&app, nullptr, std::nullopt}, agents, reason);
      },
      ipc::app_handle, ipc::text_list("agents"), ipc::text("reason"));
  r.task(
      "wipe_agent_memory",
      [](shell::App& app, const std::string& agent_name) {
        return wipe_agent_memory(account::AppHandle{&app, nullptr, std::nullopt}, agent_name);
      },
      ipc::app_handle, ipc::text("agentName"));
}

}  // namespace agents
