// Cell sessions: the coordinator session traded for a token the cell itself issued, the check that
// a token really belongs to the assigned cell and user, its revocation and background name claim,
// the coordinator's record of the user (GET /me), and the token's entry in the credential vault,
// "cell-session:{base}:{cell id}:g{generation}".
//
// None of these calls a service hook, marks a token expired or ends the session; their errors are
// plain texts for the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/cell_assignment.h"
#include "account/vault.h"
#include "base/json.h"
#include "base/result.h"

namespace coordinator {

// Fixed by the cell service's token format: five lower-case letters and "_".
inline constexpr std::string_view CELL_SESSION_TOKEN_PREFIX = "vcell_";

inline constexpr std::chrono::milliseconds CELL_REQUEST_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds CELL_REVOKE_TIMEOUT{2000};
// The coordinator requests that have no bound of their own (discovery, the session assertion,
// /me): a coordinator that accepts and never answers must not hold every command.
inline constexpr std::chrono::milliseconds COORDINATOR_REQUEST_TIMEOUT{30000};

// At least six bytes, beginning with the prefix.
bool is_cell_session_token(std::string_view token);

// The cell's answer to GET /v1/cell/me names this user, customer, cell and generation: integers
// only as non-negative JSON integers, the cell id byte for byte.
bool cell_identity_matches(const base::Json& answer, std::uint64_t user_id, std::uint64_t customer_id,
                           std::string_view cell_id, std::uint64_t generation);

// Asks the cell who it is and whose token this is (5 s).
base::Result<> verify_cell_identity(std::string_view cell_base, std::string_view token, std::uint64_t user_id,
                                    const account::CellAssignment& assignment);

// Coordinator assertion, then the exchange at the cell (5 s), then the identity check of the new
// token; a token that fails the check is revoked before the error is given. On success the name
// claim starts as a detached task. The token is not stored here.
base::Result<std::string> exchange_cell_session(
    std::string_view coordinator_base, std::string_view coordinator_token, std::string_view cell_base,
    std::uint64_t user_id, const account::CellAssignment& assignment,
    std::chrono::milliseconds coordinator_timeout = COORDINATOR_REQUEST_TIMEOUT);

// DELETE of the current session at the cell (2 s); whatever comes back is dropped. The token is
// given up (cell_tokens.h) before the request goes.
void revoke_cell_session(std::string_view cell_base, std::string_view token);

// The coordinator's /me answer, whole.
base::Result<base::Json> fetch_global_identity(
    std::string_view coordinator_base, std::string_view coordinator_token,
    std::chrono::milliseconds timeout = COORDINATOR_REQUEST_TIMEOUT);

// The background task's body: a claim from the coordinator, handed to the cell for the new
// session. Every outcome ends it silently.
void claim_cell_session_name(std::string coordinator_base, std::string coordinator_token,
                             std::string cell_base, std::string cell_token);

// The stored token of the assignment's cell and generation; none for a vault error, no entry, a
// token without the cell-session form or one this client gave up (the entry stays).
std::optional<std::string> load_cell_session(const account::CredentialVault& vault, std::string_view base,
                                             const account::CellAssignment& assignment);
// {bearer_token} alone, replacing the entry; the vault's error text on failure.
base::Result<> save_cell_session(const account::CredentialVault& vault, std::string_view base,
                                 const account::CellAssignment& assignment, std::string_view token);

}  // namespace coordinator
