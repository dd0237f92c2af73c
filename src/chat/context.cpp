/*
 * Settles the chat context id for a send or a selection, asking the service over HTTP when the
 * agent is a managed one. set_context looks up the connection and passes it to
 * reserve_chat_context, which either returns the given id and starts a warm intent beside it, or
 * requests a new id. Both requests get their URL and bearer token from the service context through
 * agent_post, and both run inside run_bounded here, so a waiter leaves at its limit even if the
 * request is still going. A failed request ends as "no id"; a failed connection lookup is the one
 * error set_context returns.
 */
#include "chat/context.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "a2a/agent_http.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"

namespace chat {
namespace {

// Runs `fn` on a task of its own and waits at most `limit` for it. When the limit passes first,
// the task is asked to stop and left to end by itself; nothing of its outcome is kept.
template <class T>
std::optional<T> run_bounded(std::function<T(std::stop_token)> fn, std::chrono::milliseconds limit) {
  // Shared between the waiter and the task through a shared_ptr, because a task that outlives the
  // limit still locks the mutex and writes its value after the waiter has returned.
  struct Box {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;
  };
  auto box = std::make_shared<Box>();
  rt::TaskHandle task = rt::TaskPool::global().spawn([box, fn = std::move(fn)](std::stop_token stop) {
    std::optional<T> value;
    // Caught here so the waiter is released at once; the fault still reaches the panic hook.
    try {
      // When fn throws, value stays empty and done is still set below, so the waiter gets nullopt
      // at once instead of sitting out the limit.
      value.emplace(fn(stop));
    } catch (const std::exception& e) {
      rt::report_panic({e.what(), {}, {}});
    } catch (...) {
      rt::report_panic({"unknown exception", {}, {}});
    }
    // Taken only after fn has returned: holding it during the call would keep the waiter from
    // waking at its limit.
    std::lock_guard lock(box->mu);
    box->value = std::move(value);
    box->done = true;
    box->cv.notify_all();
  });
  std::unique_lock lock(box->mu);
  // The predicate covers a task that finished before the wait began, as well as spurious wakeups.
  if (!box->cv.wait_for(lock, limit, [&] { return box->done; })) {
    task.abort();
    return std::nullopt;
  }
  return std::move(box->value);
}

bool is_dot_segment(std::string_view name) { return name == "." || name == ".."; }

// {route}/me/agents/{name}/{leaf} on the route the service context names.
base::Result<http::RequestBuilder> agent_post(const coordinator::ServiceContext& context,
                                              std::string_view agent_name, std::string_view leaf) {
  // The name becomes a path segment, and URL rules resolve dot segments: "/me/agents/../contexts"
  // would turn into "/me/contexts", a different endpoint.
  if (is_dot_segment(agent_name)) return base::fail("invalid agent name");
  auto url =
      TRY(coordinator::coordinator_url_with_path(context.base_url, {"me", "agents", agent_name, leaf}));
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Post, url);
  request.bearer_auth(context.bearer_token);
  return request;
}

}  // namespace

void spawn_detached(rt::TaskFn fn) { (void)rt::TaskPool::global().spawn(std::move(fn)); }

base::Result<base::Json> send_chat_warm_intent(const account::AppHandle& app, std::string_view agent_name,
                                               std::string_view context_id, std::string_view reason,
                                               std::stop_token stop) {
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  auto request = TRY(agent_post(context, agent_name, "warm-intents"));
  // nlohmann's object keeps its members in byte order of their keys.
  request.json(base::Json{
      {"context_id", std::string(context_id)}, {"reason", std::string(reason)}, {"surface", "chat"}});
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("chat warm intent: {}", response.error().message);
  return coordinator::read_service_json(std::move(*response), "chat warm intent", stop);
}

void chat_warm_intent_task(account::AppHandle app, std::string agent_name, std::string context_id,
                           std::string reason, const ContextOptions& options) {
  // The limit is copied out of options because options is a reference that may be gone when the
  // task runs. The arguments are moved in for the same reason.
  options.spawn([app = std::move(app), agent_name = std::move(agent_name), context_id = std::move(context_id),
                 reason = std::move(reason), limit = options.warm_intent_limit](std::stop_token) {
    (void)run_bounded<bool>(
        [=](std::stop_token stop) {
          // Captured by copy, since this inner task can outlive the outer one once the limit has
          // passed.
          return send_chat_warm_intent(app, agent_name, context_id, reason, stop).has_value();
        },
        limit);
  });
}

std::optional<std::string> request_chat_context(const account::AppHandle& app, std::string_view agent_name,
                                                std::string_view reason, std::stop_token stop) {
  auto context = coordinator::service_context(app);
  if (!context) return std::nullopt;
  auto request = agent_post(*context, agent_name, "contexts");
  if (!request) return std::nullopt;
  request->json(base::Json{{"reason", std::string(reason)}});
  auto response = coordinator::send_service_request(std::move(*request), stop);
  if (!response) return std::nullopt;
  auto answer = coordinator::read_service_json(std::move(*response), "chat context", stop);
  // An answer that is not an object, lacks the key, or holds a non-string or empty id counts as no
  // id, just like a failed request; the caller cannot tell these apart.
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("context_id");
  if (it == answer->end() || !it->is_string()) return std::nullopt;
  std::string id = it->get<std::string>();
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> reserve_chat_context(const std::optional<std::string>& context_id,
                                                const account::AppHandle& app,
                                                const std::shared_ptr<a2a::AgentConnection>& connection,
                                                std::string_view reason, const ContextOptions& options) {
  // No request is made for an unmanaged agent, so an absent id stays absent.
  if (!connection->workspace_agent_name) return context_id;
  const std::string& name = *connection->workspace_agent_name;
  if (context_id) {
    chat_warm_intent_task(app, name, *context_id, std::string(reason), options);
    return context_id;
  }
  // The service sets no limit of its own; a send never waits longer than this for its context.
  auto reserved = run_bounded<std::optional<std::string>>(
      [app, name, reason = std::string(reason)](std::stop_token stop) {
        return request_chat_context(app, name, reason, stop);
      },
      options.reservation_limit);
  // Two levels of optional: the outer is empty on a timeout or an exception, the inner when the
  // request gave no usable id. Both collapse to none.
  return reserved ? std::move(*reserved) : std::nullopt;
}

base::Result<base::Json> set_context(const account::AppHandle& app, const state::AppState& state,
                                     const std::string& agent_id,
                                     const std::optional<std::string>& context_id,
                                     const std::optional<std::string>& reason,
                                     const ContextOptions& options) {
  const std::shared_ptr<a2a::AgentConnection> connection = TRY(state.lookup_agent_connection(agent_id));
  const std::string why = reason ? *reason : std::string(SELECT_REASON);
  // Can block the caller for up to reservation_limit when a managed agent comes without an id.
  const std::optional<std::string> settled = reserve_chat_context(context_id, app, connection, why, options);
  if (!connection->workspace_agent_name) {
    // The lambda holds the shared_ptr, so the connection stays alive until the prewarm ends, even
    // if the state drops it meanwhile.
    options.spawn([connection](std::stop_token stop) { (void)a2a::prewarm_agent(*connection, stop); });
  }
  return settled ? base::Json(*settled) : base::Json(nullptr);
}

}  // namespace chat
