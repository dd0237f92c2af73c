/*
 * Binds the command names the UI calls to the functions that do the work. register_commands fills
 * the registry it is given; an entry holds a name, a callable and the readers that produce the
 * callable's arguments. Commands on a connected agent mostly take the AppState and an "agentId",
 * those on the workspace or fleet take the app handle and often an "agentName". The lambdas do
 * little more than pass their arguments on, so checks and errors belong to the functions called.
 */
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

// Readers match the callable's parameters by position, and the quoted names are the argument keys
// the UI uses, so a changed key must change there too. A function with default arguments is
// wrapped in a lambda, because a function pointer does not carry defaults and would demand a
// reader for each extra parameter.
void register_commands(ipc::Registry& r) {
  using ipc::Json;
  // This function has no default arguments, so its address can be registered directly. A missing
  // "capabilityId" arrives as an empty optional and is sent to the service as null.
  r.task("agent_ability_enable", &agent_ability_enable, ipc::app_handle, ipc::text("agentName"),
         ipc::text("settingKey"), ipc::opt_text("capabilityId"));
  r.task("agent_ai_connection", &agent_ai_connection, ipc::app_handle, ipc::text("agentName"));
  r.task("agent_capabilities", &agent_capabilities, ipc::app_handle, ipc::text("agentName"));
  r.quick(
      "agent_connected",
      [](state::AppState& state, const std::string& agent_id) { return state.is_agent_connected(agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("agent_episode", &agent_episode, ipc::app_handle, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("episodeId"), ipc::opt_text("passageId"));
  r.task(
      "agent_files",
      [](state::AppState& state, const std::string& agent_id, const std::optional<std::string>& session_id) {
        return agent_files(state, agent_id, session_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::opt_text("sessionId"));
  // "q", "kind" and "sort" have the same type, so swapped readers would still compile and quietly
  // mix up the query. Keep the three lists, of lambda parameters, call arguments and readers, in
  // one order.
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
  r.task("agent_inference_budget", &agent_inference_budget, ipc::app_handle, ipc::text("agentName"));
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
  // The braces fill TimelineQuery by position, so this order must follow the order of its members.
  // "limit" and "version" share a type, as do the last three texts, and the compiler would not
  // notice an exchange among them.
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
  // The search text is a required argument here, unlike the optional "q" of agent_files_page.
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
  // Leaves the options at their defaults, so the page probe gets 20 seconds. The default stop
  // token has no stop source, so nothing can end this call early through it.
  r.task(
      "app_token",
      [](state::AppState& state, const std::string& agent_id, const std::string& slug) {
        return app_token(state, agent_id, slug);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("slug"));
  r.quick("cached_my_agents", [] { return cached_my_agents(); });
  // The task id comes from the UI and no running stream is touched, whereas cancel_task finds the
  // id in the stream that is active.
  r.task(
      "cancel_remote_task",
      [](state::AppState& state, const std::string& agent_id, const std::string& task_id) {
        return cancel_remote_task(state, agent_id, task_id);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("taskId"));
  // Scheduled tasks have 64-bit integer ids and belong to an agent name; the "taskId" of
  // cancel_remote_task is a text.
  r.task("cancel_scheduled_task", &cancel_scheduled_task, ipc::app_handle, ipc::text("agentName"),
         ipc::i64("taskId"));
  // With the default options this can wait about 4 seconds for the task id (40 steps of 100 ms)
  // before it gives up and ends the stream locally. The guard it starts ends the stream after 15
  // seconds in any case.
  r.task(
      "cancel_task",
      [](state::AppState& state, const std::string& agent_id) { return cancel_task(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("chat_context_read", &chat_context_read, ipc::app_handle);
  // The "url" given here is also the key under which the connection is stored, so it is the value
  // the UI later passes as "agentId" to commands such as list_apps, delete_app and disconnect.
  r.task(
      "connect_my_agent",
      [](shell::App& app, state::AppState& state, const std::string& url, const std::string& agent_name) {
        return connect_my_agent(app, state, url, agent_name);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("url"), ipc::text("agentName"));
  r.task("console_info", &console_info, ipc::app_handle, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task("create_scheduled_task", &create_scheduled_task, ipc::app_handle, ipc::text("agentName"),
         ipc::json_value("body"));
  // "proposalId", "decision" and "surface" are all plain texts, so only their order keeps them
  // apart.
  r.task("decide_model_proposal", &decide_model_proposal, ipc::app_handle, ipc::text("proposalId"),
         ipc::text("decision"), ipc::text("surface"));
  r.task(
      "delete_app",
      [](state::AppState& state, const std::string& agent_id, const std::string& slug) {
        return delete_app(state, agent_id, slug);
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("slug"));
  // The lambda returns nothing, so this command has no error of its own to report.
  r.task(
      "disconnect", [](state::AppState& state, const std::string& agent_id) { disconnect(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task(
      "list_apps",
      [](state::AppState& state, const std::string& agent_id) { return list_apps(state, agent_id); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"));
  r.task("list_my_agents", &list_my_agents, ipc::app_handle);
  r.task("manage_agent_memory", &manage_agent_memory, ipc::app_handle, ipc::text("agentName"),
         ipc::json_value("request"));
  r.task("model_proposal", &model_proposal, ipc::app_handle, ipc::text("proposalId"), ipc::text("surface"));
  // The return type is stated because TRY may leave the lambda with an error while the last line
  // returns JSON; the compiler could not deduce one type from both.
  r.task(
      "read_file_b64",
      [](state::AppState& state, const std::string& agent_id,
         const std::string& uri) -> base::Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(TRY(read_file_b64(state, agent_id, uri)));
      },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("uri"));
  r.task("reset_agent_inference_budget", &reset_agent_inference_budget, ipc::app_handle,
         ipc::text("agentName"));
  // This client never holds a cell wake for the UI to take.
  r.quick("take_cell_wake", [] { return false; });
  r.task("update_scheduled_task", &update_scheduled_task, ipc::app_handle, ipc::text("agentName"),
         ipc::i64("taskId"), ipc::json_value("body"));
  // Label and value have the same type: exchanging them would pass the secret where the label
  // belongs, and it would still compile.
  r.task(
      "vault_store_secret",
      [](state::AppState& state, const std::string& agent_id, const std::string& label,
         const std::string& value) { return vault_store_secret(state, agent_id, label, value); },
      ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("label"), ipc::text("value"));
  // Takes the app handle and a list of agents instead of one "agentId", so no connection is named
  // here.
  r.task(
      "warm_agents",
      [](shell::App& app, const std::vector<std::string>& agents, const std::string& reason) {
        return warm_agents(app, agents, reason);
      },
      ipc::app_handle, ipc::text_list("agents"), ipc::text("reason"));
  r.task("wipe_agent_memory", &wipe_agent_memory, ipc::app_handle, ipc::text("agentName"));
}

}  // namespace agents
