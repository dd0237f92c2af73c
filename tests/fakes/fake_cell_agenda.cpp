/*
 * Installs demo answers for the agenda, reminder stops, app triggers and run cancels on a
 * FakeCell. Each handler authorises first, then checks the path and the input. Two pieces of state
 * outlive a request, each behind its own mutex: the reminders already stopped and the demo
 * trigger's state. PATCH and DELETE on the trigger write that state, and the agenda lays it over
 * items which it builds anew from the clock on each GET.
 */
#include "fakes/fake_cell_agenda.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace fakes {

std::map<std::string, std::string> decoded_query(const Recorded& r) { return target_query(r.target); }

std::vector<std::string> decoded_segments(const Recorded& request) { return target_segments(request.target); }

// The code sits inside "detail", so 404 with "reminder_not_found" gives {"detail": {"code":
// "reminder_not_found", "message": ...}}. The stop route below refuses a repeated stop with the
// same helper.
Answer reminder_refusal(int status, const std::string& code) {
  return Answer::json(status, Json{{"detail", {{"code", code}, {"message", "refused by the fake cell"}}}});
}

Json default_agenda_items(const std::string& from, const std::string& to,
                          std::chrono::system_clock::time_point now) {
  auto start = base::parse_rfc3339(from);
  auto end = base::parse_rfc3339(to);
  Json items = Json::array();
  // A bound that does not parse gives an empty array rather than an error, so the agenda route
  // still answers 200.
  if (!start || !end) return items;
  using std::chrono::minutes;
  // The window is half open: an item at `from` is kept and one at `to` is dropped, so two windows
  // that meet never both show it. With now 10:00 and a window of 10:00 to 12:00, the reminder at
  // 12:00 is left out.
  auto add = [&](std::chrono::system_clock::time_point at, Json item) {
    if (at < *start || at >= *end) return;
    item["agent"] = "demo";
    item["at"] = base::format_rfc3339(at);
    items.push_back(std::move(item));
  };
  // Times are offsets from `now`: at 09:00 the four items fall at 11:00, 12:00, 08:50 and 08:00,
  // so a window starting at `now` holds at most the first two.
  add(now + minutes(120), {{"id", "p:demo:c:reminder:1"},
                           {"lane", "coming_up"},
                           {"kind", "task"},
                           {"title", "Call the bank about the card"},
                           {"title_code", "your_reminder"},
                           {"source", "owner"},
                           {"actions", Json::array({"stop"})}});
  add(now + minutes(180), {{"id", std::string("app_trigger:") + FAKE_AGENDA_TRIGGER},
                           {"lane", "coming_up"},
                           {"kind", "task"},
                           {"title", "Post the weekly sales summary"},
                           {"source", "self"},
                           {"status", "active"},
                           {"actions", Json::array({"pause", "resume", "stop"})}});
  add(now - minutes(10), {{"id", "run:r1"},
                          {"lane", "working_on"},
                          {"kind", "task"},
                          {"title_code", "run"},
                          {"surface", "a2a"},
                          {"status", "running"},
                          {"actions", Json::array({"stop", "open"})}});
  add(now - minutes(60), {{"id", "d1"},
                          {"lane", "done"},
                          {"kind", "task"},
                          {"title", "Tidy the shared inbox"},
                          {"source", "owner"},
                          {"status", "done"}});
  return items;
}

void route_agenda_endpoints(FakeCell& cell) {
  struct Stopped {
    std::mutex mu;
    std::set<std::pair<std::string, std::string>> reminders;
  };
  // The handlers copy this pointer, so the state lives on after this function returns. Each call
  // of the function starts with nothing stopped and the trigger active.
  auto stopped = std::make_shared<Stopped>();
  // The state of the demo trigger; none once stopped.
  struct Trigger {
    std::mutex mu;
    std::optional<std::string> state = "active";
  };
  auto trigger_state = std::make_shared<Trigger>();

  // The first shape of a pair is for the body and the second for the query; nullopt stands where
  // no body is sent.
  cell.expect("GET", "/me/agenda",
              {std::nullopt,
               Shape().may("agent", STRING).need("from", STRING).need("to", STRING).may("runs", STRING)});
  cell.expect("POST", "/me/agenda/reminders/{agent}/{reminder:[1-9][0-9]*}/stop", {Shape(), Shape()});
  cell.expect("PATCH", "/me/app-triggers/{trigger:tr_.*}", {Shape().need("state", STRING), Shape()});
  // A stop carries no body.
  cell.expect("DELETE", "/me/app-triggers/{trigger:tr_.*}", {std::nullopt, Shape()});
  cell.expect("POST", "/work/runs/{run}/cancel", {Shape(), Shape()});

  cell.route("GET", "/me/agenda", [&cell, trigger_state](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    // The route also catches longer paths under its prefix, which have no agenda to give.
    if (r.path != "/me/agenda") return Answer::reply(404);
    auto query = decoded_query(r);
    if (!query.contains("from") || !query.contains("to")) {
      return Answer::json(422, Json{{"detail", "from and to required"}});
    }
    // A missing agent becomes null, which gets the default items and is echoed as null. A name
    // other than "demo" gets an empty list.
    Json agent = query.contains("agent") ? Json(query["agent"]) : Json(nullptr);
    Json items = agent.is_null() || agent == "demo"
                     ? default_agenda_items(query["from"], query["to"], std::chrono::system_clock::now())
                     : Json::array();
    {
      std::lock_guard lock(trigger_state->mu);
      const std::string id = std::string("app_trigger:") + FAKE_AGENDA_TRIGGER;
      // The iterator moves on only where nothing is erased, because erase already returns the next
      // item. When the window leaves the trigger out, the loop changes nothing.
      for (auto it = items.begin(); it != items.end();) {
        if ((*it)["id"] != id) {
          ++it;
        } else if (!trigger_state->state) {
          it = items.erase(it);
        } else {
          (*it)["status"] = *trigger_state->state;
          ++it;
        }
      }
    }
    return Answer::json(200, Json{{"agent", agent},
                                  {"from", query["from"]},
                                  {"items", std::move(items)},
                                  {"open_runs", query.contains("runs") && query["runs"] == "open"},
                                  {"to", query["to"]}});
  });
  cell.route("POST", "/me/agenda/reminders", [&cell, stopped](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    auto s = decoded_segments(r);  // me agenda reminders {agent} {id} stop
    if (s.size() != 6 || s[5] != "stop") return Answer::reply(404);
    std::lock_guard lock(stopped->mu);
    // The insert is also the test: `second` is false when the pair is already there, so a repeat
    // is refused. The agent is part of the key, so stopping reminder 1 of one agent leaves
    // reminder 1 of another untouched.
    if (!stopped->reminders.emplace(s[3], s[4]).second) return reminder_refusal(404, "reminder_not_found");
    return Answer::json(200, Json{{"stopped", true}});
  });
  auto trigger = [&cell, trigger_state](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    auto s = decoded_segments(r);  // me app-triggers {id}
    if (s.size() != 3) return Answer::reply(404);
    const bool demo = s[2] == FAKE_AGENDA_TRIGGER;
    if (r.method == "DELETE") {
      std::lock_guard lock(trigger_state->mu);
      // Any id gets 204, but only the demo trigger has state to clear. Clearing it twice does no
      // harm.
      if (demo) trigger_state->state.reset();
      return Answer::reply(204);
    }
    if (r.method != "PATCH") return Answer::reply(405);
    Json body = body_json(r);
    // An object body without "state" reads as null here, matches neither word and gets the 422.
    if (body["state"] != "active" && body["state"] != "paused") {
      return Answer::json(422, Json{{"detail", "state must be active or paused"}});
    }
    std::lock_guard lock(trigger_state->mu);
    // A stopped trigger stays stopped: a later PATCH does not bring its item back, though the
    // answer still echoes the requested state.
    if (demo && trigger_state->state) trigger_state->state = body["state"].get<std::string>();
    return Answer::json(200, Json{{"id", s[2]}, {"state", body["state"]}});
  };
  // The empty method takes every method, so the handler itself tells DELETE from PATCH and answers
  // 405 to the rest.
  cell.route("", "/me/app-triggers", trigger);
  cell.route("POST", "/work/runs", [&cell](const Recorded& r) {
    if (!cell.authorize(r)) return Answer::reply(401);
    auto s = decoded_segments(r);  // work runs {id} cancel
    if (s.size() != 4 || s[3] != "cancel") return Answer::reply(404);
    return Answer::json(200, Json{{"id", s[2]}, {"status", "cancel_requested"}});
  });
}

}  // namespace fakes
