/*
 * Obtains, checks, gives up and stores the session a client holds with a cell. In
 * exchange_cell_session the coordinator mints an assertion, the cell swaps it for a token, and
 * verify_cell_identity asks the cell whom that token stands for; a token that fails is revoked and
 * not returned. A good one is returned at once, while a background task carries a name claim from
 * the coordinator to the cell. Storing is left to the caller through save_cell_session.
 * load_cell_session passes over tokens that revoke_cell_session has retired, so giving one up does
 * not depend on clearing the vault.
 */
#include "coordinator/cell_session.h"

#include <fmt/format.h>

#include <utility>

#include "account/session_store.h"
#include "coordinator/cell_tokens.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/urls.h"
#include "http/status.h"
#include "rt/rt.h"

namespace coordinator {
namespace {

http::RequestBuilder build(http::Method method, std::string url, std::string_view token,
                           std::chrono::milliseconds timeout) {
  auto request = service_request(shared_http_client(), method, std::move(url));
  // The chained calls change `request` itself, which is why their result can be dropped.
  request.bearer_auth(token).timeout(timeout);
  return request;
}

// A POST without a body that still states its length, as the coordinator expects.
http::RequestBuilder empty_post(std::string url, std::string_view token, std::chrono::milliseconds timeout) {
  auto request = build(http::Method::Post, std::move(url), token, timeout);
  request.header("content-length", "0");
  return request;
}

// The body as one JSON value; the client's description of what went wrong otherwise.
base::Result<base::Json> body_json(http::Response& response) {
  auto bytes = response.read_all();
  // Passed on bare, so that a caller can name its own step in front, as in "parse Cell session:
  // ...".
  if (!bytes) return base::fail(bytes.error().message);
  auto value = parse_body_json(*bytes);
  if (!value) return base::fail(std::string(BODY_NOT_JSON));
  return std::move(*value);
}

// nlohmann parses a plain non-negative integer as unsigned, so 5 can match, while -5, 5.0 and "5"
// cannot. A missing member is a mismatch.
bool unsigned_equals(const base::Json& object, std::string_view key, std::uint64_t expected) {
  auto member = object.find(key);
  return member != object.end() && member->is_number_unsigned() && member->get<std::uint64_t>() == expected;
}

}  // namespace

// Looks only at how the token begins; whether the cell accepts it is for verify_cell_identity to
// find out.
bool is_cell_session_token(std::string_view token) {
  return token.size() >= CELL_SESSION_TOKEN_PREFIX.size() && token.starts_with(CELL_SESSION_TOKEN_PREFIX);
}

// All four values must agree, and a missing one counts as different. An answer for generation 2
// against an assignment of generation 3 is refused even when user, customer and cell match.
bool cell_identity_matches(const base::Json& answer, std::uint64_t user_id, std::uint64_t customer_id,
                           std::string_view cell_id, std::uint64_t generation) {
  if (!answer.is_object()) return false;
  if (!unsigned_equals(answer, "user_id", user_id)) return false;
  if (!unsigned_equals(answer, "customer_id", customer_id)) return false;
  auto cell = answer.find("cell_id");
  // The kind test has to come first: get_ref throws when the value is not a string.
  if (cell == answer.end() || !cell->is_string() || cell->get_ref<const std::string&>() != cell_id)
    return false;
  return unsigned_equals(answer, "generation", generation);
}

// A 2xx status alone is not enough, since it only shows that the cell knows the token. The answer
// must also name this user and this assignment.
base::Result<> verify_cell_identity(std::string_view cell_base, std::string_view token, std::uint64_t user_id,
                                    const account::CellAssignment& assignment) {
  auto response = send_service_request(
      build(http::Method::Get, join_url(cell_base, "/v1/cell/me"), token, CELL_REQUEST_TIMEOUT));
  if (!response) return base::failf("verify Cell identity: {}", response.error().message);
  if (!http::is_2xx(response->status())) {
    return base::fail(http_error_text("Cell identity verification", response->status(), {}));
  }
  auto answer = body_json(*response);
  if (!answer) return base::failf("parse Cell identity: {}", answer.error().message);
  if (!cell_identity_matches(*answer, user_id, assignment.customer_id, assignment.cell_id,
                             assignment.generation)) {
    return base::fail("Cell identity does not match the signed assignment");
  }
  return {};
}

// `coordinator_timeout` limits the mint request only. The exchange and the identity check each
// have CELL_REQUEST_TIMEOUT, so the whole call can take longer than the value passed in.
base::Result<std::string> exchange_cell_session(std::string_view coordinator_base,
                                                std::string_view coordinator_token,
                                                std::string_view cell_base, std::uint64_t user_id,
                                                const account::CellAssignment& assignment,
                                                std::chrono::milliseconds coordinator_timeout) {
  auto minted = send_service_request(empty_post(join_url(coordinator_base, "/v1/cells/session-assertion"),
                                                coordinator_token, coordinator_timeout));
  if (!minted) return base::failf("mint Cell identity assertion: {}", minted.error().message);
  if (!http::is_2xx(minted->status())) {
    return base::fail(http_error_text("Cell identity assertion", minted->status(), {}));
  }
  auto assertion = body_json(*minted);
  if (!assertion) return base::failf("parse Cell assertion: {}", assertion.error().message);

  // Built without a bearer token: no cell token exists yet, and the coordinator's token is not
  // sent to the cell. The assertion in the body takes its place.
  auto request = service_request(shared_http_client(), http::Method::Post,
                                 join_url(cell_base, "/v1/cell/sessions/exchange"));
  // The coordinator's answer is forwarded whole and its members are not looked at, so their layout
  // is a matter between coordinator and cell.
  request.json(*assertion).timeout(CELL_REQUEST_TIMEOUT);
  auto exchanged = send_service_request(std::move(request));
  if (!exchanged) return base::failf("exchange Cell session: {}", exchanged.error().message);
  if (!http::is_2xx(exchanged->status())) {
    return base::fail(http_error_text("Cell session exchange", exchanged->status(), {}));
  }
  auto answer = body_json(*exchanged);
  if (!answer) return base::failf("parse Cell session: {}", answer.error().message);

  // Stays empty when the answer is no object or has no string "session_token", so those cases end
  // in the same prefix check as a token of the wrong kind.
  std::string token;
  if (answer->is_object()) {
    auto member = answer->find("session_token");
    if (member != answer->end() && member->is_string()) token = member->get<std::string>();
  }
  if (!is_cell_session_token(token)) return base::fail("Cell session exchange returned no local session");

  // The cell has already opened the session by now, so it is asked to close it again. The caller
  // gets the verification error, whatever becomes of the revocation.
  if (auto checked = verify_cell_identity(cell_base, token, user_id, assignment); !checked) {
    revoke_cell_session(cell_base, token);
    return std::unexpected(std::move(checked).error());
  }
  // The task may outlive the buffers behind the string views, so it owns copies of all four
  // values. It is `mutable` so that it can move them into the call. Nobody waits for it, and a
  // failed claim does not affect the returned token.
  rt::TaskPool::global().spawn([coordinator = std::string(coordinator_base),
                                coordinator_bearer = std::string(coordinator_token),
                                cell = std::string(cell_base), cell_bearer = token](std::stop_token) mutable {
    claim_cell_session_name(std::move(coordinator), std::move(coordinator_bearer), std::move(cell),
                            std::move(cell_bearer));
  });
  return token;
}

// The answer to the DELETE is ignored: the token stays retired in this client even when the cell
// cannot be reached. The vault entry is left as it is.
void revoke_cell_session(std::string_view cell_base, std::string_view token) {
  // Given up before the cell hears of it, so that no request takes it up meanwhile.
  retire_cell_token(token);
  (void)send_service_request(build(http::Method::Delete, join_url(cell_base, "/v1/cell/sessions/current"),
                                   token, CELL_REVOKE_TIMEOUT),
                             {}, as_built_send_environment());
}

// Also serves workspace_role. The answer is not checked for shape, so a caller must be ready for
// JSON that is no object.
base::Result<base::Json> fetch_global_identity(std::string_view coordinator_base,
                                               std::string_view coordinator_token,
                                               std::chrono::milliseconds timeout) {
  auto response = send_service_request(
      build(http::Method::Get, std::string(coordinator_base) + "/me", coordinator_token, timeout));
  if (!response) return base::failf("reach coordinator: {}", response.error().message);
  // Given its own text ahead of the general status rule, so that a refused session reads
  // differently from other failures.
  if (response->status() == 401) return base::fail("session not accepted by the coordinator");
  if (!http::is_2xx(response->status()))
    return base::failf("/me returned {}", status_text(response->status()));
  return body_json(*response);
}

// Takes its strings by value because it runs on the task pool after the exchange has returned.
// Every failure ends it silently; the session merely goes without the name.
void claim_cell_session_name(std::string coordinator_base, std::string coordinator_token,
                             std::string cell_base, std::string cell_token) {
  auto response = send_service_request(empty_post(join_url(coordinator_base, "/v1/cells/name-claim"),
                                                  coordinator_token, CELL_REQUEST_TIMEOUT));
  // Exactly 200, not any 2xx: a 204, for example, has no body to take a claim from.
  if (!response || response->status() != 200) return;
  auto answer = body_json(*response);
  if (!answer || !answer->is_object()) return;
  auto claim = answer->find("claim");
  if (claim == answer->end() || !claim->is_object()) return;

  auto put = build(http::Method::Put, join_url(cell_base, "/v1/cell/sessions/current/name"), cell_token,
                   CELL_REQUEST_TIMEOUT);
  // The claim is passed on unread. The inner braces are one key and value pair, which nlohmann
  // turns into the object {"claim": {...}}.
  put.json(base::Json{{"claim", *claim}});
  (void)send_service_request(std::move(put));
}

// The entry is keyed by base, cell and generation, so a token saved for generation 2 is not found
// once the assignment says 3. A vault failure reads as no session, not as an error.
std::optional<std::string> load_cell_session(const account::CredentialVault& vault, std::string_view base,
                                             const account::CellAssignment& assignment) {
  auto stored =
      vault.load_credentials(account::cell_session_entry(base, assignment.cell_id, assignment.generation));
  // Three cases in order: the vault failed, it has no such entry, or the entry holds no bearer
  // token. Each test guards the dereference in the next.
  if (!stored || !*stored || !(*stored)->bearer_token) return std::nullopt;
  if (!is_cell_session_token(*(*stored)->bearer_token)) return std::nullopt;
  // A session this client gave up is no session, whatever the entry still holds.
  if (is_retired_cell_token(*(*stored)->bearer_token)) return std::nullopt;
  return std::move((*stored)->bearer_token);
}

// Must build the same entry key as load_cell_session, or saved sessions are never found again. The
// prefix is not checked here but on loading.
base::Result<> save_cell_session(const account::CredentialVault& vault, std::string_view base,
                                 const account::CellAssignment& assignment, std::string_view token) {
  account::StoredCreds record;
  record.bearer_token = std::string(token);
  return vault.save_credentials(account::cell_session_entry(base, assignment.cell_id, assignment.generation),
                                record);
}

}  // namespace coordinator
