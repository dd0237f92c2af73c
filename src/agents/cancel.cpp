#include "agents/cancel.h"

#include <utility>

#include "a2a/agent_http.h"
#include "a2a/turn.h"

namespace agents {

namespace {

bool sleep_with(const CancelOptions& options, std::chrono::milliseconds d, std::stop_token stop) {
  return options.sleep ? options.sleep(d, stop) : rt::sleep_for(d, stop);
}

}  // namespace

void cancel_guard_task(std::stop_source cancel, const CancelOptions& options) {
  options.spawn(
      [cancel = std::move(cancel), sleep = options.sleep, delay = options.guard_delay](std::stop_token) {
        // The guard outlives its caller and must not be cut short by the pool, so it waits unstoppably.
        if (sleep) {
          (void)sleep(delay, std::stop_token{});
        } else {
          (void)rt::sleep_for(delay, std::stop_token{});
        }
        cancel.request_stop();
      });
}

base::Result<void> cancel_task(state::AppState& state, const std::string& agent_id,
                               const CancelOptions& options, std::stop_token stop) {
  auto connection = state.lookup_agent_connection(agent_id);
  if (!connection) return {};
  const std::shared_ptr<const a2a::ActiveStream> record = a2a::active_stream_of(**connection);
  if (!record) return {};

  // Copies: the send may clear or replace its record while this waits.
  const a2a::AgentHttpClient client = record->client;
  const std::string endpoint = record->endpoint;
  const std::optional<std::string> token = record->token;
  std::stop_source cancel = record->turn.cancel;
  const std::shared_ptr<a2a::TaskIdSlot> task_id_slot = record->turn.task_id;

  cancel_guard_task(cancel, options);

  std::optional<std::string> task_id = task_id_slot->get();
  for (int waits = 0; !task_id && waits < TASK_ID_WAITS; ++waits) {
    (void)sleep_with(options, TASK_ID_WAIT_STEP, stop);
    task_id = task_id_slot->get();
  }
  if (!task_id) {
    cancel.request_stop();
    return {};
  }

  auto cancelled = a2a::cancel_agent_task(client, endpoint, *task_id, token, stop);
  // A refused cancel leaves the agent streaming, so the stream is ended here; an accepted one is
  // ended by the agent with the task's final state, or by the guard.
  if (!cancelled) cancel.request_stop();
  return cancelled;
}

base::Result<void> cancel_remote_task(state::AppState& state, const std::string& agent_id,
                                      const std::string& task_id, std::stop_token stop) {
  auto connection = TRY(state.lookup_agent_connection(agent_id));
  auto token = TRY(a2a::agent_bearer_token(*connection, stop));
  return a2a::cancel_agent_task(connection->client, connection->base_url, task_id, token, stop);
}

}  // namespace agents
