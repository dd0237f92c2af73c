#include "fakes/fake_cell_needs.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/url.h"

namespace fakes {
namespace {

struct Queue {
  std::mutex mu;
  std::vector<Json> items{Json{{"id", "mission:welcome"},
                               {"kind", "mission"},
                               {"title", "Approve the first plan of the demo agent"},
                               {"version", 1}}};

  // Removes the item and answers true when it was there.
  bool take(const std::string& id) {
    std::lock_guard lock(mu);
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)["id"] == id) {
        items.erase(it);
        return true;
      }
    }
    return false;
  }
  bool has(const std::string& id) {
    std::lock_guard lock(mu);
    for (const auto& item : items) {
      if (item["id"] == id) return true;
    }
    return false;
  }
};

// "/me/needs-you/{id}/{action}" split into the decoded id and the action; none for another shape.
std::optional<std::pair<std::string, std::string>> item_path(std::string_view path) {
  constexpr std::string_view prefix = "/me/needs-you/";
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{base::percent_decode(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace

void route_needs_you_endpoints(FakeCell& cell) {
  auto queue = std::make_shared<Queue>();
  cell.route("GET", "/me/needs-you", [&cell, queue](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    if (r.path != "/me/needs-you") return Answer::reply(404);
    std::lock_guard lock(queue->mu);
    return Answer::json(200, Json{{"items", queue->items}});
  });
  auto act = [&cell, queue](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    auto parts = item_path(r.path);
    if (!parts) return Answer::reply(404);
    const auto& [id, action] = *parts;
    Json body = body_json(r);
    if (!body.is_object()) body = Json::object();
    if (action == "snooze" && (r.method == "PUT" || r.method == "DELETE")) {
      if (!queue->has(id)) return Answer::json(404, Json{{"detail", "no such item"}});
      Json until = r.method == "PUT" ? body.value("until", Json(nullptr)) : Json(nullptr);
      return Answer::json(200, Json{{"id", id}, {"snoozed_until", until}});
    }
    if (r.method != "POST") return Answer::reply(405);
    if (action == "decision" || action == "stop" || action == "continue") {
      if (!queue->take(id)) return Answer::json(404, Json{{"detail", "no such item"}});
      if (action == "decision") {
        return Answer::json(
            200, Json{{"decision", body.value("decision", "")}, {"id", id}, {"status", "decided"}});
      }
      if (action == "stop") {
        Json stopped = Json::array({id});
        for (const auto& also : body.value("also", Json::array())) stopped.push_back(also);
        return Answer::json(200, Json{{"id", id}, {"stopped", stopped}});
      }
      return Answer::json(200, Json{{"answer", body.value("answer", "")},
                                    {"approved", r.target.find("approve=true") != std::string::npos},
                                    {"id", id}});
    }
    return Answer::reply(404);
  };
  cell.route("POST", "/me/needs-you", act);
  cell.route("PUT", "/me/needs-you", act);
  cell.route("DELETE", "/me/needs-you", act);
}

}  // namespace fakes
