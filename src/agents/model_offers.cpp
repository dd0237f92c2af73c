/*
 * Reads a model offer or sends the user's decision on it, and returns the service's answer as
 * text. Both calls take base and token from one service context, build the address with
 * model_proposal_url, parse it and send a single request that cannot be cancelled. The surface is
 * first reduced to one of two words; reading carries it in the query, deciding in the JSON body.
 */
#include "agents/model_offers.h"

#include <fmt/format.h>

#include <utility>

#include "agents/agent_urls.h"
#include "base/form.h"
#include "base/json.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"

namespace agents {

namespace {

constexpr std::string_view READ_LABEL = "get model offer";
constexpr std::string_view DECIDE_LABEL = "model offer";

base::Result<base::Url> parsed(const std::string& href) {
  auto url = base::Url::parse(href);
  if (!url) return base::failf("invalid coordinator URL: {}", url.error().message);
  return std::move(*url);
}

}  // namespace

// Both results are string literals, so the returned view stays valid after the argument is gone.
std::string_view proposal_surface(std::string_view surface) { return surface == "room" ? "room" : "direct"; }

base::Result<std::string> model_proposal(const account::AppHandle& app, std::string_view proposal_id,
                                         std::string_view surface) {
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  const std::string href = TRY(model_proposal_url(context.base_url, proposal_id, std::nullopt));
  base::Url url = TRY(parsed(href));
  std::string query = url.query().value_or("");
  // A query already in the URL is kept: "x=1" becomes "x=1&surface=room", and an empty one becomes
  // "surface=room" without a leading "&".
  if (!query.empty()) query += '&';
  query += base::form_query({{"surface", std::string(proposal_surface(surface))}});
  url.set_search(query);

  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, url);
  request.bearer_auth(context.bearer_token);
  auto response = coordinator::send_service_request(std::move(request), {});
  if (!response) return base::failf("{}: {}", READ_LABEL, response.error().message);
  return coordinator::read_labeled_json(std::move(*response), READ_LABEL, {});
}

base::Result<std::string> decide_model_proposal(const account::AppHandle& app, std::string_view proposal_id,
                                                std::string_view decision, std::string_view surface) {
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  // The decision becomes a path segment, so anything but these two exact words stops here. The
  // service context is obtained first, so its failure is reported ahead of an unknown decision.
  if (decision != "accept" && decision != "dismiss") return base::fail("unknown decision");
  const std::string segment(decision);
  const std::string href = TRY(model_proposal_url(context.base_url, proposal_id, segment));
  const base::Url url = TRY(parsed(href));

  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Post, url);
  request.bearer_auth(context.bearer_token);
  // The inner braces form a key and value pair, which makes this an object such as
  // {"surface":"direct"}.
  request.json(base::Json{{"surface", proposal_surface(surface)}});
  auto response = coordinator::send_service_request(std::move(request), {});
  // Only a transport failure names the decision, as in "accept model offer: ..."; a received
  // answer is read under "model offer" alone.
  if (!response) return base::failf("{} {}: {}", segment, DECIDE_LABEL, response.error().message);
  return coordinator::read_labeled_json(std::move(*response), DECIDE_LABEL, {});
}

}  // namespace agents
