// URLs as the WHATWG URL Standard parses and serialises them.
//
// A Url is a parsed record: it only ever holds what the parser produced, so its serialisation
// (href) re-parses to the same record. The one exception is a "^" that push_path_segment wrote:
// the parser writes it "%5E", the same segment to any server. Parse failures are values;
// nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// The percent-encode sets of the standard, plus the one-segment set used when a piece of data
// becomes exactly one path segment (path set without "^", then "/" and "%"; for special schemes
// also "\").
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  PathSegment,
  SpecialPathSegment,
  Userinfo,
};

// Each byte of `bytes` that lies in `set` becomes "%" and two upper-case hex digits. Bytes from
// 0x80 up are in every set, so UTF-8 text comes out as ASCII.
std::string percent_encode(std::string_view bytes, EncodeSet set);
// "%" and two hex digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// UTF-8 as the parser reads it: each invalid sequence (maximal subpart) becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
// RFC 3492 Punycode of one label, without the "xn--" prefix; any length, in O(n log n).
std::string punycode_encode(std::u32string_view label);

bool is_special_scheme(std::string_view scheme);
// 21, 80, 443 for ftp, http/ws, https/wss; none for file and non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // The serialised host: an ASCII domain, an opaque host, dotted IPv4, or IPv6 in brackets.
  std::string text;
  uint32_t ipv4 = 0;               // kind Ipv4 only
  std::array<uint16_t, 8> ipv6{};  // kind Ipv6 only

  bool operator==(const Host&) const = default;
};

// The standard's host parser. `opaque` is true for the hosts of non-special schemes.
Result<Host> parse_host(std::string_view input, bool opaque);
// Every numeric form: decimal, octal ("0" prefix), hex ("0x"), one to four parts.
Result<uint32_t> parse_ipv4(std::string_view input);
// The address without brackets, with "::" compression and a trailing dotted IPv4 part.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);  // no brackets

class Url {
 public:
  // `input` is UTF-8; invalid sequences read as U+FFFD.
  static Result<Url> parse(std::string_view input);
  static Result<Url> parse(std::string_view input, const Url& base);

  std::string href() const;

  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  std::string protocol() const { return scheme_ + ":"; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_credentials_or_port() const;

  bool has_host() const { return host_.has_value(); }
  const std::optional<Host>& host_record() const { return host_; }
  std::string hostname() const;  // "" without a host; IPv6 in brackets
  std::string host() const;      // hostname, then ":" and the port when there is one
  // None for no port and for the scheme's default port (the parser drops that one).
  std::optional<uint16_t> port() const { return port_; }

  bool has_opaque_path() const { return opaque_path_; }
  std::string pathname() const;
  // Already percent-encoded; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }

  // Without the leading "?" / "#"; none when absent, "" when present but empty.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  std::string search() const;  // "" or "?" and a non-empty query
  std::string hash() const;    // "" or "#" and a non-empty fragment

  // The ASCII serialisation of the origin; none for an opaque origin.
  std::optional<std::string> origin() const;

  // The setters of the standard's URL API. Like that API they ignore a value they cannot use;
  // they return false then. A value refused half-way may still have changed an earlier
  // component, exactly as in the API (setting host "h:x" sets the host, not the port).
  Result<void> set_href(std::string_view value);
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  // Appends `segment` (raw UTF-8 data, not URL syntax) as exactly one path segment, percent-
  // encoded with the one-segment set (a "^" stays); control characters are encoded, never
  // dropped. A path that is exactly "/" is replaced rather than extended. False, and nothing
  // changes, for an opaque path and for "." or "..", which no path can hold as a segment.
  bool push_path_segment(std::string_view segment);

  bool operator==(const Url& other) const = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;  // the path when opaque_path_
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace base
