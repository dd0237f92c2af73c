/*
 * Turns each Mission command into one POST and returns the service's JSON. Ids bound for the path
 * are checked first, here or in a local helper, and only then moved into path pieces; the
 * remaining arguments become the JSON body. Commands normally end in run_service_command, which
 * finds the account's context and sends, while adjust_mission_budget takes the context itself,
 * draws a key and then sends. Commands wrapped in with_detail_message can also show the message of
 * a "detail" object when the service refuses. Nothing is remembered between calls.
 */
#include "missions/missions.h"

#include <utility>

#include "coordinator/readers.h"
#include "missions/service_command.h"

namespace missions {
namespace {

using base::Json;
using http::Method;

// Holds a Mission id to the strict alphabet and length of is_mission_id, so "m:1" passes while "",
// "a/b" and ".." end the command before a request is built.
base::Result<void> check_mission_id(std::string_view mission_id) {
  if (!is_mission_id(mission_id)) return base::fail(std::string(INVALID_MISSION));
  return {};
}

// An external action's id travels encoded, so only what no segment can hold is refused.
base::Result<void> check_action(std::string_view mission_id, std::string_view action_id) {
  // The Mission id is judged first, by the strict rule; the action id then only has to be
  // non-empty and not a dot segment. An action id "a/b" passes, since it travels as "a%2Fb" inside
  // one segment.
  TRY(check_mission_id(mission_id));
  if (action_id.empty() || is_dot_segment(action_id)) return base::fail(std::string(INVALID_MISSION));
  return {};
}

// The looser check, for approval and compute commands: it refuses only "." and "..", which a path
// would resolve away even when encoded. Length, alphabet and emptiness are not examined.
base::Result<void> check_segments(std::initializer_list<std::string_view> ids) {
  for (auto id : ids) {
    if (is_dot_segment(id)) return base::fail(std::string(INVALID_ID));
  }
  // Reached when no id was refused, which includes an empty list.
  return {};
}

// Shared route of the three external action commands. With ids "m1" and "a1" and the tail "/state"
// the path becomes /missions/m1/external-actions/a1/state. The tail is written as it is, so it
// must be a literal with its leading slash, not a caller's value.
base::Result<Json> external_action(shell::App& app, std::string mission_id, std::string action_id,
                                   std::string tail, std::string label, Json body) {
  // Has to come before the request is built: the check reads the ids through views, and the lines
  // below move the strings away.
  TRY(check_action(mission_id, action_id));
  return run_service_command(
      app, with_detail_message(
               service_command(Method::Post,
                               {path("/missions"), segment(std::move(mission_id)), path("/external-actions"),
                                segment(std::move(action_id)), path(std::move(tail))},
                               std::move(label), std::move(body))));
}

// Shared route of the two compute commands, for example
// /missions/m1/compute-reconciliations/r1/resolve. An empty optional body means a request without
// a body, which is different from sending an empty object. The command keeps the plain JSON answer
// mode, without the "detail" message.
base::Result<Json> compute_reconciliation(shell::App& app, std::string mission_id,
                                          std::string reconciliation_id, std::string tail, std::string label,
                                          std::optional<Json> body) {
  TRY(check_segments({mission_id, reconciliation_id}));
  return run_service_command(
      app,
      service_command(Method::Post,
                      {path("/missions"), segment(std::move(mission_id)), path("/compute-reconciliations"),
                       segment(std::move(reconciliation_id)), path(std::move(tail))},
                      std::move(label), std::move(body)));
}

}  // namespace

// The spec becomes the request body as given; no field of it is examined here, and no id goes into
// the path.
base::Result<Json> create_mission(shell::App& app, Json spec) {
  return run_service_command(app, with_detail_message(service_command(Method::Post, {path("/missions")},
                                                                      "create Mission", std::move(spec))));
}

base::Result<Json> set_mission_state(shell::App& app, std::string mission_id, std::string state,
                                     std::int64_t expected_version, std::optional<std::string> conclusion) {
  TRY(check_mission_id(mission_id));
  // Starts as an empty object so that "conclusion" is still sent as {} when there is nothing to
  // say.
  Json summary = Json::object();
  // The text is tested before it is moved. "done" gives {"summary":"done"}; an absent or blank
  // conclusion leaves the object empty instead of sending a blank summary.
  if (conclusion && !coordinator::is_blank(*conclusion)) summary["summary"] = std::move(*conclusion);
  // Evidence and blocker go out as empty objects on every state change, whatever the new state is.
  Json body = {{"acceptance_evidence", Json::object()},
               {"blocker", Json::object()},
               {"conclusion", std::move(summary)},
               {"expected_version", expected_version},
               {"state", std::move(state)}};
  return run_service_command(
      app, with_detail_message(service_command(
               Method::Post, {path("/missions"), segment(std::move(mission_id)), path("/state")},
               "set Mission state", std::move(body))));
}

base::Result<Json> adjust_mission_budget(shell::App& app, std::string mission_id, std::string domain,
                                         double amount, std::string purpose) {
  // One constant for both the key failure below and the command's own label, so the two error
  // texts cannot drift apart.
  constexpr std::string_view LABEL = "adjust Mission budget";
  TRY(check_mission_id(mission_id));
  // Taken before the key is drawn, so an account without a context fails here with that error and
  // no key is used up.
  auto context = TRY(service_context_of(app));
  // Drawn once, before the request exists, so the relay's repeat carries the same key.
  auto key = native_reference();
  // Checked by hand where TRY would pass the error on bare: this failure gets the command's label
  // in front, as "adjust Mission budget: ...".
  if (!key) return base::failf("{}: {}", LABEL, key.error().message);
  Json body = {{"amount", amount},
               {"domain", std::move(domain)},
               {"evidence", {{"source", SPONSOR_SOURCE}}},
               {"idempotency_key", std::move(*key)},
               {"purpose", std::move(purpose)}};
  // Sends with the context already in hand. Building the command again for a second attempt at the
  // same adjustment would need the same key in its body, so keep the drawing of the key outside
  // any repeat.
  return coordinator::send_relay_command(
      context, with_detail_message(service_command(
                   Method::Post, {path("/missions"), segment(std::move(mission_id)), path("/budgets/adjust")},
                   std::string(LABEL), std::move(body))));
}

base::Result<Json> verify_mission_external_action(shell::App& app, std::string mission_id,
                                                  std::string action_id, std::string state,
                                                  std::int64_t expected_version, std::string note) {
  // The receipt and result are sent as empty objects; what the user supplies is the state and the
  // note, and the note is paired with the source mark under "verification".
  Json body = {{"expected_version", expected_version},
               {"receipt", Json::object()},
               {"result", Json::object()},
               {"state", std::move(state)},
               {"verification", {{"note", std::move(note)}, {"source", SPONSOR_SOURCE}}}};
  return external_action(app, std::move(mission_id), std::move(action_id), "/state",
                         "verify Mission external action", std::move(body));
}

base::Result<Json> reconcile_mission_external_action(shell::App& app, std::string mission_id,
                                                     std::string action_id, std::int64_t expected_version) {
  // The version is the whole body, so a reconcile carries neither a note nor a source mark.
  return external_action(app, std::move(mission_id), std::move(action_id), "/reconcile",
                         "reconcile Mission external action", Json{{"expected_version", expected_version}});
}

base::Result<Json> reverse_mission_external_action(shell::App& app, std::string mission_id,
                                                   std::string action_id, std::int64_t expected_version,
                                                   std::string reason) {
  // The reason is passed on as written, even when it is empty; only the two ids can stop this
  // command locally.
  return external_action(app, std::move(mission_id), std::move(action_id), "/reverse",
                         "reverse Mission external action",
                         Json{{"expected_version", expected_version}, {"reason", std::move(reason)}});
}

base::Result<Json> decide_mission_approval(shell::App& app, std::string mission_id, std::string approval_id,
                                           std::string decision, std::int64_t expected_version,
                                           std::string note) {
  // Both ids fall under the looser rule here, so a refusal reads "Invalid id" and not "Invalid
  // Mission". It must precede the moves into the path.
  TRY(check_segments({mission_id, approval_id}));
  Json body = {
      {"decision", std::move(decision)}, {"expected_version", expected_version}, {"note", std::move(note)}};
  return run_service_command(
      app, service_command(Method::Post,
                           {path("/missions"), segment(std::move(mission_id)), path("/approvals"),
                            segment(std::move(approval_id)), path("/decision")},
                           "decide Mission approval", std::move(body)));
}

base::Result<Json> reconcile_mission_compute(shell::App& app, std::string mission_id,
                                             std::string reconciliation_id) {
  // No body: the helper states "Content-Length: 0" and sets no content type.
  return compute_reconciliation(app, std::move(mission_id), std::move(reconciliation_id), "/reconcile",
                                "reconcile Mission compute", std::nullopt);
}

base::Result<Json> resolve_mission_compute(shell::App& app, std::string mission_id,
                                           std::string reconciliation_id, std::string resolution,
                                           std::int64_t expected_version, std::string note) {
  Json body = {{"expected_version", expected_version},
               {"note", std::move(note)},
               {"resolution", std::move(resolution)}};
  // The body is always present here, so it converts to a filled optional, unlike the reconcile
  // call above that passes std::nullopt.
  return compute_reconciliation(app, std::move(mission_id), std::move(reconciliation_id), "/resolve",
                                "resolve Mission compute", std::move(body));
}

}  // namespace missions
