/*
 * Turns each charter, proposal and package operation into one service command and returns what
 * run_service_command() gives back. A function builds the path from fixed parts and, where needed,
 * an id segment, adds a JSON body for writes, and names the action in a label. Charter and
 * proposal commands are also passed through with_detail_message(); package commands are not. Ids
 * are checked before they can shape a path, but at two different moments: at once for packages,
 * through the command's own check for proposals.
 */
#include "missions/agency.h"

#include <utility>

#include "missions/missions.h"
#include "missions/service_command.h"

namespace missions {
namespace {

using base::Json;
using http::Method;

constexpr char CHARTER_PATH[] = "/me/agency-charter";
constexpr char PROPOSALS_PATH[] = "/me/mission-goal-proposals";
constexpr char PACKAGES_PATH[] = "/me/agent-app-packages";

// Takes a view, so callers can check the id first and move it into the path afterwards.
base::Result<void> check_package_id(std::string_view package_id) {
  if (is_dot_segment(package_id)) return base::fail(std::string(INVALID_ID));
  return {};
}

}  // namespace

base::Result<Json> get_agency_charter(shell::App& app) {
  return run_service_command(
      app, with_detail_message(service_command(Method::Get, {path(CHARTER_PATH)}, "get Agency Charter")));
}

// expected_version goes into the body beside the charter as the caller gave it; nothing here
// compares it with a stored version.
base::Result<Json> set_agency_charter(shell::App& app, Json charter, std::int64_t expected_version) {
  Json body = {{"charter", std::move(charter)}, {"expected_version", expected_version}};
  return run_service_command(
      app, with_detail_message(
               service_command(Method::Put, {path(CHARTER_PATH)}, "set Agency Charter", std::move(body))));
}

base::Result<Json> list_mission_goal_proposals(shell::App& app) {
  return run_service_command(app, with_detail_message(service_command(Method::Get, {path(PROPOSALS_PATH)},
                                                                      "list Mission goal proposals")));
}

base::Result<Json> decide_mission_goal_proposal(shell::App& app, std::string proposal_id,
                                                std::string decision, std::string note) {
  // The id is judged only once the account has a route, so a signed-out call says so first.
  const bool refused = proposal_id.empty() || is_dot_segment(proposal_id);
  // mission_id is sent as an empty string, since this command has no parameter for it. The
  // proposal is named by the path alone.
  Json body = {{"decision", std::move(decision)}, {"mission_id", ""}, {"note", std::move(note)}};
  RelayCommand c = with_detail_message(service_command(
      Method::Post, {path(PROPOSALS_PATH), segment(std::move(proposal_id)), path("/decision")},
      "decide Mission goal proposal", std::move(body)));
  // The lambda holds only the flag, which had to be worked out before proposal_id was moved into
  // the path. An empty id is refused here as well as a dot segment.
  c.check = [refused]() -> base::Result<void> {
    if (refused) return base::fail(std::string(INVALID_PROPOSAL));
    return {};
  };
  return run_service_command(app, c);
}

base::Result<Json> list_agent_app_packages(shell::App& app) {
  return run_service_command(app,
                             service_command(Method::Get, {path(PACKAGES_PATH)}, "list Agent App packages"));
}

// A refused id returns INVALID_ID before any command is built, so here the id error comes ahead of
// whatever run_service_command() would report.
base::Result<Json> get_agent_app_package(shell::App& app, std::string package_id) {
  TRY(check_package_id(package_id));
  return run_service_command(
      app, service_command(Method::Get, {path(PACKAGES_PATH), segment(std::move(package_id))},
                           "get Agent App package"));
}

// The id goes into the path between the packages path and "/review", while the other arguments
// become body fields. status and expected_content_hash are passed on without a check here.
base::Result<Json> review_agent_app_package(shell::App& app, std::string package_id, std::string status,
                                            std::string expected_content_hash, Json checklist,
                                            std::string note) {
  TRY(check_package_id(package_id));
  Json body = {{"checklist", std::move(checklist)},
               {"expected_content_hash", std::move(expected_content_hash)},
               {"note", std::move(note)},
               {"status", std::move(status)}};
  return run_service_command(
      app,
      service_command(Method::Post, {path(PACKAGES_PATH), segment(std::move(package_id)), path("/review")},
                      "review Agent App package", std::move(body)));
}

}  // namespace missions
