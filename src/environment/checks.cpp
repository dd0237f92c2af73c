// The single checks of manifest verification: endpoints, key and signature texts, numbers and
// the canonical bytes.
#include "base/encoding.h"
#include "environment/environment.h"

namespace environment {
namespace {

using base::fail;
using base::failf;

// Tells check_environment_endpoint in which classes plain http may be used at all. The two names
// are the CLASSES rows in environment.cpp whose development flag is true; the two places have to
// be kept in step when a class is added.
bool allows_local_http(std::string_view environment_class) {
  return environment_class == "development" || environment_class == "certification";
}

// The URL parser drops these silently (leading and trailing blanks and controls, tabs and line
// breaks anywhere) or reads "\" as "/", so the text we hand on would not be the URL we checked.
bool has_stripped_characters(std::string_view text) {
  for (char c : text) {
    // The cast matters: where char is signed, a byte of 0x80 or more would be negative and would
    // count as a control character here.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return true;
  }
  return false;
}

bool is_local_name(std::string_view host) {
  return host == "localhost" || host == "host.docker.internal" || host.ends_with(".local");
}

// Strips the algorithm prefix, decodes the rest and accepts only the canonical spelling of exactly
// size bytes. The label serves the error texts alone.
Result<std::string> decode_prefixed(std::string_view text, std::string_view label, std::size_t size) {
  constexpr std::string_view PREFIX = "ed25519:";
  if (!text.starts_with(PREFIX)) return failf("{} uses an unsupported algorithm", label);
  std::string_view rest = text.substr(PREFIX.size());
  if (rest.find('=') != std::string_view::npos) return failf("{} is not canonical base64url", label);
  auto bytes = base::base64url_decode(rest);
  if (!bytes) return failf("{} is not base64url", label);
  // Encoding the bytes again must give the same text, so each key has one spelling. 32 bytes take
  // 43 characters, which carry 258 bits for 256; a decoder may ignore the 2 spare ones, the
  // comparison does not.
  if (bytes->size() != size || base::base64url_encode(*bytes) != rest) {
    return failf("{} has the wrong length or encoding", label);
  }
  return std::move(*bytes);
}

}  // namespace

bool is_private_address(const base::Host& address) {
  if (address.kind == base::HostKind::Ipv4) {
    std::uint32_t a = address.ipv4;
    // Each shift leaves just the network bits. For 172.16/12 these are the top 12, 0xAC1: second
    // octets 16 to 31 share them, and 32 already gives 0xAC2.
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
  }
  if (address.kind == base::HostKind::Ipv6) {
    const auto& g = address.ipv6;
    bool loopback = g[7] == 1;
    for (std::size_t i = 0; i < 7; ++i) loopback = loopback && g[i] == 0;
    // The mask keeps the top seven bits of the first group, so groups starting with 0xFC and 0xFD
    // both match.
    return loopback || (g[0] & 0xFE00) == 0xFC00;
  }
  return false;
}

// Judges the parsed URL but answers with the caller's own text, less its trailing slashes; letter
// case, for example, stays as it was written.
Result<std::string> check_environment_endpoint(std::string_view endpoint, std::string_view environment_class,
                                               std::string_view label) {
  if (has_stripped_characters(endpoint)) {
    return failf("invalid {} environment URL: white space, a control character or a backslash", label);
  }
  auto url = base::Url::parse(endpoint);
  if (!url) return failf("invalid {} environment URL: {}", label, url.error().message);
  if (!url->has_host() || url->includes_credentials())
    return failf("invalid {} environment authority", label);
  // An empty path and a single slash both parse to "/", so both pass; two slashes do not.
  if (url->has_opaque_path() || url->pathname() != "/" || url->query() || url->fragment()) {
    return failf("{} environment endpoint must be an origin", label);
  }
  const std::string& scheme = url->scheme();
  bool http = scheme == "http" && allows_local_http(environment_class);
  if (scheme != "https" && !http) return failf("invalid {} scheme for {}", label, environment_class);
  if (http) {
    // The dereference relies on the has_host() test above.
    const base::Host& host = *url->host_record();
    bool local = host.kind == base::HostKind::Domain ? is_local_name(host.text) : is_private_address(host);
    if (!local) return failf("HTTP {} endpoint must be local/private", label);
  }
  std::string_view out = endpoint;
  while (out.ends_with('/')) out.remove_suffix(1);
  return std::string(out);
}

Result<std::string> decode_environment_key(std::string_view text) {
  return decode_prefixed(text, "environment public key", 32);
}

Result<std::string> decode_environment_signature(std::string_view text) {
  return decode_prefixed(text, "environment signature", 64);
}

// A number in range returns at once, while each break leads to the range error at the end.
// Strings, booleans and null pass.
Result<> check_manifest_numbers(const Json& value) {
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
  switch (value.type()) {
    case Json::value_t::number_float:
      return fail("environment manifest contains a floating-point value");
    case Json::value_t::number_unsigned:
      // 2^53 - 1 = 9007199254740991 passes and 9007199254740992 does not; the signed case below
      // applies the same bound on both sides of zero.
      if (value.get_ref<const Json::number_unsigned_t&>() >= LIMIT) break;
      return {};
    case Json::value_t::number_integer: {
      std::int64_t n = value.get_ref<const Json::number_integer_t&>();
      if (n >= static_cast<std::int64_t>(LIMIT) || n <= -static_cast<std::int64_t>(LIMIT)) break;
      return {};
    }
    case Json::value_t::object:
    case Json::value_t::array:
      // Objects iterate in byte order of their names, the canonical order.
      for (const Json& item : value) TRY(check_manifest_numbers(item));
      return {};
    default:
      return {};
  }
  return fail("environment integer exceeds the signed JSON range");
}

Result<std::string> canonical_manifest_json(const Json& value) {
  // Runs before the object test, so a floating-point number inside an array is reported as such.
  TRY(check_manifest_numbers(value));
  if (!value.is_object()) return fail("environment manifest must be an object");
  // With every number an integer of at most 53 bits, base's writer gives exactly the signed form.
  auto text = base::canonical_json(value);
  if (!text) return failf("canonicalize environment: {}", text.error().message);
  return std::move(*text);
}

}  // namespace environment
