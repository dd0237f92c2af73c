/*
 * Answers the role-override, reply-info, business, AI-settings and unsettled-work paths of a fake
 * cell with fixed or echoed JSON. route_roles_endpoints is the way in: it describes the payloads
 * of two paths and then registers the handlers, each wrapped so that the cell's authorisation
 * comes before it. The handlers keep no state, so an answer depends on the request alone and a
 * PATCH or POST changes nothing that a later GET tells.
 */
#include "fakes/fake_cell_roles.h"

#include <string>
#include <vector>

#include "fakes/fake_cell_agenda.h"

namespace fakes {
namespace {

Answer invalid(const char* detail) { return Answer::json(422, Json{{"detail", detail}}); }

// The key is looked for first because operator[] on a const object must not be given a missing
// key.
bool is_text(const Json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

Answer role_override(const Recorded& r) {
  // The route takes in whatever lies below /me/agent-groups, so the path's form is checked here;
  // s[2] is the group id.
  auto s = decoded_segments(r);  // me agent-groups {id} role-overrides
  if (s.size() != 4 || s[3] != "role-overrides") return Answer::reply(404);
  Json body = body_json(r);
  // The size of two is what refuses both ids at once: enabled, routine_id and watch_id make three
  // keys, so 422.
  if (body.is_discarded() || !body.is_object() || body.size() != 2 || !body.contains("enabled") ||
      !body["enabled"].is_boolean() || !(is_text(body, "routine_id") || is_text(body, "watch_id"))) {
    return invalid("expected enabled with routine_id or watch_id");
  }
  return Answer::json(200, Json{{"group_id", s[2]}, {"override", body}});
}

Answer reply_info(const Recorded& r) {
  auto pairs = decoded_query(r);
  Json query(pairs);
  if (!query.contains("agent") || !(query.contains("turn_id") || query.contains("origin_message_id"))) {
    return invalid("agent and turn_id or origin_message_id required");
  }
  // Whichever id the query left out comes back as null, so both keys are present.
  return Answer::json(200, Json{{"agent", query["agent"]},
                                {"model", "model-a"},
                                {"origin_message_id", query.value("origin_message_id", Json(nullptr))},
                                {"turn_id", query.value("turn_id", Json(nullptr))}});
}

Json catalogue() {
  return Json{{"frameworks", Json::array({Json{{"id", "framework-a"}, {"native_provider", "provider-a"}},
                                          Json{{"id", "framework-b"}}})},
              {"model_facts", Json{{"model-a", {{"maker", "Maker A"}}}, {"model-b", {{"maker", "unknown"}}}}},
              {"providers", Json::array({Json{{"id", "provider-a"}, {"label", "Provider A"}},
                                         Json{{"id", "provider-b"}, {"label", " Provider B "}}})}};
}

Answer clear_runs(const Recorded& r) {
  Json body = body_json(r);
  if (body.is_discarded() || !body.is_object() || !is_text(body, "clear_id") || !body.contains("runs") ||
      !body["runs"].is_array() || body["runs"].empty()) {
    return invalid("expected clear_id and runs");
  }
  Json results = Json::array();
  // One bad run refuses the whole request, and the results gathered before it are dropped. A
  // sequence of 0 passes; -1 and 1.5 are not unsigned numbers and get 422.
  for (const Json& run : body["runs"]) {
    if (!run.is_object() || !is_text(run, "run_id") || !run.contains("expected_sequence") ||
        !run["expected_sequence"].is_number_unsigned()) {
      return invalid("each run needs run_id and expected_sequence");
    }
    results.push_back(Json{{"run_id", run["run_id"]}, {"status", "cleared"}});
  }
  return Answer::json(200, Json{{"cleared", results.size()}, {"results", results}});
}

}  // namespace

void route_roles_endpoints(FakeCell& cell) {
  // Takes a plain function pointer, so a lambda given to it cannot capture. The wrapper holds the
  // cell by reference, and the cell must outlive its routes.
  auto guarded = [&cell](Answer (*handler)(const Recorded&)) {
    return
        [&cell, handler](const Recorded& r) { return cell.authorize(r) ? handler(r) : Answer::reply(401); };
  };
  // A switch names one routine or one watch: both may be described, the handler holds to one.
  cell.expect("PATCH", "/me/agent-groups/{group}/role-overrides",
              {Shape().need("enabled", BOOLEAN).may("routine_id", STRING).may("watch_id", STRING), Shape()});
  // The shape can only demand agent; that one of the two ids is there is checked in reply_info.
  cell.expect(
      "GET", "/me/chat/reply-info",
      {std::nullopt, Shape().need("agent", STRING).may("turn_id", STRING).may("origin_message_id", STRING)});
  cell.route("PATCH", "/me/agent-groups", guarded(role_override));
  cell.route("GET", "/me/chat/reply-info", guarded(reply_info));
  cell.route("GET", "/me/business", guarded([](const Recorded&) {
               return Answer::json(
                   200, Json{{"business", {{"name", "Demo business"}, {"timezone", "Europe/Berlin"}}}});
             }));
  cell.route("GET", "/me/ai-settings/models",
             guarded([](const Recorded&) { return Answer::json(200, catalogue()); }));
  cell.route("GET", "/me/ai-settings/agent", guarded([](const Recorded& r) {
               auto s = decoded_segments(r);  // me ai-settings agent {agent}
               if (s.size() != 4) return Answer::reply(404);
               return Answer::json(
                   200,
                   Json{{"agent", s[3]},
                        {"effective",
                         {{"main", {{"auto", {{"objective", "best"}}}, {"source", {{"auto", true}}}}}}}});
             }));
  cell.route("POST", "/work/unsettled/clear", guarded(clear_runs));
}

}  // namespace fakes
