/*
 * Lists the needs-you queue and acts on its items, over two different routes. The list and the
 * decision fill in a RelayCommand and hand it to run_relay_command; snooze, stop and continue fill
 * in a CellRequest for send_cell_request. The functions that take an item id test their input
 * first and return a short error before anything is sent. The order matters because the id is
 * moved into the path afterwards and can no longer be read.
 */
#include "roles/needs_you.h"

#include <cmath>
#include <utility>

#include "account/session.h"
#include "base/url.h"
#include "coordinator/relay_command.h"

namespace roles {
namespace {

using coordinator::fixed_piece;
using coordinator::id_piece;
using coordinator::RelayCommand;
using coordinator::RelayUrl;

// "mission:42" passes; "task:42" fails on the prefix and "mission:4/2" on the slash.
bool is_mission_card(std::string_view id) { return is_cell_id(id) && id.starts_with("mission:"); }

}  // namespace

void add_attestation(base::Json& body, std::string_view decision,
                     const std::optional<std::string>& attestation) {
  if (decision == "approve" && attestation && !attestation->empty()) body["attestation"] = *attestation;
}

base::Result<base::Json> needs_you_list(shell::App& app, std::chrono::milliseconds timeout) {
  RelayCommand c;
  // The whole path is one fixed piece with the default builder, as there is no id in it to encode
  // separately.
  c.url.path = {fixed_piece("/me/needs-you")};
  c.timeout = timeout;
  c.label = "/me/needs-you";
  c.transport_label = "needs you";
  return coordinator::run_relay_command(app, c);
}

base::Result<base::Json> needs_you_decide(shell::App& app, std::string item_id, std::string decision,
                                          std::optional<std::string> binding_digest,
                                          std::optional<std::int64_t> expected_version,
                                          std::optional<std::string> attestation) {
  // An exact, case-sensitive match, so "Approve" is refused. add_attestation compares with the
  // same spelling.
  if (decision != "approve" && decision != "decline")
    return base::fail("decision must be approve or decline");
  // Such a segment would be dropped and aim the decision at another path.
  if (item_id == "." || item_id == "..") return base::fail("Invalid id");
  // The digest and the version are always present as keys, with null for an absent value, whereas
  // the attestation key is left out altogether when it does not apply.
  base::Json body = {
      {"binding_digest", binding_digest ? base::Json(*binding_digest) : base::Json(nullptr)},
      {"decision", decision},
      {"expected_version", expected_version ? base::Json(*expected_version) : base::Json(nullptr)}};
  add_attestation(body, decision, attestation);

  RelayCommand c;
  c.method = http::Method::Post;
  c.url.builder = RelayUrl::Builder::WithPath;
  c.url.path = {fixed_piece("me"), fixed_piece("needs-you"), id_piece({}, std::move(item_id)),
                fixed_piece("decision")};
  c.body = std::move(body);
  c.label = "decide";
  c.transport_label = "decide";
  return coordinator::run_relay_command(app, c);
}

base::Result<base::Json> needs_snooze(shell::App& app, std::string item_id, std::optional<double> until,
                                      const CellTimeouts& timeouts) {
  // A card id needs a colon on top of the general id rule: "mission:42" passes and "42" does not.
  if (!is_cell_id(item_id) || item_id.find(':') == std::string::npos) return base::fail("Invalid card");
  // NaN and the infinities have no JSON form, so they are stopped here along with zero and
  // negative values.
  if (until && !(std::isfinite(*until) && *until > 0)) return base::fail("Invalid time");
  CellRequest request;
  // One condition picks both the method and the body: with a time it is a Put carrying "until",
  // without one a Delete with no body. The two tests of until must stay in step.
  request.method = until ? http::Method::Put : http::Method::Delete;
  request.segments = {"me", "needs-you", std::move(item_id), "snooze"};
  if (until) request.body = base::Json{{"until", *until}};
  request.label = "not now";
  return send_cell_request(app, request, timeouts);
}

base::Result<base::Json> needs_mission_stop(shell::App& app, std::string item_id,
                                            std::vector<std::string> also, const CellTimeouts& timeouts) {
  if (!is_mission_card(item_id)) return base::fail("Invalid Mission");
  if (also.size() > MISSION_ALSO_MAX) return base::fail("Invalid Missions");
  // One bad entry refuses the whole call, so a stop is never sent for part of the list. An empty
  // list passes.
  for (const auto& entry : also) {
    if (!is_cell_id(entry)) return base::fail("Invalid Missions");
  }
  CellRequest request;
  request.method = http::Method::Post;
  request.segments = {"me", "needs-you", std::move(item_id), "stop"};
  request.body = base::Json{{"also", std::move(also)}};
  request.label = "stop";
  return send_cell_request(app, request, timeouts);
}

base::Result<base::Json> needs_mission_continue(shell::App& app, std::string item_id, std::string answer,
                                                std::optional<std::uint64_t> expected_version,
                                                std::optional<bool> approve, const CellTimeouts& timeouts) {
  if (!is_mission_card(item_id)) return base::fail("Invalid Mission");
  // Measures the decoded text rather than its bytes: 2000 two-byte letters take 4000 bytes and
  // still fit. An empty answer passes.
  if (base::decode_utf8(answer).size() > CONTINUE_ANSWER_MAX_CHARS)
    return base::fail("That answer is too long");
  CellRequest request;
  request.method = http::Method::Post;
  request.segments = {"me", "needs-you", std::move(item_id), "continue"};
  // Approval is sent only when it is tied to a version. With approve true but no version, the
  // request goes out as a plain continue without the query.
  if (approve.value_or(false) && expected_version) request.extra_query = "approve=true";
  base::Json body = {{"answer", std::move(answer)}};
  // An absent version leaves the key out, unlike in needs_you_decide, which sends null.
  if (expected_version) body["expected_version"] = *expected_version;
  request.body = std::move(body);
  request.label = "continue";
  return send_cell_request(app, request, timeouts);
}

}  // namespace roles
