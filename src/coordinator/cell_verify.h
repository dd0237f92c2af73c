// Whether a cell discovery may be used: the assignment's structure, its validity window, the
// protocol range, continuity with the discovery accepted before (pinning) and the Ed25519
// signature over its canonical bytes, checked in that order; the first failure decides.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account/cell_assignment.h"

namespace coordinator {

// The cell protocol this client speaks, and the allowance for a coordinator clock ahead of ours
// (issue time only).
inline constexpr std::string_view CELL_PROTOCOL_VERSION = "1.0";
inline constexpr std::uint64_t CELL_CLOCK_ALLOWANCE_SECONDS = 60;
inline constexpr std::string_view CELL_SIGNATURE_PREFIX = "ed25519:";

enum class CellTrustCode : std::uint8_t {
  InvalidCellContract,
  UnknownCellSigningKey,
  InvalidCellSigningKey,
  InvalidCellSignature,
  ExpiredCellAssignment,
  CellAssignmentNotYetValid,
  CellIdentityMismatch,
  CellSigningKeyChanged,
  StaleCellRouteRevision,
  StaleCellGeneration,
};

// "invalid_cell_contract", "stale_cell_generation", …
std::string_view to_text(CellTrustCode code);

// Why a discovery was refused. Its text is the code alone; the contract message and the two stale
// numbers are for tests and diagnostics, never part of that text.
struct CellTrustError {
  CellTrustCode code = CellTrustCode::InvalidCellContract;
  std::string_view message;    // InvalidCellContract: one of the fixed messages
  std::uint64_t previous = 0;  // the stale cases: the previous value
  std::uint64_t offered = 0;   //                  and the offered one

  std::string_view text() const { return to_text(code); }
  bool operator==(const CellTrustError&) const = default;
};

template <class T = void>
using CellTrust = std::expected<T, CellTrustError>;

// The offered discovery back unchanged, or the first rule it breaks. `previous` is the discovery
// accepted before, if any; `now` is wall-clock seconds since the epoch (see unix_now_seconds).
CellTrust<account::CellDiscovery> verify_cell_discovery(account::CellDiscovery offered,
                                                        const account::CellDiscovery* previous,
                                                        std::uint64_t now);

// The structural rules; every failure is InvalidCellContract.
CellTrust<> validate_cell_assignment(const account::CellAssignment& assignment);

// The assignment without "signature" as compact JSON, keys in byte order at every level.
CellTrust<std::string> canonical_assignment_bytes(const account::CellAssignment& assignment);

// Canonical unpadded base64url of exactly 32 (key) or 64 (signature, the text after its prefix)
// bytes. The key failure is InvalidCellSigningKey; the verifier reports a signature failure as
// InvalidCellSignature.
CellTrust<std::string> decode_signing_key(std::string_view text);
CellTrust<std::string> decode_assignment_signature(std::string_view text);

// Whole seconds since the Unix epoch by the wall clock; a clock set before 1970 reads 0.
std::uint64_t unix_now_seconds();

}  // namespace coordinator
