/*
 * Checks verify_cell_discovery by example: a fixture assignment is signed, one change is made, and
 * the answer is compared with the outcome written beside that change. The known-answer tests hold
 * the signer and the canonical bytes against fixed values, since every later case leans on both.
 * Each table row works on a fresh Scene, which carries the offered discovery, the optional
 * previous one and the clock. A row that edits signed fields and has to get past the signature
 * check must call resign() after its last edit. Rows with two faults at once fix the order of the
 * rules: structure before time, time and protocol before the signature, protocol before pinning.
 */
#include "coordinator/cell_verify.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <optional>

#include "base/encoding.h"
#include "coordinator/cells/fixture.h"
#include "coordinator/cells/known_answer.h"
#include "support/cell_signer.h"

namespace {

using account::CellAssignment;
using account::CellDiscovery;
using account::RouteKind;
using cells_test::fixture_assignment;
using cells_test::NOW;
using coordinator::CellTrustCode;
using coordinator::CellTrustError;
using test_support::CellSigner;

// A character's position is its 6-bit value, so the order of this string matters: with_spare_bit()
// does arithmetic on the positions.
constexpr std::string_view BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(CellKnownAnswer, SignerKeyBytesAndSignatureMatchTheOracle) {
  const CellSigner signer = CellSigner::standard();
  // The key is held against a literal as well as the shared constant, so a changed constant alone
  // cannot move the expected value unnoticed.
  EXPECT_EQ(signer.public_key_text(), "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg");
  EXPECT_EQ(signer.public_key_text(), known_answer::PUBLIC_KEY);

  CellAssignment a = fixture_assignment();
  auto bytes = coordinator::canonical_assignment_bytes(a);
  ASSERT_TRUE(bytes);
  // Signatures cover these exact bytes; a different member order, escape or blank would invalidate
  // every signature made elsewhere over the same assignment.
  EXPECT_EQ(*bytes, known_answer::CANONICAL_BYTES);
  // The escapes the capabilities need: \" \\ \n, \u001f; U+007F, "/" and é as they are.
  EXPECT_NE(bytes->find(R"("quote\" back\\slash\nline )"
                        "\xc3\xa9t\xc3\xa9\""),
            std::string::npos);
  // The control character appears as the six characters of its escape, while \x7f in this literal
  // is one raw byte. The hex escape ends there because "/" is not a hex digit.
  EXPECT_NE(bytes->find("\"\\u001f\x7f/\""), std::string::npos);

  auto discovery = signer.discovery(a);
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->assignment.signature, known_answer::SIGNATURE);
  // A null previous means nothing is pinned yet, so the offer is judged on its own content and the
  // clock.
  auto verified = coordinator::verify_cell_discovery(*discovery, nullptr, NOW);
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(*verified, *discovery);
}

TEST(CellKnownAnswer, TheOraclesDiscoveryTextReadsAndVerifies) {
  auto discovery = account::read_cell_discovery(known_answer::DISCOVERY_TEXT);
  ASSERT_TRUE(discovery) << discovery.error().message;
  CellAssignment expected = fixture_assignment();
  // The whole record is compared below, so the signature carried by the text has to be filled in
  // first.
  expected.signature = std::string(known_answer::SIGNATURE);
  EXPECT_EQ(discovery->assignment, expected);
  EXPECT_TRUE(coordinator::verify_cell_discovery(*discovery, nullptr, NOW));
}

// A signature made over the received object, member the record does not know included, is not a
// signature over what the client verifies.
TEST(CellKnownAnswer, MembersTheRecordDropsAreNotSigned) {
  const CellSigner signer = CellSigner::standard();
  base::Json text = base::Json::parse(known_answer::DISCOVERY_TEXT);
  text["assignment"]["region"] = "eu-1";
  auto received_bytes = base::canonical_json(text["assignment"]);
  ASSERT_TRUE(received_bytes);
  text["assignment"]["signature"] = signer.signature_over(*received_bytes);
  // Reading has to succeed despite the extra member, so that the refusal below comes from
  // verification and not from the reader.
  auto discovery = account::read_cell_discovery(text.dump());
  ASSERT_TRUE(discovery);
  auto verified = coordinator::verify_cell_discovery(*discovery, nullptr, NOW);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text(), "invalid_cell_signature");
}

TEST(CellSigner, TheSampleAssignmentVerifiesOnceSigned) {
  const CellSigner signer(std::string(32, '\x11'), "fake-1");
  auto discovery = signer.discovery(test_support::sample_cell_assignment(NOW, "http://127.0.0.1:9"));
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->assignment.signer_key_id, "fake-1");
  EXPECT_TRUE(coordinator::verify_cell_discovery(*discovery, nullptr, NOW));
  // Offering the pinned discovery again is not stale: generation and route revision are equal, not
  // lower. The assignment must also still be valid 3599 seconds later.
  EXPECT_TRUE(coordinator::verify_cell_discovery(*discovery, &*discovery, NOW + 3599));
}

// The inputs of one verification call, open to change by a table row. Only the assignment is
// covered by the signature; the key map, the previous discovery and the clock can be edited
// without signing again.
struct Scene {
  CellDiscovery offered;
  // Left empty unless a row calls pin(); the verifier then gets a null pointer.
  std::optional<CellDiscovery> previous;
  std::uint64_t now = NOW;

  CellAssignment& a() { return offered.assignment; }
  // Signs the assignment as it now stands, under whatever signer key id it names.
  void resign() {
    // The old signature is still in the record at this point. It cannot be part of the canonical
    // bytes, or the signature stored below would no longer match them.
    auto bytes = coordinator::canonical_assignment_bytes(a());
    // ASSERT_TRUE leaves resign() and not the calling test: the failure is recorded, but the row
    // carries on with its old signature.
    ASSERT_TRUE(bytes);
    // The standard signer is used even if the row names another key id, so an unknown id can be
    // paired with a signature that is itself correct.
    a().signature = CellSigner::standard().signature_over(*bytes);
  }
  // Skips the eight characters of "ed25519:" and decodes the rest. The signature must still be
  // well formed: the decode result is dereferenced unchecked, and substr throws on a text shorter
  // than the prefix.
  std::string signature_bytes() { return *base::base64url_decode(std::string_view(a().signature).substr(8)); }
  void set_signature_bytes(std::string_view bytes) {
    a().signature = "ed25519:" + base::base64url_encode(bytes);
  }
  // Copies the offer as it stands now, so later edits to either side do not reach the other. The
  // returned reference points at the stored copy, and rows edit it without signing, because a
  // previous discovery is expected to be compared and not verified again.
  CellDiscovery& pin() {
    previous = offered;
    return *previous;
  }
};

// The text with the low bit of its last character set: that character carries spare bits.
std::string with_spare_bit(std::string text) {
  // Needs a non-empty text without padding, ending in an alphabet character. A 32-byte key takes
  // 43 characters, 258 bits for 256, so two bits are spare; a 64-byte signature takes 86
  // characters and leaves four. A key ending in "g" (32) then ends in "h" (33), which a lenient
  // decoder would read as the same bytes.
  char& last = text.back();
  last = BASE64URL[BASE64URL.find(last) ^ 1];
  return text;
}

// Takes any length, so rows can also build keys that are too short.
std::string key_text(std::string_view bytes) { return base::base64url_encode(bytes); }

// The group order, little-endian.
const unsigned char GROUP_ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// What a row expects. A refusal is compared as a whole CellTrustError and not by its code alone.
struct Outcome {
  std::optional<CellTrustError> error;  // none: accepted
};

Outcome accepted() { return {}; }
// Sets the code alone; a rule that also reports a message or numbers needs contract() or stale().
Outcome refused(CellTrustCode code) { return {CellTrustError{code}}; }
Outcome contract(std::string_view message) {
  return {CellTrustError{CellTrustCode::InvalidCellContract, message}};
}
// The pinned number comes first, the offered one second: 8, 7 means generation 8 was pinned and 7
// is offered.
Outcome stale(CellTrustCode code, std::uint64_t previous, std::uint64_t offered) {
  return {CellTrustError{code, {}, previous, offered}};
}

// These texts are spelled out here instead of being taken from the verifier, so rewording one
// there fails the rows that expect it.
constexpr std::string_view BAD_TYPE = "unsupported assignment type or schema version";
constexpr std::string_view NOT_POSITIVE = "customer, generation, and route revision must be positive";
constexpr std::string_view BAD_CELL_ID = "cell id must start with cell_";
constexpr std::string_view BAD_THUMBPRINT = "public key thumbprint must start with sha256:";
constexpr std::string_view BAD_ROUTE_COUNT = "assignment must contain one through eight routes";
constexpr std::string_view BAD_WINDOW = "assignment expiry must follow issue time";
constexpr std::string_view BAD_ROUTE = "route must use HTTP(S)/WS(S) and a bounded priority";
constexpr std::string_view BAD_PROTOCOL = "Cell protocol 1.0 is not supported by the assignment";

// One row: the change is applied to a freshly signed Scene, and the name becomes part of the
// test's name.
struct Mutation {
  std::string_view name;
  std::function<void(Scene&)> change;
  Outcome outcome;
};

// Signs after the edit, so an accepted URL passes the signature check and a refused one fails on
// the route rule. The URL is captured by value because the returned function outlives this call.
std::function<void(Scene&)> route_url(std::string url) {
  return [url](Scene& s) {
    s.a().routes[0].url = url;
    s.resign();
  };
}

// The bounds are compared with "1.0" as byte strings, not as numbers. A maximum of "10" passes
// because "." sorts before "0", while "1" fails because it is a proper prefix of "1.0". For the
// same reason "1.0.1" lies above "1.0": refused as a minimum, accepted as a maximum.
std::function<void(Scene&)> protocols(std::string min, std::string max) {
  return [min, max](Scene& s) {
    s.a().protocol_min = min;
    s.a().protocol_max = max;
    s.resign();
  };
}

// Rows that expect a structural refusal mostly leave the signature stale, which also shows that
// those rules are applied before the signature is looked at.
const Mutation MUTATIONS[] = {
    {"the signed fixture", [](Scene&) {}, accepted()},

    // Signature text and bytes.
    {"a flipped signature bit",
     [](Scene& s) {
       std::string sig = s.signature_bytes();
       // Byte 40 lies in S, the second half of the 64 bytes, so length and encoding stay correct
       // and only the signature equation can fail.
       sig[40] ^= 0x01;
       s.set_signature_bytes(sig);
     },
     refused(CellTrustCode::InvalidCellSignature)},
    {"S plus the group order",
     [](Scene& s) {
       std::string sig = s.signature_bytes();
       // Adding the group order leaves S the same modulo that order, so the equation would still
       // hold; only a check that S is below the order refuses it. S is below roughly 2^252, so the
       // sum fits the 32 bytes and the last carry is zero.
       unsigned carry = 0;
       for (int i = 0; i < 32; ++i) {
         // Little-endian addition from the lowest byte up. A byte 0x20 plus 0xed gives 0x10d: 0x0d
         // is stored and 1 carried. Without the cast, bytes from 0x80 up would be negative where
         // char is signed.
         unsigned sum = static_cast<unsigned char>(sig[32 + i]) + GROUP_ORDER[i] + carry;
         sig[32 + i] = static_cast<char>(sum & 0xFF);
         carry = sum >> 8;
       }
       s.set_signature_bytes(sig);
     },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature spare bits", [](Scene& s) { s.a().signature = with_spare_bit(s.a().signature); },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature with \"=\" appended", [](Scene& s) { s.a().signature += "="; },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature prefix in capitals", [](Scene& s) { s.a().signature[0] = 'E'; },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature without its prefix", [](Scene& s) { s.a().signature.erase(0, 8); },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature shorter than the prefix", [](Scene& s) { s.a().signature = "ed25519"; },
     refused(CellTrustCode::InvalidCellSignature)},
    {"signature of 63 bytes", [](Scene& s) { s.set_signature_bytes(s.signature_bytes().substr(0, 63)); },
     refused(CellTrustCode::InvalidCellSignature)},

    // Keys.
    {"key of 44 characters ending in \"=\"", [](Scene& s) { s.offered.signing_keys["k1"] += "="; },
     refused(CellTrustCode::InvalidCellSigningKey)},
    {"key spare bits",
     [](Scene& s) { s.offered.signing_keys["k1"] = with_spare_bit(s.offered.signing_keys["k1"]); },
     refused(CellTrustCode::InvalidCellSigningKey)},
    {"key of 31 bytes", [](Scene& s) { s.offered.signing_keys["k1"] = key_text(std::string(31, '\x01')); },
     refused(CellTrustCode::InvalidCellSigningKey)},
    {"key off the curve",
     [](Scene& s) { s.offered.signing_keys["k1"] = std::string(known_answer::OFF_CURVE_KEY); },
     refused(CellTrustCode::InvalidCellSigningKey)},
    {"another valid key",
     [](Scene& s) {
       // The key is well formed but did not make the signature, so the refusal names the signature
       // and not the key.
       s.offered.signing_keys["k1"] = CellSigner(std::string(32, '\x20'), "k1").public_key_text();
     },
     refused(CellTrustCode::InvalidCellSignature)},
    // The identity point as key and as R with S = 0 verifies for every message; such keys are
    // not refused.
    {"small-order key and R",
     [](Scene& s) {
       std::string identity(32, '\0');
       // A point is encoded as its y coordinate, little-endian, and the identity has y = 1. With S
       // = 0 both sides of the equation are the identity, whatever the message hash is.
       identity[0] = 1;
       s.offered.signing_keys["k1"] = key_text(identity);
       s.set_signature_bytes(identity + std::string(32, '\0'));
     },
     accepted()},
    {"signer not among the keys",
     [](Scene& s) {
       // Signed again with the new id in place, so the missing map entry is the one fault left.
       s.a().signer_key_id = "k2";
       s.resign();
     },
     refused(CellTrustCode::UnknownCellSigningKey)},
    {"signing key moved to another id",
     [](Scene& s) {
       // The right key bytes are still in the map, but under k0. The key is looked up by the id
       // the assignment names, not found by trying each one.
       s.offered.signing_keys["k0"] = s.offered.signing_keys["k1"];
       s.offered.signing_keys.erase("k1");
     },
     refused(CellTrustCode::UnknownCellSigningKey)},

    // Validity window.
    {"issued 60 s ahead",
     [](Scene& s) {
       // Sixty seconds of clock difference is the most allowed. The expiry is set as well, to keep
       // it after the issue time.
       s.a().issued_at = NOW + 60;
       s.a().expires_at = NOW + 3600;
       s.resign();
     },
     accepted()},
    {"issued 61 s ahead",
     [](Scene& s) {
       s.a().issued_at = NOW + 61;
       s.a().expires_at = NOW + 3600;
       s.resign();
     },
     refused(CellTrustCode::CellAssignmentNotYetValid)},
    {"expires now",
     [](Scene& s) {
       // The expiry second itself is already too late; the next row shows that one second more is
       // enough.
       s.a().expires_at = NOW;
       s.resign();
     },
     refused(CellTrustCode::ExpiredCellAssignment)},
    {"expires a second from now",
     [](Scene& s) {
       s.a().expires_at = NOW + 1;
       s.resign();
     },
     accepted()},
    {"now + 60 saturates instead of wrapping",
     [](Scene& s) {
       // Here now + 60 would wrap to 54, and an issue time of max - 1 would look far in the
       // future. Saturated at max, the limit still covers it, and the expiry at max is later than
       // now.
       s.now = std::numeric_limits<std::uint64_t>::max() - 5;
       s.a().issued_at = std::numeric_limits<std::uint64_t>::max() - 1;
       s.a().expires_at = std::numeric_limits<std::uint64_t>::max();
       s.resign();
     },
     accepted()},
    {"expired and with a broken signature: the time decides",
     [](Scene& s) {
       // Issue time stays before expiry so the window rule passes; what remains is an expired
       // assignment with an unusable signature.
       s.a().expires_at = NOW - 1;
       s.a().issued_at = NOW - 10;
       s.a().signature = "none";
     },
     refused(CellTrustCode::ExpiredCellAssignment)},

    // Protocol range, compared as bytes.
    {"protocol 1.0 to 1.0", protocols("1.0", "1.0"), accepted()},
    {"protocol empty minimum", protocols("", "1.0"), accepted()},
    {"protocol minimum 0.9", protocols("0.9", "1.0"), accepted()},
    {"protocol minimum 1.1", protocols("1.1", "2.0"), contract(BAD_PROTOCOL)},
    {"protocol minimum 1.0.1", protocols("1.0.1", "2.0"), contract(BAD_PROTOCOL)},
    {"protocol maximum 1", protocols("0.1", "1"), contract(BAD_PROTOCOL)},
    {"protocol maximum 0.9", protocols("0.1", "0.9"), contract(BAD_PROTOCOL)},
    {"protocol maximum 10", protocols("1.0", "10"), accepted()},
    {"protocol maximum 1.0.1", protocols("1.0", "1.0.1"), accepted()},

    // Structural rules, in their order.
    {"type with a capital", [](Scene& s) { s.a().type = "Cell_assignment"; }, contract(BAD_TYPE)},
    {"schema version 2", [](Scene& s) { s.a().schema_version = 2; }, contract(BAD_TYPE)},
    {"customer 0", [](Scene& s) { s.a().customer_id = 0; }, contract(NOT_POSITIVE)},
    {"generation 0", [](Scene& s) { s.a().generation = 0; }, contract(NOT_POSITIVE)},
    {"route revision 0", [](Scene& s) { s.a().route_revision = 0; }, contract(NOT_POSITIVE)},
    {"cell id with a capital", [](Scene& s) { s.a().cell_id = "Cell_eu1"; }, contract(BAD_CELL_ID)},
    {"cell id the prefix alone",
     [](Scene& s) {
       // Only the prefix is required; nothing has to follow it.
       s.a().cell_id = "cell_";
       s.resign();
     },
     accepted()},
    {"thumbprint in capitals", [](Scene& s) { s.a().public_key_thumbprint = "SHA256:3f"; },
     contract(BAD_THUMBPRINT)},
    {"thumbprint the prefix alone",
     [](Scene& s) {
       s.a().public_key_thumbprint = "sha256:";
       s.resign();
     },
     accepted()},
    {"no routes", [](Scene& s) { s.a().routes.clear(); }, contract(BAD_ROUTE_COUNT)},
    {"nine routes",
     [](Scene& s) {
       // The added routes are copies of a valid one, so the count is the only fault.
       const account::CellRoute first = s.a().routes[0];
       s.a().routes.resize(9, first);
     },
     contract(BAD_ROUTE_COUNT)},
    {"eight routes",
     [](Scene& s) {
       const account::CellRoute first = s.a().routes[0];
       s.a().routes.resize(8, first);
       s.resign();
     },
     accepted()},
    {"issued when it expires, both past: structure first",
     [](Scene& s) {
       // Equal times break the window rule, since expiry must be later than issue, and the
       // assignment has also expired. The structural message has to win.
       s.a().issued_at = NOW - 100;
       s.a().expires_at = NOW - 100;
     },
     contract(BAD_WINDOW)},
    {"route scheme in capitals", route_url("HTTPS://cell-7.example.test"), accepted()},
    {"route ws", route_url("ws://127.0.0.1:9000"), accepted()},
    {"route ftp", route_url("ftp://cell-7.example.test"), contract(BAD_ROUTE)},
    {"route mailto", route_url("mailto:cell@example.test"), contract(BAD_ROUTE)},
    {"route relative", route_url("/v1/cell"), contract(BAD_ROUTE)},
    {"route with a user name", route_url("https://u@cell-7.example.test"), contract(BAD_ROUTE)},
    {"route with a password", route_url("https://:p@cell-7.example.test"), contract(BAD_ROUTE)},
    {"route with an empty query", route_url("https://cell-7.example.test/?"), contract(BAD_ROUTE)},
    {"route with an empty fragment", route_url("https://cell-7.example.test/#"), contract(BAD_ROUTE)},
    {"route priority 1001", [](Scene& s) { s.a().routes[2].priority = 1001; }, contract(BAD_ROUTE)},
    {"a capability that is not UTF-8", [](Scene& s) { s.a().capabilities.push_back("\xff"); },
     contract("assignment cannot be canonicalized")},

    // Pinning against the previous discovery.
    {"previous the same discovery", [](Scene& s) { s.pin(); }, accepted()},
    {"key text changed under the same id, checked before the generation",
     [](Scene& s) {
       // A pinned generation of 9 against the offered 7 would be stale by itself, so the expected
       // code shows that keys are compared first.
       CellDiscovery& p = s.pin();
       p.signing_keys["k1"] = CellSigner(std::string(32, '\x20'), "k1").public_key_text();
       p.assignment.generation = 9;
     },
     refused(CellTrustCode::CellSigningKeyChanged)},
    {"keys added and dropped",
     [](Scene& s) {
       // Key texts are compared for ids present on both sides. "old" and "new" each exist on one
       // side, and k1 is unchanged.
       CellDiscovery& p = s.pin();
       p.signing_keys["old"] = key_text(std::string(32, '\x05'));
       s.offered.signing_keys["new"] = key_text(std::string(32, '\x06'));
     },
     accepted()},
    {"signer unknown to the previous discovery, signature valid",
     [](Scene& s) {
       // The signer id must already be in the previous key map; otherwise an offer could vouch for
       // itself with a key it brings along.
       CellDiscovery& p = s.pin();
       p.signing_keys = {{"k0", CellSigner(std::string(32, '\x20'), "k0").public_key_text()}};
     },
     refused(CellTrustCode::UnknownCellSigningKey)},
    {"previous key map empty", [](Scene& s) { s.pin().signing_keys.clear(); },
     refused(CellTrustCode::UnknownCellSigningKey)},
    {"lower generation", [](Scene& s) { s.pin().assignment.generation = 8; },
     stale(CellTrustCode::StaleCellGeneration, 8, 7)},
    {"higher generation, another identity",
     [](Scene& s) {
       // Identity and route revision are tied to one generation. The offered 7 is above the pinned
       // 6, so neither the other identity nor revision 99 against 3 counts.
       CellAssignment& p = s.pin().assignment;
       p.generation = 6;
       p.cell_id = "cell_other";
       p.customer_id = 1;
       p.public_key_thumbprint = "sha256:other";
       p.route_revision = 99;
     },
     accepted()},
    {"same generation, other customer", [](Scene& s) { s.pin().assignment.customer_id = 1; },
     refused(CellTrustCode::CellIdentityMismatch)},
    {"same generation, other cell id", [](Scene& s) { s.pin().assignment.cell_id = "cell_eu1_8"; },
     refused(CellTrustCode::CellIdentityMismatch)},
    {"same generation, other thumbprint",
     [](Scene& s) { s.pin().assignment.public_key_thumbprint = "sha256:0"; },
     refused(CellTrustCode::CellIdentityMismatch)},
    {"same generation, lower route revision", [](Scene& s) { s.pin().assignment.route_revision = 4; },
     stale(CellTrustCode::StaleCellRouteRevision, 4, 3)},
    {"same generation, higher route revision, other routes",
     [](Scene& s) {
       // A higher revision, 3 over 2, may bring other routes and another assignment id within the
       // same generation.
       CellAssignment& p = s.pin().assignment;
       p.route_revision = 2;
       p.routes.pop_back();
       p.assignment_id = "asg_old";
     },
     accepted()},
    {"protocol before pinning",
     [](Scene& s) {
       // Three faults at once: a stale generation, an unsupported protocol and a signature no
       // longer matching the edited fields. The protocol has to be the one reported.
       s.pin().assignment.generation = 8;
       s.a().protocol_min = "2.0";
       s.a().protocol_max = "3.0";
     },
     contract(BAD_PROTOCOL)},
};

// GoogleTest finds this through the parameter's namespace and prints the name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Mutation& c, std::ostream* os) { *os << c.name; }

class CellVerifyMutation : public testing::TestWithParam<Mutation> {};

TEST_P(CellVerifyMutation, YieldsItsOutcome) {
  const Mutation& m = GetParam();
  auto signed_fixture = CellSigner::standard().discovery(fixture_assignment());
  ASSERT_TRUE(signed_fixture);
  Scene s{*signed_fixture};
  m.change(s);
  // Copied before the call, so the result is compared with what was offered even if the call
  // altered its argument.
  const CellDiscovery offered = s.offered;
  const std::optional<CellDiscovery> previous = s.previous;
  // The pointer goes to the local copy, which leaves s.previous as the reference for the check at
  // the end that pinned data was not altered.
  auto result = coordinator::verify_cell_discovery(s.offered, previous ? &*previous : nullptr, s.now);
  if (!m.outcome.error) {
    ASSERT_TRUE(result) << result.error().text() << " " << result.error().message;
    EXPECT_EQ(*result, offered);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *m.outcome.error) << result.error().text() << " " << result.error().message;
  }
  if (previous) {
    EXPECT_EQ(*previous, *s.previous);
  }
}

// Test names may hold letters, digits and underscores, so other characters become "_", as in
// "03_signature_spare_bits". The index keeps names unique when two texts turn out alike; inserting
// a row renumbers those after it.
std::string case_name(const testing::TestParamInfo<Mutation>& info) {
  std::string out = fmt::format("{:02}_", info.index);
  for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, CellVerifyMutation, testing::ValuesIn(MUTATIONS), case_name);

TEST(CellTrustError, TextIsTheCodeAlone) {
  const std::pair<CellTrustCode, std::string_view> codes[] = {
      {CellTrustCode::InvalidCellContract, "invalid_cell_contract"},
      {CellTrustCode::UnknownCellSigningKey, "unknown_cell_signing_key"},
      {CellTrustCode::InvalidCellSigningKey, "invalid_cell_signing_key"},
      {CellTrustCode::InvalidCellSignature, "invalid_cell_signature"},
      {CellTrustCode::ExpiredCellAssignment, "expired_cell_assignment"},
      {CellTrustCode::CellAssignmentNotYetValid, "cell_assignment_not_yet_valid"},
      {CellTrustCode::CellIdentityMismatch, "cell_identity_mismatch"},
      {CellTrustCode::CellSigningKeyChanged, "cell_signing_key_changed"},
      {CellTrustCode::StaleCellRouteRevision, "stale_cell_route_revision"},
      {CellTrustCode::StaleCellGeneration, "stale_cell_generation"},
  };
  // Message and numbers are filled in on purpose: text() must give the bare code whatever else the
  // error carries.
  for (auto [code, text] : codes) EXPECT_EQ((CellTrustError{code, BAD_TYPE, 1, 2}.text()), text);
}

}  // namespace
