/*
 * Plays the cell's missions, jobs, agency charter, goal proposals and app packages from one store
 * in memory. Each prefix has a handler, wrapped so that authorisation comes first, and each
 * handler holds the store's mutex while it works. The areas meet in one place: creating a mission
 * also creates a job that carries a copy of its state and version, and a state change updates that
 * copy. Mission states and the charter are guarded by a version the caller must repeat, package
 * reviews by a content hash. Proposals and packages are seeded at set-up, and requests can only
 * change them.
 */
#include "fakes/fake_cell_missions.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/url.h"
#include "fakes/fake_check.h"

namespace fakes {
namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Unauthorized"}}); }
// The word given leads the text, so "Job" gives "Job not found"; "Path" is used for a route that
// doesn't exist.
Answer not_found(std::string_view what) {
  return Answer::json(404, {{"detail", fmt::format("{} not found", what)}});
}
Answer bad_body(std::string_view why) { return Answer::json(422, {{"detail", why}}); }
// Answers a write whose expected_version isn't the stored one; the caller has to read again and
// retry with the current version.
Answer stale() { return Answer::json(409, {{"detail", "version conflict"}}); }

// Checks presence only: a null member counts as present and extra members are allowed, so callers
// that need a type test it afterwards. It must come before body[...] on a const Json, which
// requires that the key exists.
bool is_object_with(const Json& body, std::initializer_list<const char*> keys) {
  if (body.is_discarded() || !body.is_object()) return false;
  for (const char* k : keys) {
    if (!body.contains(k)) return false;
  }
  return true;
}

// One mutex covers all members, as a mission request also changes jobs.
struct Store {
  std::mutex mu;
  std::map<std::string, Json> missions;
  std::map<std::string, Json> adjustments;  // by idempotency key
  std::size_t next_mission = 0;
  std::map<std::string, Json> jobs;
  // The ids in order of creation. The map sorts them as text, which would list job_10 before
  // job_2.
  std::vector<std::string> job_order;
  // Shared by jobs made directly and jobs made for missions, so the two kinds never get the same
  // id.
  std::size_t next_job = 0;
  std::size_t next_message = 0;
  // Version 0 means no charter yet: the first PUT must send expected_version 0 and leaves version
  // 1.
  Json charter = {{"charter", nullptr}, {"version", 0}};
  std::map<std::string, Json> proposals;
  std::map<std::string, Json> packages;
};

// Segments count from "missions", so /missions/mission_1/state has three, with the id at index 1.
// The mission is looked up before the rest of the path, so an unknown id is 404 whatever follows
// it.
Answer missions(Store& s, const Recorded& r) {
  const auto seg = target_segments(r.target);
  const Json body = body_json(r);
  std::lock_guard lock(s.mu);
  if (seg.size() == 1) {
    if (r.method != "POST") return Answer::json(405, {{"detail", "Method Not Allowed"}});
    std::string id = fmt::format("mission_{}", ++s.next_mission);
    // The whole body is kept as the spec without a check of its members; one that can't be parsed
    // is kept as null.
    Json mission = {
        {"id", id}, {"spec", body.is_discarded() ? Json(nullptr) : body}, {"state", "draft"}, {"version", 1}};
    s.missions[id] = mission;
    // A started Mission shows in the jobs list as a job carrying it, led by its lead agent.
    std::string job_id = fmt::format("job_{}", ++s.next_job);
    Json members = Json::array();
    // Without a lead agent given as a string, the job starts with no members.
    if (body.is_object() && body.contains("lead_agent") && body["lead_agent"].is_string()) {
      members.push_back({{"principal_id", body["lead_agent"]}, {"principal_kind", "agent"}});
    }
    s.jobs[job_id] = {{"id", job_id},
                      {"members", members},
                      {"mission", {{"id", id}, {"state", "preflight"}, {"version", mission["version"]}}},
                      {"state", "open"},
                      {"title", body.is_object() ? body.value("title", Json("")) : Json("")}};
    // Needed beside the map entry, because the jobs list is built from job_order alone.
    s.job_order.push_back(job_id);
    return Answer::json(201, mission);
  }
  auto it = s.missions.find(seg[1]);
  if (it == s.missions.end()) return not_found("Mission");
  Json& mission = it->second;
  if (seg.size() == 2 && r.method == "GET") return Answer::json(200, mission);
  // From here on only POST is known, so a GET of an unknown sub-path is 405 while a POST to it is
  // 404.
  if (r.method != "POST") return Answer::json(405, {{"detail", "Method Not Allowed"}});
  if (seg.size() == 3 && seg[2] == "state") {
    if (!is_object_with(body, {"state", "expected_version"}) || !body["state"].is_string()) {
      return bad_body("state and expected_version required");
    }
    // Tested before anything is written, so a stale call changes nothing. At version 1 a call
    // expecting 1 moves the mission to 2, and the same call sent again gets 409.
    if (body["expected_version"] != mission["version"]) return stale();
    mission["state"] = body["state"];
    mission["version"] = mission["version"].get<std::int64_t>() + 1;
    // The job holds a copy, not a reference, so it has to be brought up to date here. Jobs made
    // directly may have no "mission" member and are passed over.
    for (auto& [job_id, job] : s.jobs) {
      if (job.contains("mission") && job["mission"].value("id", "") == mission["id"]) {
        job["mission"]["state"] = mission["state"];
        job["mission"]["version"] = mission["version"];
      }
    }
    // Only the summary text is kept, on the mission and not on its job. contains is false for a
    // value that isn't an object, so a conclusion of another type is ignored.
    if (body.contains("conclusion") && body["conclusion"].contains("summary")) {
      mission["conclusion"] = body["conclusion"]["summary"];
    }
    return Answer::json(200, mission);
  }
  if (seg.size() == 4 && seg[2] == "budgets" && seg[3] == "adjust") {
    if (!is_object_with(body, {"amount", "domain", "idempotency_key", "purpose"}) ||
        !body["idempotency_key"].is_string()) {
      return bad_body("amount, domain, idempotency_key and purpose required");
    }
    const std::string key = body["idempotency_key"];
    // A repeated key returns the first adjustment unchanged, even when the new amount differs, so
    // a retry is not recorded twice.
    auto seen = s.adjustments.find(key);
    if (seen != s.adjustments.end()) return Answer::json(200, seen->second);
    Json adjustment = {{"amount", body["amount"]},
                       {"domain", body["domain"]},
                       {"idempotency_key", key},
                       {"mission_id", mission["id"]},
                       {"purpose", body["purpose"]}};
    // Recorded on its own: the mission and its version stay as they were.
    s.adjustments[key] = adjustment;
    return Answer::json(200, adjustment);
  }
  const bool action = seg.size() == 5 && seg[2] == "external-actions" &&
                      (seg[4] == "state" || seg[4] == "reconcile" || seg[4] == "reverse");
  const bool approval = seg.size() == 5 && seg[2] == "approvals" && seg[4] == "decision";
  const bool compute = seg.size() == 5 && seg[2] == "compute-reconciliations" &&
                       (seg[4] == "reconcile" || seg[4] == "resolve");
  // These steps keep nothing; the answer is made from the request. A decision on approval a1 with
  // expected_version 3 comes back with id "a1", the mission's id and version 4.
  if (action || approval || compute) {
    // Some of these calls carry no body, so anything but an object starts as an empty one.
    Json answer = body.is_object() ? body : Json::object();
    answer.erase("expected_version");
    answer["id"] = seg[3];
    answer["mission_id"] = mission["id"];
    const Json expected = body.is_object() ? body.value("expected_version", Json(nullptr)) : Json(nullptr);
    // Without a whole number to count from, the version is 1.
    answer["version"] = expected.is_number_integer() ? expected.get<std::int64_t>() + 1 : 1;
    return Answer::json(200, answer);
  }
  return not_found("Path");
}

// Serves the list and single jobs, including those the missions handler made. Steps on a job are
// POSTs with exactly three segments, such as /jobs/job_1/pause.
Answer jobs(Store& s, const Recorded& r) {
  const auto seg = target_segments(r.target);
  const Json body = body_json(r);
  std::lock_guard lock(s.mu);
  if (seg.size() == 1) {
    if (r.method == "GET") {
      Json list = Json::array();
      for (const auto& id : s.job_order) list.push_back(s.jobs[id]);
      return Answer::json(200, {{"jobs", list}});
    }
    if (r.method != "POST") return Answer::json(405, {{"detail", "Method Not Allowed"}});
    if (!is_object_with(body, {"title", "goal", "client_ref"}))
      return bad_body("title, goal and client_ref required");
    std::string id = fmt::format("job_{}", ++s.next_job);
    // The body is the base and the fields below are written over it, so a caller can't choose the
    // id or start the job with members or messages.
    Json job = body;
    job["id"] = id;
    job["members"] = Json::array();
    job["messages"] = Json::array();
    job["paused"] = false;
    job["status"] = "draft";
    s.jobs[id] = job;
    s.job_order.push_back(id);
    return Answer::json(201, job);
  }
  auto it = s.jobs.find(seg[1]);
  if (it == s.jobs.end()) return not_found("Job");
  Json& job = it->second;
  if (seg.size() == 2 && r.method == "GET") return Answer::json(200, job);
  if (seg.size() != 3 || r.method != "POST") return not_found("Path");
  const std::string& what = seg[2];
  if (what == "members") {
    if (!is_object_with(body, {"principal_id", "principal_kind", "role", "permissions"})) {
      return bad_body("principal_id, principal_kind, role and permissions required");
    }
    // Members are added as sent, with no test for duplicates: the same principal sent twice is
    // listed twice.
    job["members"].push_back(body);
    return Answer::json(201, body);
  }
  if (what == "kickoff") {
    // The candidates must be named but are not kept; only the status changes.
    if (!is_object_with(body, {"candidate_agents"})) return bad_body("candidate_agents required");
    job["status"] = "running";
    return Answer::json(200, {{"job", job}});
  }
  if (what == "messages") {
    if (!is_object_with(body, {"text"})) return bad_body("text required");
    // The number counts messages over all jobs, so a job's first message may be msg_5.
    Json message = {{"id", fmt::format("msg_{}", ++s.next_message)}, {"text", body["text"]}};
    // A job made for a mission has no "messages" member yet; operator[] adds a null and push_back
    // turns it into an array.
    job["messages"].push_back(message);
    return Answer::json(201, message);
  }
  if (what == "pause") {
    if (!is_object_with(body, {"paused"}) || !body["paused"].is_boolean()) return bad_body("paused required");
    // Pausing sets only this flag and leaves "status" alone, so a running job still reads
    // "running".
    job["paused"] = body["paused"];
    return Answer::json(200, job);
  }
  if (what == "cancel") {
    if (!is_object_with(body, {"reason"})) return bad_body("reason required");
    job["status"] = "cancelled";
    job["cancel_reason"] = body["reason"];
    return Answer::json(200, job);
  }
  return not_found("Path");
}

Answer charter(Store& s, const Recorded& r) {
  std::lock_guard lock(s.mu);
  if (r.method == "GET") return Answer::json(200, s.charter);
  if (r.method != "PUT") return Answer::json(405, {{"detail", "Method Not Allowed"}});
  const Json body = body_json(r);
  if (!is_object_with(body, {"charter", "expected_version"}))
    return bad_body("charter and expected_version required");
  // The same rule as for missions: a writer has to name the version it read, or it would overwrite
  // a newer charter.
  if (body["expected_version"] != s.charter["version"]) return stale();
  // The new object is built in full before it is assigned, so the old version can still be read on
  // the right.
  s.charter = {{"charter", body["charter"]}, {"version", s.charter["version"].get<std::int64_t>() + 1}};
  return Answer::json(200, s.charter);
}

// Lists in the map's order, by id as text. It takes no lock, so the caller must hold the store's
// mutex.
Answer listed(const std::map<std::string, Json>& items, const char* member) {
  Json list = Json::array();
  for (const auto& [id, item] : items) list.push_back(item);
  return Answer::json(200, {{member, list}});
}

// Here "me" is the first segment, so the proposal's id is at index 2 and "decision" at index 3.
Answer proposals(Store& s, const Recorded& r) {
  const auto seg = target_segments(r.target);
  std::lock_guard lock(s.mu);
  if (seg.size() == 2 && r.method == "GET") return listed(s.proposals, "proposals");
  if (seg.size() != 4 || seg[3] != "decision" || r.method != "POST") return not_found("Path");
  auto it = s.proposals.find(seg[2]);
  if (it == s.proposals.end()) return not_found("Proposal");
  const Json body = body_json(r);
  if (!is_object_with(body, {"decision", "mission_id", "note"}))
    return bad_body("decision, mission_id and note required");
  // The decision's value becomes the state as it is, and a later decision replaces an earlier one.
  // The mission_id is required but not stored.
  it->second["state"] = body["decision"];
  it->second["note"] = body["note"];
  return Answer::json(200, it->second);
}

Answer packages(Store& s, const Recorded& r) {
  const auto seg = target_segments(r.target);
  std::lock_guard lock(s.mu);
  if (seg.size() == 2 && r.method == "GET") return listed(s.packages, "packages");
  if (seg.size() < 3) return not_found("Path");
  // Looked up before the rest of the path is judged, so an unknown package is reported as such
  // even on a wrong sub-path.
  auto it = s.packages.find(seg[2]);
  if (it == s.packages.end()) return not_found("Package");
  if (seg.size() == 3 && r.method == "GET") return Answer::json(200, it->second);
  if (seg.size() != 4 || seg[3] != "review" || r.method != "POST") return not_found("Path");
  const Json body = body_json(r);
  if (!is_object_with(body, {"checklist", "expected_content_hash", "note", "status"})) {
    return bad_body("checklist, expected_content_hash, note and status required");
  }
  // Ties the review to the content the reviewer saw: for package_1 the caller must send back
  // "sha256:0f1e2d3c", and on any other hash nothing is stored.
  if (body["expected_content_hash"] != it->second["content_hash"]) {
    return Answer::json(409, {{"detail", "package content changed"}});
  }
  // A new review replaces the last one whole. Its status is also written to the package itself,
  // where "pending_review" stood.
  it->second["review"] = {
      {"checklist", body["checklist"]}, {"note", body["note"]}, {"status", body["status"]}};
  it->second["status"] = body["status"];
  return Answer::json(200, it->second);
}

}  // namespace

void route_mission_endpoints(FakeCell& cell) {
  // The handlers share ownership, so the store lives on after this function returns.
  auto store = std::make_shared<Store>();
  store->proposals["proposal_1"] = {{"agent_name", "scout"},
                                    {"id", "proposal_1"},
                                    {"mission_spec", {{"goal", "Follow up on unanswered invoices"}}},
                                    {"objective", "Every open invoice gets a reminder"},
                                    {"rationale", "Three invoices are overdue"},
                                    {"state", "proposed"},
                                    {"title", "Follow up on unanswered invoices"}};
  store->packages["package_1"] = {{"content_hash", "sha256:0f1e2d3c"},
                                  {"id", "package_1"},
                                  {"name", "Invoice tracker"},
                                  {"status", "pending_review"}};
  // Wraps a plain handler function so that an unauthorised request is answered before the store is
  // touched. The cell is held by reference and must outlive its routes.
  auto guarded = [&cell, store](Answer (*handler)(Store&, const Recorded&)) {
    return [&cell, store, handler](const Recorded& r) {
      if (!cell.authorize(r)) return unauthorized();
      return handler(*store, r);
    };
  };
  const Shape none;
  cell.expect(
      "POST", "/missions/{mission}/approvals/{approval}/decision",
      {Shape().need("decision", STRING).need("expected_version", INTEGER).need("note", STRING), none});
  // A reconciliation carries no body.
  cell.expect(
      "POST", "/missions/{mission}/compute-reconciliations/{reconciliation}/resolve",
      {Shape().need("expected_version", INTEGER).need("note", STRING).need("resolution", STRING), none});
  cell.expect("POST", "/me/agent-app-packages/{package}/review",
              {Shape()
                   .need("checklist", ANY)
                   .need("expected_content_hash", STRING)
                   .need("note", STRING)
                   .need("status", STRING),
               none});
  cell.expect("POST", "/jobs/{job}/messages",
              {Shape().need("metadata", Shape().need("source", STRING)).need("text", STRING), none});
  cell.expect("POST", "/jobs/{job}/pause", {Shape().need("paused", BOOLEAN), none});
  cell.expect("POST", "/jobs/{job}/cancel", {Shape().need("reason", STRING), none});
  // These routes name no method, so each handler tests r.method itself and chooses between 405 and
  // 404.
  cell.route("", "/missions", guarded(missions));
  cell.route("", "/jobs", guarded(jobs));
  cell.route("", "/me/agency-charter", guarded(charter));
  cell.route("", "/me/mission-goal-proposals", guarded(proposals));
  cell.route("", "/me/agent-app-packages", guarded(packages));
}

}  // namespace fakes
