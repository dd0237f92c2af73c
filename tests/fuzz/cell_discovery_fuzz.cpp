// read_cell_discovery and verify_cell_discovery on outside bytes. Whatever reads must read alike
// from a parsed value, write and read back to the same record, and verify without a crash; a
// verified discovery comes back unchanged, and the canonical bytes are the record's own value.
//
// Input: one flag byte, then the body. Bit 0 re-signs the assignment with a fixed key listed
// under its signer id, so that verification gets past the signature; bit 1 pins against the
// discovery itself with generation and route revision moved by bits 2-3 and 4-5; bit 6 takes
// the issue time as now.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/cell_assignment.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "coordinator/cell_verify.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::uint64_t moved(std::uint64_t value, unsigned step) {
  switch (step & 3) {
    case 0:
      return value == 0 ? 0 : value - 1;
    case 1:
      return value;
    case 2:
      return value == UINT64_MAX ? value : value + 1;
    default:
      return 0;
  }
}

void resign(account::CellDiscovery& d) {
  static const std::string seed(32, '\x07');
  auto bytes = coordinator::canonical_assignment_bytes(d.assignment);
  if (!bytes) return;
  auto key = base::ed25519_public_key(seed);
  auto signature = base::ed25519_sign(seed, *bytes);
  if (!key || !signature) die("signing failed");
  d.assignment.signature = "ed25519:" + base::base64url_encode(*signature);
  d.signing_keys[d.assignment.signer_key_id] = base::base64url_encode(*key);
}

void check_canonical(const account::CellAssignment& a) {
  auto bytes = coordinator::canonical_assignment_bytes(a);
  if (!bytes) die("a record read from JSON has no canonical bytes");
  auto parsed = base::parse_json(*bytes);
  if (!parsed) die("canonical bytes do not parse");
  base::Json expected = account::cell_assignment_to_value(a);
  expected.erase("signature");
  if (*parsed != expected || parsed->dump() != *bytes) die("canonical bytes are not the record's value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  auto read = account::read_cell_discovery(body);
  if (!read) return 0;
  account::CellDiscovery d = std::move(*read);

  auto value = base::parse_json(body);
  if (!value) die("read from text, but the text does not parse");
  auto from_value = account::cell_discovery_from_json(*value);
  if (!from_value || !(*from_value == d)) die("the parsed value reads otherwise");

  auto again = account::read_cell_discovery(account::serialize_cell_discovery(d).dump(2));
  if (!again || !(*again == d)) die("the written form reads back otherwise");
  check_canonical(d.assignment);

  if (flags & 1) resign(d);
  account::CellDiscovery previous = d;
  previous.assignment.generation = moved(d.assignment.generation, flags >> 2);
  previous.assignment.route_revision = moved(d.assignment.route_revision, flags >> 4);
  const std::uint64_t now = (flags & 64) ? d.assignment.issued_at : 1760000100;

  auto verified = coordinator::verify_cell_discovery(d, (flags & 2) ? &previous : nullptr, now);
  if (verified && !(*verified == d)) die("a verified discovery came back changed");
  if (!verified && verified.error().text().empty()) die("an error without a code");
  return 0;
}
