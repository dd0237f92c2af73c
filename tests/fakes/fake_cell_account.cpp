// The account endpoints of the fake cell: delivery tokens, issue reports, the connection set-up
// paths and an agent's JSON-RPC endpoint.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "fakes/fake_cell.h"
#include "fakes/fake_cell_apps.h"

namespace fakes {

// Registers handlers that keep delivery tokens and issue reports in memory, echo the connection
// set-up calls and answer an agent's cancel request. route_account_endpoints creates the shared
// state and wraps each handler so that authorisation is settled before a body is read or anything
// is stored. Both token collections run through token_collection, which gets its own list and the
// one mutex. Tests read the lists back through the accessors at the end, which need that state to
// have been created first.
struct FakeCell::AccountEndpoints {
  // Guards all three lists, which request handlers change while a test may be reading them.
  mutable std::mutex mu;
  std::vector<std::string> push_tokens;
  std::vector<std::string> live_activity_tokens;
  std::vector<Json> issues;
};

namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

// Gives -1 for a character that is no hex digit, so callers can test a pair before combining it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%2Fb" into "a/b". An incomplete or malformed escape such as "%4" or "%zz" is copied as
// it stands, and "+" stays a plus.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// True only for an object with exactly these keys, each a string: the size check turns away extra
// fields. An empty string passes. `contains` must come before the lookup, because a const Json may
// not be indexed by a missing key.
bool texts(const Json& body, std::initializer_list<const char*> keys) {
  if (body.is_discarded() || !body.is_object() || body.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&](const char* k) { return body.contains(k) && body[k].is_string(); });
}

// The token after `collection` + "/" in the raw target, decoded; none for another path.
std::optional<std::string> token_in(const Recorded& r, std::string_view collection) {
  // The query goes first, so "/me/push-tokens/a%2Fb?x=1" yields "a/b".
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  // Requiring the slash keeps a longer name that merely starts with the collection from matching.
  if (!path.starts_with(collection) || path.size() <= collection.size() || path[collection.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = path.substr(collection.size() + 1);
  // Checked before decoding, so a token may contain an escaped slash but not a literal one. An
  // empty segment gives an empty token, not none.
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decoded(rest);
}

// POST registers the body's token; DELETE of one segment removes it.
Answer token_collection(const Recorded& r, std::string_view collection,
                        std::initializer_list<const char*> keys, std::mutex& mu,
                        std::vector<std::string>& kept) {
  if (r.method == "POST" && r.path == collection) {
    Json body = body_json(r);
    if (!texts(body, keys)) return Answer::json(422, {{"detail", "malformed registration"}});
    std::lock_guard lock(mu);
    // Duplicates are kept: a token registered twice is listed twice, and each DELETE removes its
    // oldest remaining copy.
    kept.push_back(body["token"]);
    return Answer::json(200, {{"registered", body["token"]}});
  }
  if (r.method == "DELETE") {
    auto token = token_in(r, collection);
    if (!token) return Answer::json(404, {{"detail", "Not Found"}});
    std::lock_guard lock(mu);
    auto it = std::find(kept.begin(), kept.end(), *token);
    if (it == kept.end()) return Answer::json(404, {{"detail", "Unknown token"}});
    kept.erase(it);
    return Answer::reply(204);
  }
  return Answer::json(405, {{"detail", "Method Not Allowed"}});
}

// Answers with the request's own "id", or null if it had none, and names the task from params: id
// 7 with params.id "t1" gives id 7 and a result for "t1". The object checks stand before the
// lookups that rely on them.
Answer agent_rpc(const Recorded& r) {
  Json body = body_json(r);
  if (r.method != "POST" || body.is_discarded() || !body.is_object() ||
      body.value("method", "") != "tasks/cancel" || !body.contains("params") || !body["params"].is_object() ||
      !body["params"].contains("id")) {
    return Answer::json(400, {{"detail", "expected tasks/cancel"}});
  }
  return Answer::json(200, {{"jsonrpc", "2.0"},
                            {"id", body.value("id", Json(nullptr))},
                            {"result", {{"id", body["params"]["id"]}, {"status", {{"state", "canceled"}}}}}});
}

}  // namespace

void FakeCell::route_account_endpoints() {
  account_ = std::make_shared<AccountEndpoints>();
  // Handlers hold their own reference to the state, so they don't go through the cell to reach it.
  auto state = account_;
  // The wrapper calls authorize on this cell for every request, so the cell must outlive its
  // handlers. A refused request gets 401 and never reaches the inner handler.
  auto authorized = [this](Handler h) {
    return [this, h = std::move(h)](const Recorded& r) { return authorize(r) ? h(r) : unauthorized(); };
  };
  expect(
      "POST", "/me/push-tokens",
      {Shape().need("device_id", STRING).need("env", STRING).need("platform", STRING).need("token", STRING),
       Shape()});
  expect("POST", "/me/live-activity-tokens",
         {Shape().need("agent", STRING).need("env", STRING).need("token", STRING), Shape()});
  // No method is fixed here, since token_collection tells POST from DELETE itself and answers 405
  // to others.
  route("", "/me/push-tokens", authorized([state](const Recorded& r) {
          return token_collection(r, "/me/push-tokens", {"device_id", "env", "platform", "token"}, state->mu,
                                  state->push_tokens);
        }));
  route("", "/me/live-activity-tokens", authorized([state](const Recorded& r) {
          return token_collection(r, "/me/live-activity-tokens", {"agent", "env", "token"}, state->mu,
                                  state->live_activity_tokens);
        }));
  // A report is whatever the page hands on: unchecked.
  route("POST", "/me/issues", authorized([state](const Recorded& r) {
          // One lock covers both the push and the count, so ids follow storage order: the first
          // report is "issue_1".
          std::lock_guard lock(state->mu);
          state->issues.push_back(body_json(r));
          return Answer::json(201, {{"id", fmt::format("issue_{}", state->issues.size())}});
        }));
  // Returns the target as received, query included, so a caller can check exactly what was sent.
  auto echo = authorized([](const Recorded& r) {
    return Answer::json(200, {{"method", r.method}, {"target", r.target}});
  });
  route("GET", "/me/connectors", authorized([](const Recorded&) {
          return Answer::json(200, {{"connectors", Json::array()}});
        }));
  for (const char* prefix : {"/me/shopify", "/me/connectors", "/me/provider-keys", "/fleet/ad-accounts",
                             "/me/google-oauth-app", "/me/collaboration/integrations",
                             "/me/service-connections", "/me/connections", "/me/agents", "/fleet/agents"}) {
    route("", prefix, echo);
  }
  // agent_rpc has no authorisation check of its own, so it is wrapped before being handed over.
  route_app_endpoints(*this, authorized(agent_rpc));
}

std::vector<std::string> FakeCell::push_tokens() const {
  // The list is copied while the lock is held, so the caller's snapshot doesn't change with later
  // requests.
  std::lock_guard lock(account_->mu);
  return account_->push_tokens;
}

std::vector<std::string> FakeCell::live_activity_tokens() const {
  std::lock_guard lock(account_->mu);
  return account_->live_activity_tokens;
}

std::vector<Json> FakeCell::issues() const {
  std::lock_guard lock(account_->mu);
  return account_->issues;
}

}  // namespace fakes
