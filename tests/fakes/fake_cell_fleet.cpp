/*
 * Answers the fleet management, agent connection and model proposal endpoints of a FakeCell. Each
 * route authorises, splits the path into segments and compares them with the known endpoints;
 * under /fleet/agents and /me/agents an unmatched request is echoed back, under
 * /me/model-proposals it gets a 404. Scheduled tasks and account connections live in two
 * mutex-guarded stores shared through the handler, so one request sees what an earlier one did.
 * Allowances and proposals are built afresh for each answer and remember nothing.
 */
#include "fakes/fake_cell_fleet.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }
Answer not_found() { return Answer::json(404, {{"detail", "Not Found"}}); }

// The path's segments, still encoded.
std::vector<std::string> raw_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  // The loop adds a segment before it looks for the end, so the result is never empty, and a
  // trailing slash adds an empty last segment.
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Gives the decoded value of the first pair with this key; a missing key and an empty value both
// give an empty string. The key is compared as sent, without decoding.
std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The "=" has to follow the key directly: for "surface", the query "surfaces=1&surface=web"
    // skips the first pair and gives "web".
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return base::percent_decode(pair.substr(key.size() + 1));
    }
    // The last pair is as long as what remains, and removing one more character for the "&" would
    // run past the end. "a=1&b=2" drops four characters, then stops at "b=2".
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return {};
}

// One counter numbers the tasks of all agents: if demo gets task 1, the next agent's task is 2,
// and asking demo for 2 gives 404. The mutex guards both map and counter.
struct Tasks {
  std::mutex mu;
  std::map<std::string, std::map<long long, Json>> by_agent;
  long long next = 0;
};

// `rest` is the path after "scheduled-tasks": empty creates a task, an id updates it, and an id
// with "cancel" cancels it.
Answer scheduled_tasks(Tasks& tasks, const std::string& agent, const std::vector<std::string>& rest,
                       const Recorded& r) {
  if (r.method != "POST") return Answer::json(405, {{"detail", "Method Not Allowed"}});
  Json body = body_json(r);
  std::lock_guard lock(tasks.mu);
  auto& kept = tasks.by_agent[agent];
  if (rest.empty()) {
    // A body that is no object counts as an empty one. The id and the enabled flag are set after
    // the copy, so they win over values the caller sent.
    Json task = body.is_object() ? body : Json::object();
    task["id"] = ++tasks.next;
    task["enabled"] = true;
    kept[tasks.next] = task;
    return Answer::json(200, task);
  }
  long long id = 0;
  try {
    // Throws for text that is no number and for one too large, and both become a 404.
    id = std::stoll(rest[0]);
  } catch (...) {
    return not_found();
  }
  auto it = kept.find(id);
  if (it == kept.end()) return Answer::json(404, {{"error", "task not found"}});
  if (rest.size() == 1) {
    // Merges member by member, so members the body does not name are kept. Any other body changes
    // nothing and simply reads the task back.
    if (body.is_object()) it->second.update(body);
    return Answer::json(200, it->second);
  }
  if (rest.size() == 2 && rest[1] == "cancel") {
    // The task stays in the map, so later requests still find it, now cancelled.
    it->second["status"] = "cancelled";
    it->second["enabled"] = false;
    return Answer::json(200, it->second);
  }
  return not_found();
}

// The connection set-up of each agent's accounts, by agent and then provider ("google" for its
// Google account). An account nobody connected yet is only enabled.
struct Accounts {
  std::mutex mu;
  std::map<std::string, std::map<std::string, Json>> by_agent;
  long long next_attempt = 0;
};

const std::vector<std::string> WORKPLACE = {"slack", "google", "google_meet", "microsoft_teams"};

// The caller has to hold accounts.mu for as long as it uses the reference, as the record may be
// created here and is changed in place. References into a std::map stay valid when other entries
// are added.
Json& account_of(Accounts& accounts, const std::string& agent, const std::string& provider) {
  auto& kept = accounts.by_agent[agent];
  auto it = kept.find(provider);
  if (it == kept.end()) {
    // The Google account is read on its own path; the workplace list names each entry's provider.
    Json fresh =
        provider == "google" ? Json{{"enabled", true}} : Json{{"provider", provider}, {"enabled", true}};
    it = kept.emplace(provider, std::move(fresh)).first;
  }
  return it->second;
}

// connect starts an attempt, continue keeps it, cancel ends it (a given attempt id must be the one
// that runs; none cancels whatever runs).
std::optional<Answer> account_step(Accounts& accounts, const std::string& agent, const std::string& provider,
                                   const std::string& step, const Recorded& r) {
  std::lock_guard lock(accounts.mu);
  Json& account = account_of(accounts, agent, provider);
  // Each connect replaces the attempt id, even while one runs: after two in a row from a fresh
  // store the account holds "attempt-2", and a cancel naming "attempt-1" gets 409.
  if (step == "connect") {
    account["state"] = "connecting";
    account["attempt_id"] = fmt::format("attempt-{}", ++accounts.next_attempt);
    account["can_continue"] = true;
    return Answer::json(200, account);
  }
  if (step == "continue") {
    // A fresh account has no state and reads as "", so continuing before any connect is a
    // conflict, as it is after a cancel.
    if (account.value("state", "") != "connecting") return Answer::json(409, {{"detail", "no attempt runs"}});
    return Answer::json(200, account);
  }
  if (step == "cancel") {
    Json body = body_json(r);
    // A missing id, a null one and a body that is no object all come out as null, which skips the
    // comparison below.
    const Json given = body.is_object() ? body.value("attempt_id", Json(nullptr)) : Json(nullptr);
    if (!given.is_null() && given != account.value("attempt_id", Json(nullptr))) {
      return Answer::json(409, {{"detail", "another attempt runs"}});
    }
    // The attempt id is left in place, so repeating the cancel with the same id succeeds again.
    account["state"] = "cancelled";
    account["can_continue"] = false;
    return Answer::json(200, account);
  }
  // An unknown step gives no answer, and the caller falls through to its echo.
  return std::nullopt;
}

Answer workplace_accounts(Accounts& accounts, const std::string& agent) {
  std::lock_guard lock(accounts.mu);
  Json list = Json::array();
  for (const auto& provider : WORKPLACE) {
    // Google is passed over because its record carries no provider and is read on its own path.
    // The others appear in the order of WORKPLACE, created on first reading.
    if (provider != "google") list.push_back(account_of(accounts, agent, provider));
  }
  return Answer::json(200, {{"accounts", list}});
}

// The daily model allowance in hundredths of a dollar: the agent's 10.00 and the workspace's 100.00.
Json allowance(long long used) {
  // The same use counts at both levels: 120 reads as 1.20 spent of the agent's 10.00 and of the
  // workspace's 100.00.
  return {{"limit_credits", 1000},
          {"used_credits", used},
          {"blocked", false},
          {"workspace", {{"limit_credits", 10000}, {"used_credits", used}, {"blocked", false}}}};
}

Json proposal(const std::string& id, const std::string& surface) {
  return {{"id", id},
          {"state", "pending"},
          {"actionable", true},
          {"surface", surface},
          {"summary",
           {{"title", "Move your agents to a newer model"},
            {"action_label", "Switch"},
            {"facts", Json::array()},
            {"warnings", Json::array()},
            {"affected_agents", Json::array({"demo"})},
            {"other_affected_agents", 0}}}};
}

}  // namespace

void route_fleet_endpoints(FakeCell& cell) {
  auto tasks = std::make_shared<Tasks>();
  auto accounts = std::make_shared<Accounts>();
  // Returns the method and the undecoded target, so a test can see how a request reached the cell.
  auto echo = [](const Recorded& r) {
    return Answer::json(200, {{"method", r.method}, {"target", r.target}});
  };

  cell.route("", "/fleet/agents", [&cell, tasks, accounts, echo](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    auto s = raw_segments(r.target);
    if (s.size() < 4) return echo(r);
    const std::string agent = base::percent_decode(s[2]);
    // These segments are still encoded, which is why a provider is decoded where it is used.
    // "/fleet/agents/demo/workplace/accounts" leaves "workplace" and "accounts".
    const std::vector<std::string> rest(s.begin() + 3, s.end());
    // At most two segments may follow, an id and an action; a longer path falls through to the
    // echo.
    if (rest.size() >= 2 && rest[0] == "introspect" && rest[1] == "scheduled-tasks" && rest.size() <= 4) {
      return scheduled_tasks(*tasks, agent, {rest.begin() + 2, rest.end()}, r);
    }
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    // Comparing whole vectors fixes the length as well, so a trailing slash, which adds an empty
    // segment, does not match.
    if (get && rest == std::vector<std::string>{"capabilities"}) {
      return Answer::json(200, {{"agent", agent}, {"capabilities", Json::array({"chat", "files"})}});
    }
    if (get && rest == std::vector<std::string>{"inference-budget"}) return Answer::json(200, allowance(120));
    if (post && rest == std::vector<std::string>{"inference-budget", "reset"}) {
      return Answer::json(200, allowance(0));
    }
    if (get && rest == std::vector<std::string>{"introspect", "activity"}) {
      return Answer::json(200, {{"agent", agent}, {"active_tasks", 0}});
    }
    if (get && rest == std::vector<std::string>{"google"}) {
      std::lock_guard lock(accounts->mu);
      return Answer::json(200, account_of(*accounts, agent, "google"));
    }
    if (get && rest == std::vector<std::string>{"workplace", "accounts"})
      return workplace_accounts(*accounts, agent);
    if (post && rest.size() == 2 && rest[0] == "google") {
      if (auto step = account_step(*accounts, agent, "google", rest[1], r)) return *step;
    }
    if (post && rest.size() == 4 && rest[0] == "workplace" && rest[1] == "accounts") {
      if (auto step = account_step(*accounts, agent, base::percent_decode(rest[2]), rest[3], r)) return *step;
    }
    // The middle segment serves as the provider, so continuing "slack" here acts on the same
    // record as the workplace path does.
    if (post && rest.size() == 3 && rest[0] == "connections" && rest[2] == "continue") {
      if (auto step = account_step(*accounts, agent, base::percent_decode(rest[1]), "continue", r))
        return *step;
    }
    if (post && rest == std::vector<std::string>{"introspect", "memory", "manage"}) {
      return Answer::json(200, {{"agent", agent}, {"ok", true}});
    }
    if (post && rest == std::vector<std::string>{"brain", "wipe"}) {
      return Answer::json(200, {{"agent", agent}, {"wiped", true}});
    }
    if (post && rest == std::vector<std::string>{"abilities", "enable"}) {
      Json body = body_json(r);
      // An absent key is answered as null rather than refused.
      Json key = body.is_object() && body.contains("setting_key") ? body["setting_key"] : Json(nullptr);
      return Answer::json(200, {{"agent", agent}, {"setting_key", key}, {"effective", true}});
    }
    return echo(r);
  });

  // A FakeCellAgents attached afterwards takes this handler as its fallback, so the ai-connection
  // answer stays reachable behind it.
  cell.route("", "/me/agents", [&cell, echo](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    auto s = raw_segments(r.target);
    if (r.method == "GET" && s.size() == 4 && s[3] == "ai-connection") {
      return Answer::json(200, {{"agent", base::percent_decode(s[2])}, {"mode", "managed"}});
    }
    return echo(r);
  });

  cell.route("", "/me/model-proposals", [&cell](const Recorded& r) {
    if (!cell.authorize(r)) return unauthorized();
    auto s = raw_segments(r.target);
    // The bare prefix has two segments and names no proposal.
    if (s.size() < 3) return not_found();
    const std::string id = base::percent_decode(s[2]);
    if (r.method == "GET" && s.size() == 3)
      return Answer::json(200, proposal(id, query_value(r.target, "surface")));
    if (r.method == "POST" && s.size() == 4 && (s[3] == "accept" || s[3] == "dismiss")) {
      // The decided proposal, whole, as the card shows it next.
      const Json body = body_json(r);
      // A decision names its surface in the body, while reading a proposal takes it from the
      // query. Nothing is stored, so a GET after an accept shows the proposal pending again.
      Json decided = proposal(id, body.is_object() ? body.value("surface", "") : "");
      decided["actionable"] = false;
      if (s[3] == "accept") {
        decided["state"] = "accepted";
        decided["status"] = {{"state", "done"}, {"text", "Switched"}, {"progress", 100}};
      } else {
        decided["state"] = "dismissed";
        decided["blocked_reason"] = "dismissed";
      }
      return Answer::json(200, decided);
    }
    return not_found();
  });
}

}  // namespace fakes
