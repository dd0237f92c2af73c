/*
 * Sends job requests to the service and returns its JSON. Reads and single writes are one command
 * each, with the job id checked before it enters the path. Creating a job is a chain instead:
 * create it, take its id from the reply, add the agents one by one, then start it. The chain
 * shares one service context and stops at the first failure, without undoing the steps already
 * done.
 */
#include "missions/jobs.h"

#include <utility>

#include "missions/missions.h"
#include "missions/service_command.h"

namespace missions {
namespace {

using base::Json;
using http::Method;

base::Result<void> check_job_id(std::string_view job_id) {
  if (is_dot_segment(job_id)) return base::fail(std::string(INVALID_ID));
  return {};
}

// Shared by the writes on an existing job: tail picks the action after the id, as in "/pause" or
// "/cancel". The check needs job_id intact, so it comes before the move into the path.
base::Result<Json> job_write(shell::App& app, std::string job_id, std::string tail, std::string label,
                             Json body) {
  TRY(check_job_id(job_id));
  return run_service_command(
      app, service_command(Method::Post, {path("/jobs"), segment(std::move(job_id)), path(std::move(tail))},
                           std::move(label), std::move(body)));
}

// The Job id of a creation answer. "." and ".." count as none: as a segment they would be
// dropped, and the members and the kick-off would reach another resource.
std::optional<std::string> created_job_id(const Json& reply) {
  // The object test comes before the lookup, as the reply may be any JSON. A numeric id such as 42
  // counts as no id, because only a string is accepted.
  if (!reply.is_object()) return std::nullopt;
  auto id = reply.find("id");
  if (id == reply.end() || !id->is_string()) return std::nullopt;
  std::string text = id->get<std::string>();
  if (is_dot_segment(text)) return std::nullopt;
  return text;
}

}  // namespace

// With agents a and b this sends four requests: create, two members, kick-off. With an empty list
// it sends two, and the kick-off carries an empty candidate list.
base::Result<Json> create_job_flow(shell::App& app, std::string title, std::string goal, std::string kind,
                                   std::string privacy_boundary, std::vector<std::string> agents) {
  // Fetched once and used for all the requests below. Without a context the function returns here,
  // before a reference is made or anything is sent.
  auto context = TRY(service_context_of(app));
  auto client_ref = native_reference();
  if (!client_ref) return base::failf("create job: {}", client_ref.error().message);

  // goal is used twice. A braced list is evaluated from left to right, so definition_of_done
  // copies it before the later entry moves it away; reversing the two would leave the copy with a
  // moved-from string.
  Json creation = {{"acceptance_tests", {{"definition_of_done", goal}, {"owner_review_required", true}}},
                   {"budget", Json::object()},
                   {"client_ref", std::move(*client_ref)},
                   {"goal", std::move(goal)},
                   {"kind", std::move(kind)},
                   {"origin_kind", "chat"},
                   {"policy", Json::object()},
                   {"privacy_boundary", std::move(privacy_boundary)},
                   {"title", std::move(title)},
                   {"visibility", "members"}};
  RelayCommand create = service_command(Method::Post, {path("/jobs")}, "POST /jobs", std::move(creation));
  create.transport_label = "create job";
  Json created = TRY(coordinator::send_relay_command(context, create));
  auto job_id = created_job_id(created);
  // By now the creation request has succeeded, so this error means that the reply held no usable
  // id, not that the service refused the job.
  if (!job_id) return base::fail(std::string(NO_JOB_ID));

  // Members are added before the kick-off, in list order. One failed addition returns at once, so
  // later agents are not added and the job is not started.
  for (const auto& agent : agents) {
    Json member = {{"permissions", {"read", "comment", "work"}},
                   {"principal_id", agent},
                   {"principal_kind", "agent"},
                   {"role", "participant"}};
    TRY(coordinator::send_relay_command(
        context, service_command(Method::Post, {path("/jobs"), segment(*job_id), path("/members")},
                                 "add Job member", std::move(member))));
  }

  // agents can be moved only now, since the loop above still read it.
  Json kickoff = {{"candidate_agents", Json(std::move(agents))}};
  Json started = TRY(coordinator::send_relay_command(
      context, service_command(Method::Post, {path("/jobs"), segment(*job_id), path("/kickoff")}, "start Job",
                               std::move(kickoff))));
  // A reply of the form {"job": {...}} is unwrapped to the inner value. Any other reply is
  // returned whole.
  if (started.is_object()) {
    auto job = started.find("job");
    if (job != started.end()) return std::move(*job);
  }
  return started;
}

base::Result<Json> create_job(shell::App& app, std::string title, std::string goal, std::string kind,
                              std::string privacy_boundary, std::vector<std::string> agents) {
  return create_job_flow(app, std::move(title), std::move(goal), std::move(kind), std::move(privacy_boundary),
                         std::move(agents));
}

base::Result<Json> list_jobs(shell::App& app) {
  RelayCommand c = service_command(Method::Get, {path("/jobs")}, "/jobs");
  c.transport_label = "list jobs";
  return run_service_command(app, c);
}

base::Result<Json> get_job(shell::App& app, std::string job_id) {
  TRY(check_job_id(job_id));
  return run_service_command(
      app, service_command(Method::Get, {path("/jobs"), segment(std::move(job_id))}, "get job"));
}

base::Result<Json> post_job_message(shell::App& app, std::string job_id, std::string text) {
  Json body = {{"metadata", {{"source", "native-chat"}}}, {"text", std::move(text)}};
  return job_write(app, std::move(job_id), "/messages", "post Job message", std::move(body));
}

// Sends the flag itself, so the same path serves both true and false.
base::Result<Json> pause_job(shell::App& app, std::string job_id, bool paused) {
  return job_write(app, std::move(job_id), "/pause", "pause Job", Json{{"paused", paused}});
}

base::Result<Json> stop_job(shell::App& app, std::string job_id, std::string reason) {
  return job_write(app, std::move(job_id), "/cancel", "stop work", Json{{"reason", std::move(reason)}});
}

}  // namespace missions
