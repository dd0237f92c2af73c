/*
 * Builds the sample JSON of a demo workspace: a queue of things that wait for a person, and a chat
 * history with the question behind one of them. Both functions keep no state and place every time
 * relative to the start they are given, so the same start gives the same data. The approvals, the
 * teamwork decision and the access request share one helper for their common fields, and the queue
 * then adds or overrides what differs. The commit item and the chat message carry the same run id,
 * approval id and expiry, so they have to change together.
 */
#include "demo_needs.h"

#include <fmt/format.h>

#include <string>

#include "base/crypto.h"

namespace dev_service {
namespace {

using nlohmann::json;

// Times are counted in seconds, so the start passed in has to be in seconds too.
constexpr double MINUTE = 60;
constexpr double HOUR = 3600;
// Well inside a day, so the sidebar shows the hours left.
constexpr double COMMIT_EXPIRES_IN = 8 * HOUR;

// Stands for the digest the service binds a decision to: fixed per item, so repeated starts agree.
std::string digest_of(const std::string& id) { return "sha256:" + base::sha256_hex(id); }

// Fills the fields that these items have in common, with can_decide true and version 1 as defaults
// that a caller may overwrite afterwards. The id is copied while the other strings are moved,
// because the digest further down still reads it.
json decision(std::string id, std::string kind, std::string agent, std::string title, std::string why,
              double created, double expires) {
  return json{{"id", id},
              {"kind", std::move(kind)},
              {"agent", std::move(agent)},
              {"title", std::move(title)},
              {"why_human", std::move(why)},
              {"can_decide", true},
              {"binding_digest", digest_of(id)},
              {"version", 1},
              {"created_at", created},
              {"expires_at", expires}};
}

}  // namespace

json demo_needs_queue(double start) {
  json commit =
      decision(DEMO_COMMIT_ITEM, "run_approval", "demo", "Commit the README fix to the demo repository",
               "Demo Agent wants to push one commit with the corrected setup steps.", start - 2 * MINUTE,
               start + COMMIT_EXPIRES_IN);
  commit["summary"] = "One commit to the demo repository: README.md, three lines changed.";
  commit["risk_class"] = "external_write";
  commit["data_boundary"] = "approved_external";
  commit["content_verified"] = true;
  // The same two ids stand in the approval request of demo_history, which ties this card to the
  // chat message.
  commit["run_id"] = DEMO_COMMIT_RUN;
  commit["approval_id"] = DEMO_COMMIT_APPROVAL;

  // Asked 10 minutes before the start and open for 20 hours after it. Unlike the commit it names
  // no run or approval id.
  json renewal = decision(DEMO_RENEWAL_ITEM, "run_approval", "demo", "Renew the demo domain for one year",
                          "The domain runs out next week; renewing keeps the demo site up.",
                          start - 10 * MINUTE, start + 20 * HOUR);
  renewal["risk_class"] = "financial";
  renewal["spend_limit_usd"] = 12;
  renewal["content_verified"] = true;
  renewal["version"] = 2;

  json teamwork = decision(DEMO_TEAMWORK_ITEM, "teamwork_decision", "research",
                           "Let Research Agent hand the weekly report to Demo Agent",
                           "Research Agent has the figures and asks Demo Agent to write them up.",
                           start - 30 * MINUTE, start + 12 * HOUR);

  // Someone else in the workspace decides this one.
  json others =
      decision(DEMO_OTHERS_ITEM, "access_request", "demo", "Give Sam read access to the shared drive",
               "Sam asked to read the shared drive's reports.", start - HOUR, start + 30 * HOUR);
  // Overrides the helper's default, so the queue also holds an item that this user can see but not
  // decide.
  others["can_decide"] = false;

  // Missions do not go through the helper, as they have no expiry or digest. This one carries the
  // plan's text for review, while the next one names a capability to connect instead.
  json mission{
      {"id", DEMO_MISSION_CARD},
      {"agent", "demo"},
      {"title", "Spring newsletter"},
      {"waiting_for", "Your OK on the plan"},
      {"updated_at", start - 15 * MINUTE},
      {"version", 3},
      {"review",
       {{"title", "Plan for the spring newsletter"},
        {"text",
         "1. Draft the newsletter by Friday.\n2. Send it to the 240 subscribers on Monday at 09:00.\n"
         "3. Report opens and replies on Wednesday."}}}};

  // Waits for an account: the card asks to connect the service.
  json connect{{"id", DEMO_CONNECT_CARD},        {"agent", "demo"},
               {"title", "Weekly issue report"}, {"waiting_for", "Your GitHub account"},
               {"capability_id", "github"},      {"updated_at", start - 40 * MINUTE}};

  // Made as an array from the start, so that zero runs would still give an empty list and not
  // null.
  json runs = json::array();
  // Runs go from oldest to newest, five minutes apart. With three runs they would lie 15, 10 and 5
  // minutes before the start, numbered run_stuck_01 to run_stuck_03. The subtraction is unsigned
  // but cannot wrap, as i stays below the count.
  for (std::size_t i = 0; i < DEMO_STUCK_RUNS; ++i) {
    runs.push_back(json{{"run_id", fmt::format("run_stuck_{:02}", i + 1)},
                        {"sequence", i + 1},
                        {"at", start - static_cast<double>(DEMO_STUCK_RUNS - i) * 5 * MINUTE},
                        {"surface", "chat"},
                        {"steps", json::array({"Read the request", "Started the export"})}});
  }
  // The count comes from the constant that bounds the loop, so it matches the list, and updated_at
  // equals the time of the newest run.
  json stuck{{"id", DEMO_STUCK_CARD},
             {"agent", "demo"},
             {"count", DEMO_STUCK_RUNS},
             {"runs", std::move(runs)},
             {"updated_at", start - 5 * MINUTE}};

  // The four groups are always present; snoozed is an explicit empty array, since a default JSON
  // value would be null.
  return json{
      {"items", json::array({std::move(commit), std::move(renewal), std::move(teamwork), std::move(others)})},
      {"waiting_missions", json::array({std::move(mission), std::move(connect)})},
      {"unsettled", json::array({std::move(stuck)})},
      {"snoozed", json::array()}};
}

// A list with a single message, dated like the commit item's created_at, two minutes before the
// start. Its approval is still in the requested state, in line with the item waiting in the queue.
json demo_history(double start) {
  return json::array({json{
      {"id", "demo-approval-ask"},
      {"role", "agent"},
      {"text", "I fixed the setup steps in the README. May I commit the change to the demo repository?"},
      {"ts", start - 2 * MINUTE},
      {"cursor", "h0"},
      {"turn_id", "turn-demo-approval"},
      {"state", "completed"},
      {"metadata",
       {{"approval_request",
         {{"run_id", DEMO_COMMIT_RUN},
          {"approval_id", DEMO_COMMIT_APPROVAL},
          {"expires_at", start + COMMIT_EXPIRES_IN},
          {"state", "requested"}}}}}}});
}

}  // namespace dev_service
