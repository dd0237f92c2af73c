// Reading the manifest and the trust store from JSON.
#include <array>
#include <set>
#include <span>
#include <vector>

#include "environment/environment.h"

namespace environment {
namespace {

using base::fail;
using base::failf;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// nlohmann skips a leading byte-order mark; the files must not carry one.
Result<> refuse_bom(std::string_view text) {
  // Has to run before the parser, which would accept the text without a trace of the mark.
  if (text.starts_with(BOM)) return fail("unexpected byte-order mark at line 1, column 1");
  return {};
}

// Start offsets of the number tokens written as "-0", in a text known to be valid JSON.
std::vector<std::size_t> minus_zero_tokens(std::string_view text) {
  // A single pass that steps over strings and collects whole number tokens. In {"a":-0,"b":"-0"}
  // it reports offset 5 only, as the second one lies inside a string.
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Skips the escaped character too, so an escaped quote does not end the string.
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '+' ||
                                 text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        ++i;
      }
      // The whole token is compared, so "-0.0" and "-0e1" are left out; the parser already reads
      // those as floating-point.
      if (text.substr(start, i - start) == "-0") out.push_back(start);
    } else {
      ++i;
    }
  }
  return out;
}

Result<> refuse_unknown(const Json& object, std::span<const std::string_view> known) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (std::string_view k : known) found = found || it.key() == k;
    if (!found) return failf("unknown field `{}`", it.key());
  }
  return {};
}

// The array form of a record as the object form, members in declaration order.
Result<Json> as_record(const Json& value, std::span<const std::string_view> members) {
  if (value.is_object()) {
    TRY(refuse_unknown(value, members));
    return value;
  }
  if (value.is_array()) {
    // The array must name every member. The source, which the object form may leave out, has to be
    // present here as null.
    if (value.size() != members.size()) {
      return failf("invalid length {}, expected a sequence of {} items", value.size(), members.size());
    }
    Json object = Json::object();
    // Position decides the name, so the order of the member lists below is part of the file
    // format: in the array form of endpoints, item 0 is global and item 3 is gateway.
    for (std::size_t i = 0; i < members.size(); ++i) object[std::string(members[i])] = value[i];
    return object;
  }
  return std::unexpected(base::json_invalid_type(value, "a map or a sequence"));
}

constexpr std::array<std::string_view, 13> MANIFEST_MEMBERS = {
    "schema_version", "environment_id", "environment_class", "generation", "created_at",
    "expires_at",     "topology",       "endpoints",         "runtime",    "fixtures",
    "source",         "signer_key_id",  "signature"};
constexpr std::array<std::string_view, 4> ENDPOINT_MEMBERS = {"global", "cell", "edge", "gateway"};
constexpr std::array<std::string_view, 2> TRUST_MEMBERS = {"schema_version", "keys"};

Result<std::string> text_member(const Json& object, std::string_view key) {
  // Tested apart so that an absent member and one of the wrong type give different errors.
  if (!object.contains(key)) return failf("missing field `{}`", key);
  return TRY_CTX(key, base::req_text(object, key));
}

// Accepts a value of whatever type, null included; verify later insists that runtime and fixtures
// are objects.
Result<Json> any_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return failf("missing field `{}`", key);
  return *it;
}

Result<Endpoints> read_endpoints(const Json& value) {
  // The nested record has its own choice of form: an object manifest may hold its endpoints as an
  // array of 4, and the other way round.
  Json e = TRY(as_record(value, ENDPOINT_MEMBERS));
  Endpoints out;
  out.global = TRY(text_member(e, "global"));
  out.cell = TRY(text_member(e, "cell"));
  out.edge = TRY(text_member(e, "edge"));
  out.gateway = TRY(text_member(e, "gateway"));
  return out;
}

}  // namespace

Result<Json> parse_manifest_json(std::string_view text) {
  TRY(refuse_bom(text));
  // Parsed as it stands first: minus_zero_tokens needs valid JSON, and a syntax error is then
  // reported against the text of the file.
  Json value = TRY(base::parse_json(text));
  // The reader holds "-0" as the integer 0; written with a fraction it becomes the float it is.
  std::vector<std::size_t> zeros = minus_zero_tokens(text);
  if (zeros.empty()) return value;
  std::string rewritten;
  rewritten.reserve(text.size() + 2 * zeros.size());
  std::size_t from = 0;
  for (std::size_t at : zeros) {
    // Copies up to and including the "-0", then adds the fraction: [-0,1] becomes [-0.0,1]. Each
    // token grows by two characters, which the reserve above allows for. check_manifest_numbers
    // then refuses the value as floating-point.
    rewritten.append(text.substr(from, at + 2 - from));
    rewritten.append(".0");
    from = at + 2;
  }
  rewritten.append(text.substr(from));
  return base::parse_json(rewritten);
}

// Brings both forms to one object, then reads the members in declaration order, so the first
// missing or mistyped one is the one reported. Values are checked for type only; their meaning is
// left to verify.
Result<Manifest> read_manifest(const Json& value) {
  Json m = TRY(as_record(value, MANIFEST_MEMBERS));
  Manifest out;
  out.schema_version = TRY(text_member(m, "schema_version"));
  out.environment_id = TRY(text_member(m, "environment_id"));
  out.environment_class = TRY(text_member(m, "environment_class"));
  if (!m.contains("generation")) return fail("missing field `generation`");
  out.generation = TRY_CTX("generation", base::req_u64(m, "generation"));
  out.created_at = TRY(text_member(m, "created_at"));
  out.expires_at = TRY(text_member(m, "expires_at"));
  out.topology = TRY(text_member(m, "topology"));
  out.endpoints = TRY_CTX("endpoints", read_endpoints(TRY(any_member(m, "endpoints"))));
  out.runtime = TRY(any_member(m, "runtime"));
  out.fixtures = TRY(any_member(m, "fixtures"));
  // An explicit null and an absent source both leave the field empty.
  if (auto it = m.find("source"); it != m.end() && !it->is_null()) out.source = *it;
  out.signer_key_id = TRY(text_member(m, "signer_key_id"));
  out.signature = TRY(text_member(m, "signature"));
  return out;
}

Result<TrustStore> parse_trust_store(std::string_view text) {
  TRY(refuse_bom(text));
  Json value = TRY(base::parse_json(text));
  // Looks at the text because the parsed object holds one entry per name and no longer shows a
  // repetition.
  if (auto repeated = base::top_level_repeated_key(text)) return failf("duplicate field `{}`", *repeated);

  Json t = TRY(as_record(value, TRUST_MEMBERS));
  TrustStore out;
  out.schema_version = TRY(text_member(t, "schema_version"));
  if (!t.contains("keys")) return fail("missing field `keys`");
  const Json* keys = TRY_CTX("keys", base::req_object(t, "keys"));
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    // Each key must be a text but is not decoded here. verify decodes only the one the manifest
    // names, so a malformed key under another ID does no harm to it.
    out.keys[it.key()] = TRY_CTX("keys", base::as_text(it.value()));
  }
  return out;
}

}  // namespace environment
