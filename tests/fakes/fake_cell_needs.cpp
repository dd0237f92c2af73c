/*
 * Keeps a queue of JSON cards in memory and answers the needs-you requests from it. The handlers
 * authorise, split the path into an id and an action, and then call the store, whose public
 * methods each take the one mutex for themselves. Deciding, stopping or continuing takes a card
 * out, while snoozing only records a note beside it. Clearing unsettled work wraps the handler
 * already routed for that path and afterwards removes the cleared runs from the stuck cards, so
 * that route has to exist first.
 */
#include "fakes/fake_cell_needs.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/url.h"

namespace fakes {
namespace {

// A missing key, a value that is no array or an argument that is no object all give an empty list,
// so set() empties whatever the caller leaves out.
std::vector<Json> list_of(const Json& lists, const char* key) {
  if (!lists.is_object() || !lists.contains(key) || !lists[key].is_array()) return {};
  return lists[key].get<std::vector<Json>>();
}

// The comparison is between JSON values, so an entry whose id is a number never matches, nor does
// one without an id.
bool is_id(const Json& entry, const std::string& id) {
  return entry.is_object() && entry.contains("id") && entry["id"] == id;
}

// "/me/needs-you/{id}/{action}" split into the decoded id and the action; none for another shape.
std::optional<std::pair<std::string, std::string>> item_path(std::string_view path) {
  constexpr std::string_view prefix = "/me/needs-you/";
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  // Splitting at the last slash lets an id contain slashes: "/me/needs-you/mission:a/b/stop" gives
  // "mission:a/b" and "stop". Decoding comes after the split, so an escaped slash in the id is not
  // mistaken for the separator.
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{base::percent_decode(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace

void FakeNeeds::set(const Json& lists) {
  // All four lists change under one lock, so lists() cannot return a mix of old and new ones.
  std::lock_guard lock(mu_);
  items_ = list_of(lists, "items");
  missions_ = list_of(lists, "waiting_missions");
  stuck_ = list_of(lists, "unsettled");
  snoozed_ = list_of(lists, "snoozed");
}

Json FakeNeeds::lists() const {
  std::lock_guard lock(mu_);
  return Json{
      {"items", items_}, {"waiting_missions", missions_}, {"unsettled", stuck_}, {"snoozed", snoozed_}};
}

void FakeNeeds::add_item(Json item) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(item));
}

bool FakeNeeds::take(const std::string& id) {
  std::lock_guard lock(mu_);
  bool taken = false;
  for (auto* list : {&items_, &missions_, &stuck_}) {
    // The erase stands before "|| taken" on purpose: the other way round, a hit in one list would
    // short-circuit and leave the same id in the later lists.
    taken = std::erase_if(*list, [&](const Json& e) { return is_id(e, id); }) > 0 || taken;
  }
  // The snooze note goes with its card; an id found only among the snoozed counts as not there and
  // its note stays.
  if (taken) std::erase_if(snoozed_, [&](const Json& e) { return is_id(e, id); });
  return taken;
}

bool FakeNeeds::has(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto* list : {&items_, &missions_, &stuck_}) {
    if (std::any_of(list->begin(), list->end(), [&](const Json& e) { return is_id(e, id); })) return true;
  }
  return false;
}

void FakeNeeds::snooze(const std::string& id, const Json& until) {
  std::lock_guard lock(mu_);
  // Dropping the old note first keeps at most one per id, so snoozing again replaces the time. A
  // null `until` stops after this step, which is how a card is brought back.
  std::erase_if(snoozed_, [&](const Json& e) { return is_id(e, id); });
  if (!until.is_null()) snoozed_.push_back(Json{{"id", id}, {"until", until}});
}

void FakeNeeds::drop_runs(const std::vector<std::string>& run_ids) {
  // A run without a string run_id can't be matched, so it is kept.
  auto cleared = [&](const Json& run) {
    return run.is_object() && run.contains("run_id") && run["run_id"].is_string() &&
           std::find(run_ids.begin(), run_ids.end(), run["run_id"].get<std::string>()) != run_ids.end();
  };
  std::lock_guard lock(mu_);
  std::vector<Json> kept_cards;
  for (Json& card : stuck_) {
    // Cards without a list of runs pass through unchanged, and in their place, because kept_cards
    // is filled in the old order.
    if (!card.is_object() || !card.contains("runs") || !card["runs"].is_array()) {
      kept_cards.push_back(std::move(card));
      continue;
    }
    Json runs = Json::array();
    for (const Json& run : card["runs"]) {
      if (!cleared(run)) runs.push_back(run);
    }
    const std::size_t gone = card["runs"].size() - runs.size();
    // The count may be larger than the list, so it drops by the runs removed but not below those
    // still listed. With count 5 and three runs, clearing two leaves max(5 - 2, 1) = 3; with count
    // 1 and three runs, clearing one leaves max(0, 2) = 2. A negative count is taken as 0, which
    // keeps the unsigned subtraction from wrapping.
    if (gone > 0 && card.contains("count") && card["count"].is_number_integer()) {
      const auto count =
          static_cast<std::size_t>(std::max<std::int64_t>(card["count"].get<std::int64_t>(), 0));
      card["count"] = std::max(count > gone ? count - gone : 0, runs.size());
    }
    // Only a card that lost its last run here goes; one that already had an empty list stays. This
    // is worked out before `runs` is moved from.
    const bool empty = runs.empty() && gone > 0;
    card["runs"] = std::move(runs);
    if (!empty) kept_cards.push_back(std::move(card));
  }
  stuck_ = std::move(kept_cards);
}

void route_needs_you_endpoints(FakeCell& cell, std::shared_ptr<FakeNeeds> needs) {
  const Shape none;
  cell.expect("GET", "/me/needs-you", {std::nullopt, none});
  cell.expect("POST", "/me/needs-you/{item}/decision",
              {Shape()
                   .may("attestation", STRING)
                   .need("binding_digest", STRING | NUL)
                   .need("decision", STRING)
                   .need("expected_version", INTEGER | NUL),
               none});
  cell.expect("PUT", "/me/needs-you/{item}/snooze", {Shape().need("until", NUMBER), none});
  // Bringing a card back carries no body.
  cell.expect("DELETE", "/me/needs-you/{item}/snooze", {std::nullopt, none});
  cell.expect("POST", "/me/needs-you/{item:mission:.+}/stop", {Shape().need_list("also", STRING), none});
  cell.expect(
      "POST", "/me/needs-you/{item:mission:.+}/continue",
      {Shape().need("answer", STRING).may("expected_version", INTEGER), Shape().may("approve", STRING)});
  cell.expect("POST", "/work/unsettled/clear",
              {Shape()
                   .need("clear_id", STRING)
                   .need_list("runs", Shape().need("expected_sequence", INTEGER).need("run_id", STRING)),
               none});
  cell.route("GET", "/me/needs-you", [&cell, needs](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    if (r.path != "/me/needs-you") return Answer::reply(404);
    return Answer::json(200, needs->lists());
  });
  auto act = [&cell, needs](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    auto parts = item_path(r.path);
    if (!parts) return Answer::reply(404);
    const auto& [id, action] = *parts;
    Json body = body_json(r);
    // value() throws on JSON that is not an object, so a missing or malformed body becomes an
    // empty object and the defaults below apply.
    if (!body.is_object()) body = Json::object();
    if (action == "snooze" && (r.method == "PUT" || r.method == "DELETE")) {
      if (!needs->has(id)) return Answer::json(404, Json{{"detail", "no such item"}});
      // DELETE uses the null that makes snooze() unlist the card, and the same null goes out as
      // snoozed_until.
      Json until = r.method == "PUT" ? body.value("until", Json(nullptr)) : Json(nullptr);
      needs->snooze(id, until);
      return Answer::json(200, Json{{"id", id}, {"snoozed_until", until}});
    }
    if (r.method != "POST") return Answer::reply(405);
    if (action == "decision" || action == "stop" || action == "continue") {
      // take() looks up and removes under one lock, so a second decision on the same id gets 404.
      if (!needs->take(id)) return Answer::json(404, Json{{"detail", "no such item"}});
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

  // The earlier handler has to be fetched before the route is replaced below, since the new one
  // calls it. Without one the path is left as it was.
  FakeService::Handler clear = cell.routed("POST", "/work/unsettled/clear");
  if (!clear) return;
  cell.route("POST", "/work/unsettled/clear", [needs, clear](const Recorded& r) {
    Answer answer = clear(r);
    if (answer.status != 200) return answer;
    // Parsing without exceptions turns a bad body into a discarded value, which is no object, so
    // no runs are dropped and the answer still goes out as it came.
    Json got = Json::parse(answer.body, nullptr, false);
    std::vector<std::string> runs;
    if (got.is_object() && got.contains("results") && got["results"].is_array()) {
      for (const Json& result : got["results"]) {
        // Only results marked "cleared" count, so runs the other handler reported with another
        // status stay on their cards.
        if (result.is_object() && result.value("status", "") == "cleared" && result.contains("run_id") &&
            result["run_id"].is_string()) {
          runs.push_back(result["run_id"].get<std::string>());
        }
      }
    }
    needs->drop_runs(runs);
    return answer;
  });
}

}  // namespace fakes
