/*
 * Posts warm-up intents for agents. A batch call resolves the service context once, cuts the
 * reason and starts one task for each usable name through a spawner; each task then runs the
 * blocking send with its own stop token and drops the result. Failures inside a task therefore
 * never reach the batch caller, which sees only a failed context lookup.
 */
#include "agents/warm_intents.h"

#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"

namespace agents {

void spawn_detached(rt::TaskFn fn) { (void)rt::TaskPool::global().spawn(std::move(fn)); }

// Returns a view into text, so the caller must keep the text alive. Only bytes that begin a
// character are counted, and the cut falls just before the first one over the limit. With "héllo"
// and a limit of 2, h is byte 0, é bytes 1 and 2, and the cut comes at byte 3.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

base::Result<base::Json> send_agent_warm_intent(std::string_view base_url, std::string_view token,
                                                std::string_view agent_name, std::string_view reason,
                                                std::stop_token stop) {
  // "." and ".." are dot segments in a URL path: with "..", /me/agents/../warm-intents would
  // normalise to /me/warm-intents.
  if (agent_name.empty() || agent_name == "." || agent_name == "..") return base::fail("invalid Agent name");
  std::string url = std::string(base_url) + "/me/agents/" +
                    base::percent_encode(agent_name, base::EncodeSet::SpecialPathSegment) + "/warm-intents";
  auto request =
      coordinator::service_request(coordinator::shared_http_client(), http::Method::Post, std::move(url));
  request.bearer_auth(token);
  // nlohmann's object keeps its members in byte order of their keys.
  request.json(base::Json{{"reason", std::string(reason)}, {"surface", "agent"}});
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("agent warm intent: {}", response.error().message);
  return coordinator::read_service_json(std::move(*response), "agent warm intent", stop);
}

void agent_warm_intent_task(std::string base_url, std::string token, std::string agent_name,
                            std::string reason, const TaskSpawner& spawn) {
  // The closure owns its strings because the task can outlive this call, while the send takes only
  // views of them.
  spawn([base_url = std::move(base_url), token = std::move(token), agent_name = std::move(agent_name),
         reason = std::move(reason)](std::stop_token stop) {
    (void)send_agent_warm_intent(base_url, token, agent_name, reason, stop);
  });
}

void connect_warm_intent_task(std::string base_url, std::string token, std::string agent_name,
                              const TaskSpawner& spawn) {
  agent_warm_intent_task(std::move(base_url), std::move(token), std::move(agent_name),
                         std::string(CONNECT_WARM_REASON), spawn);
}

base::Result<void> warm_agents(const account::AppHandle& app, const std::vector<std::string>& agents,
                               const std::string& reason, const TaskSpawner& spawn) {
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  const std::string cut_reason(first_chars(reason, WARM_REASON_MAX_CHARS));
  // The limit counts entries looked at, not intents sent: of 70 entries with 10 blank among the
  // first 64, 54 are started and the last 6 are not tried.
  const std::size_t looked_at = std::min(agents.size(), WARM_AGENTS_MAX);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const std::string_view name = base::trim_unicode_white_space(agents[i]);
    // This length is in bytes after trimming, unlike the reason's limit, which is in characters.
    if (name.empty() || name.size() > WARM_AGENT_NAME_MAX) continue;
    agent_warm_intent_task(context.base_url, context.bearer_token, std::string(name), cut_reason, spawn);
  }
  return {};
}

}  // namespace agents
