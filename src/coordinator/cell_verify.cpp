/*
 * Decides whether an offered cell discovery may replace the one in use, and hands it back
 * unmodified if so. The cheap checks on the parsed record come first; the key is then looked up in
 * the offered set, decoded, and used to verify the signature over bytes rebuilt from the record.
 * Failures travel up as a code, with a fixed message for contract errors and both numbers for
 * stale ones. The code keeps no state: the caller supplies the previous discovery and the current
 * time.
 */
#include "coordinator/cell_verify.h"

#include <chrono>
#include <limits>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/url.h"

namespace coordinator {
namespace {

constexpr std::string_view BAD_TYPE = "unsupported assignment type or schema version";
constexpr std::string_view NOT_POSITIVE = "customer, generation, and route revision must be positive";
constexpr std::string_view BAD_CELL_ID = "cell id must start with cell_";
constexpr std::string_view BAD_THUMBPRINT = "public key thumbprint must start with sha256:";
constexpr std::string_view BAD_ROUTE_COUNT = "assignment must contain one through eight routes";
constexpr std::string_view BAD_WINDOW = "assignment expiry must follow issue time";
constexpr std::string_view BAD_ROUTE = "route must use HTTP(S)/WS(S) and a bounded priority";
constexpr std::string_view BAD_PROTOCOL = "Cell protocol 1.0 is not supported by the assignment";
constexpr std::string_view NOT_CANONICAL = "assignment cannot be canonicalized";

constexpr std::size_t MAX_ROUTES = 8;
constexpr std::uint16_t MAX_ROUTE_PRIORITY = 1000;

std::unexpected<CellTrustError> refuse(CellTrustCode code) { return std::unexpected(CellTrustError{code}); }

std::unexpected<CellTrustError> contract(std::string_view message) {
  return std::unexpected(CellTrustError{CellTrustCode::InvalidCellContract, message});
}

std::unexpected<CellTrustError> stale(CellTrustCode code, std::uint64_t previous, std::uint64_t offered) {
  return std::unexpected(CellTrustError{code, {}, previous, offered});
}

// A priority of 1000 passes and 1001 does not. User info, a query or a fragment refuses the route,
// so an accepted URL is a plain base.
bool route_ok(const account::CellRoute& route) {
  if (route.priority > MAX_ROUTE_PRIORITY) return false;
  auto url = base::Url::parse(route.url);
  if (!url) return false;
  const std::string& scheme = url->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return false;
  return url->has_host() && url->username().empty() && url->password().empty() && !url->query() &&
         !url->fragment();
}

CellTrust<std::string> decode_exact(std::string_view text, std::size_t size, CellTrustCode code) {
  // base64url_decode is strict: no "=", no 4n+1 length, zero spare bits, and the text is the
  // one encoding of its bytes.
  if (text.find('=') != std::string_view::npos) return refuse(code);
  auto bytes = base::base64url_decode(text);
  // The size is that of the decoded bytes: a 32-byte key is 43 characters of text, a 64-byte
  // signature 86. Encoding again and comparing leaves one accepted spelling per value.
  if (!bytes || bytes->size() != size || base::base64url_encode(*bytes) != text) return refuse(code);
  return std::move(*bytes);
}

// Compares the offer with the discovery accepted before. The key rules hold for every offer; the
// identity and revision rules only apply within one generation.
CellTrust<> check_pinning(const account::CellAssignment& a, const account::CellDiscovery& offered,
                          const account::CellDiscovery& previous) {
  // New ids may appear and old ones may be missing; only a known id with a different key text is
  // refused.
  for (const auto& [id, key] : offered.signing_keys) {
    auto it = previous.signing_keys.find(id);
    if (it != previous.signing_keys.end() && it->second != key)
      return refuse(CellTrustCode::CellSigningKeyChanged);
  }
  // The signer must have been known before this offer. With k1 known, an offer that adds k2 must
  // still be signed by k1; k2 can sign only once a discovery listing it has become the previous
  // one.
  if (!previous.signing_keys.contains(a.signer_key_id)) return refuse(CellTrustCode::UnknownCellSigningKey);
  const account::CellAssignment& p = previous.assignment;
  if (a.generation < p.generation)
    return stale(CellTrustCode::StaleCellGeneration, p.generation, a.generation);
  // A higher generation ends the comparison here, so the cell id, thumbprint and customer may
  // change and the route revision may start over: generation 3, revision 9 can be followed by
  // generation 4, revision 1.
  if (a.generation > p.generation) return {};
  if (a.customer_id != p.customer_id || a.cell_id != p.cell_id ||
      a.public_key_thumbprint != p.public_key_thumbprint) {
    return refuse(CellTrustCode::CellIdentityMismatch);
  }
  // An equal revision passes, so the same assignment can be offered again.
  if (a.route_revision < p.route_revision) {
    return stale(CellTrustCode::StaleCellRouteRevision, p.route_revision, a.route_revision);
  }
  return {};
}

}  // namespace

std::string_view to_text(CellTrustCode code) {
  switch (code) {
    case CellTrustCode::InvalidCellContract:
      return "invalid_cell_contract";
    case CellTrustCode::UnknownCellSigningKey:
      return "unknown_cell_signing_key";
    case CellTrustCode::InvalidCellSigningKey:
      return "invalid_cell_signing_key";
    case CellTrustCode::InvalidCellSignature:
      return "invalid_cell_signature";
    case CellTrustCode::ExpiredCellAssignment:
      return "expired_cell_assignment";
    case CellTrustCode::CellAssignmentNotYetValid:
      return "cell_assignment_not_yet_valid";
    case CellTrustCode::CellIdentityMismatch:
      return "cell_identity_mismatch";
    case CellTrustCode::CellSigningKeyChanged:
      return "cell_signing_key_changed";
    case CellTrustCode::StaleCellRouteRevision:
      return "stale_cell_route_revision";
    case CellTrustCode::StaleCellGeneration:
      return "stale_cell_generation";
  }
  // Reached only for a value that is no enumerator. The switch has no default, so compilers that
  // warn about unhandled enumerators can point out a newly added code.
  return "invalid_cell_contract";
}

CellTrust<> validate_cell_assignment(const account::CellAssignment& a) {
  if (a.type != "cell_assignment" || a.schema_version != 1) return contract(BAD_TYPE);
  if (a.customer_id == 0 || a.generation == 0 || a.route_revision == 0) return contract(NOT_POSITIVE);
  if (!a.cell_id.starts_with("cell_")) return contract(BAD_CELL_ID);
  if (!a.public_key_thumbprint.starts_with("sha256:")) return contract(BAD_THUMBPRINT);
  if (a.routes.empty() || a.routes.size() > MAX_ROUTES) return contract(BAD_ROUTE_COUNT);
  // Equal times are refused too, as they leave no moment at which the assignment is valid.
  if (a.issued_at >= a.expires_at) return contract(BAD_WINDOW);
  for (const account::CellRoute& route : a.routes) {
    if (!route_ok(route)) return contract(BAD_ROUTE);
  }
  return {};
}

CellTrust<std::string> canonical_assignment_bytes(const account::CellAssignment& assignment) {
  // base::canonical_json drops "signature" and writes byte-ordered compact JSON; it fails only
  // for text that is not UTF-8, which a record read from JSON never holds.
  auto bytes = base::canonical_json(account::cell_assignment_to_value(assignment));
  if (!bytes) return contract(NOT_CANONICAL);
  return std::move(*bytes);
}

CellTrust<std::string> decode_signing_key(std::string_view text) {
  return decode_exact(text, base::ED25519_PUBLIC_KEY_SIZE, CellTrustCode::InvalidCellSigningKey);
}

CellTrust<std::string> decode_assignment_signature(std::string_view text) {
  return decode_exact(text, base::ED25519_SIGNATURE_SIZE, CellTrustCode::InvalidCellSignature);
}

CellTrust<account::CellDiscovery> verify_cell_discovery(account::CellDiscovery offered,
                                                        const account::CellDiscovery* previous,
                                                        std::uint64_t now) {
  const account::CellAssignment& a = offered.assignment;
  TRY(validate_cell_assignment(a));

  // The sum stops at the largest value; a wrapped one would be small and make ordinary assignments
  // look not yet valid.
  const std::uint64_t latest_issue =
      now > std::numeric_limits<std::uint64_t>::max() - CELL_CLOCK_ALLOWANCE_SECONDS
          ? std::numeric_limits<std::uint64_t>::max()
          : now + CELL_CLOCK_ALLOWANCE_SECONDS;
  // With now at 1000, an issue time of 1060 passes and 1061 is refused. Expiry gets no allowance:
  // 1000 is already expired and 1001 still valid.
  if (a.issued_at > latest_issue) return refuse(CellTrustCode::CellAssignmentNotYetValid);
  if (a.expires_at <= now) return refuse(CellTrustCode::ExpiredCellAssignment);

  // Byte order, not version order: "10" and "1.0.1" sort after "1.0".
  if (std::string_view(a.protocol_min) > CELL_PROTOCOL_VERSION ||
      std::string_view(a.protocol_max) < CELL_PROTOCOL_VERSION) {
    return contract(BAD_PROTOCOL);
  }

  // Without a previous discovery this step is skipped, and the signing key comes from the offer
  // alone.
  if (previous) TRY(check_pinning(a, offered, *previous));

  auto key_text = offered.signing_keys.find(a.signer_key_id);
  // Pinning proved the signer was known before, not that the offer still lists it, so a dropped
  // key is refused here.
  if (key_text == offered.signing_keys.end()) return refuse(CellTrustCode::UnknownCellSigningKey);
  std::string key = TRY(decode_signing_key(key_text->second));
  // OpenSSL imports any 32 bytes as a key; a point off the curve is a bad key, not a bad signature.
  if (!base::ed25519_public_key_valid(key)) return refuse(CellTrustCode::InvalidCellSigningKey);

  if (!a.signature.starts_with(CELL_SIGNATURE_PREFIX)) return refuse(CellTrustCode::InvalidCellSignature);
  auto signature =
      decode_assignment_signature(std::string_view(a.signature).substr(CELL_SIGNATURE_PREFIX.size()));
  if (!signature) return refuse(CellTrustCode::InvalidCellSignature);

  // The signed bytes are rebuilt from the parsed record, not kept from the answer. A field the
  // coordinator signs must therefore survive both parsing and cell_assignment_to_value, or the
  // signature no longer matches.
  std::string bytes = TRY(canonical_assignment_bytes(a));
  // RFC 8032 without cofactor: S below the group order, the recomputed R encoded as given;
  // small-order keys and R values are accepted.
  if (!base::ed25519_verify(key, bytes, *signature)) return refuse(CellTrustCode::InvalidCellSignature);
  return offered;
}

std::uint64_t unix_now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Casting a negative count would give a huge number, and every assignment would look expired.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace coordinator
