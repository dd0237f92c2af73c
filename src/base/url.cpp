// The basic URL parser of the WHATWG URL Standard, its serialiser and the URL API setters.
// The state machine follows the standard's states one for one so that it can be checked
// against the text; the setters run it with a state override, as the standard does.
#include "base/url.h"

#include <algorithm>
#include <cstddef>

namespace base {

// The states of UrlParser::run. A setter passes one of them as the override, and the machine
// starts there. None means "no override"; no transition leads to it.
enum class ParseState {
  None,
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

namespace {

// Read as the character after the last one. It lies above 0x10FFFF, the largest code point, so no
// decoded character equals it.
constexpr char32_t END = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

// Bytes that are not valid UTF-8 become U+FFFD, so every stored component is valid UTF-8.
std::string sanitized(std::string_view bytes) { return to_utf8(decode_utf8(bytes)); }

// Encodes one code point. Above ASCII it is first written as UTF-8 and then each byte is encoded,
// so U+00E9 becomes "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    char b = static_cast<char>(c);
    out += percent_encode(std::string_view(&b, 1), set);
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  out += percent_encode(bytes, set);
}

// Accepts both "C:" and "C|". This overload looks at raw input, the next one at finished path
// segments.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// Only the ":" form, which is how the Path state stores a drive.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The Path state leaves a "%" from the input as it is, so an escaped dot reaches these tests as
// "%2e" or "%2E" and has to count as a dot too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// A friend of Url that writes its private fields directly. It has static functions only;
// everything a parse has to remember lives in the locals of run.
class UrlParser {
 public:
  // The basic URL parser. Without an override `url` is a fresh record; with one it is an
  // existing record that the setter changes in place.
  static Result<void> run(std::u32string_view raw, const Url* base, Url& url, ParseState override_state);

  // The search and hash setters: "" removes the component, otherwise one leading `prefix` goes.
  static bool set_query_or_fragment(Url& url, std::optional<std::string> Url::*component, char prefix,
                                    ParseState state, std::string_view value) {
    if (value.empty()) {
      (url.*component).reset();
      return true;
    }
    if (value.front() == prefix) value.remove_prefix(1);
    // The Query and Fragment states append to what is there, so the old text has to go first. A
    // value of just the prefix ends here as present but empty.
    url.*component = "";
    return run(decode_utf8(value), nullptr, url, state).has_value();
  }

 private:
  static void shorten_path(Url& url) {
    // A drive letter that is the only segment stays, so ".." cannot climb above "C:" in a file
    // URL. On an empty path nothing happens.
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

// Feeds the input to the state machine one character per step. A state that does --pointer hands
// the same character on to the next state. With an override, "return {}" ends the run as soon as
// the component is complete. Fields are written as they are recognised, so a failure can leave url
// partly changed: Url::parse drops such a record, while a setter keeps it.
Result<void> UrlParser::run(std::u32string_view raw, const Url* base, Url& url, ParseState override_state) {
  const bool has_override = override_state != ParseState::None;
  size_t begin = 0, end = raw.size();
  // Control characters and blanks are trimmed from whole URLs only; in a setter's value they are
  // data.
  if (!has_override) {
    while (begin < end && raw[begin] <= 0x20) ++begin;
    while (end > begin && raw[end - 1] <= 0x20) --end;
  }
  std::u32string input;
  input.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // Tabs and line breaks vanish wherever they stand, in setter values too: "ht\ntp:" reads as
    // "http:".
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);
  }

  // Signed, because pointer goes down to -1 when a state steps back from the first character.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  ParseState state = has_override ? override_state : ParseState::SchemeStart;
  std::u32string buffer;    // scheme, authority, host, port and query text as code points
  std::string path_buffer;  // the current path segment, already percent-encoded
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  std::ptrdiff_t pointer = 0;
  // Looks at the character after the current one, whereas rest below begins with the current one.
  auto remaining_starts_with = [&](char32_t c) { return pointer + 1 < n && input[pointer + 1] == c; };
  auto rest = [&]() { return std::u32string_view(input).substr(static_cast<size_t>(std::min(pointer, n))); };

  for (;; ++pointer) {
    const char32_t c = pointer < n ? input[pointer] : END;
    // Taken before the state runs, so it goes stale within a step that changes scheme_.
    const bool special = url.is_special();
    switch (state) {
      case ParseState::None:
        return fail("invalid parser state");

      case ParseState::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = ParseState::Scheme;
        } else if (!has_override) {
          state = ParseState::NoScheme;
          --pointer;
        } else {
          return fail("invalid scheme");
        }
        break;

      case ParseState::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          std::string scheme = to_utf8(buffer);
          if (has_override) {
            // A setter may not move a URL between special and non-special schemes, nor make it
            // "file" while it has credentials or a port, nor take "file" away while the host is
            // empty. The record then stays as it was.
            if (url.is_special() != is_special_scheme(scheme)) return {};
            if ((url.includes_credentials() || url.port_) && scheme == "file") return {};
            if (url.scheme_ == "file" && url.host_ && url.host_->kind == HostKind::Empty) return {};
          }
          url.scheme_ = std::move(scheme);
          if (has_override) {
            // A port kept under the old scheme can be the default of the new one: changing http
            // with port 443 to https drops it.
            if (url.port_ == default_port(url.scheme_)) url.port_.reset();
            return {};
          }
          buffer.clear();
          if (url.scheme_ == "file") {
            state = ParseState::File;
          } else if (url.is_special() && base && base->scheme_ == url.scheme_) {
            state = ParseState::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = ParseState::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = ParseState::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = true;
            url.opaque_.clear();
            state = ParseState::OpaquePath;
          }
        } else if (!has_override) {
          buffer.clear();
          state = ParseState::NoScheme;
          // There was no scheme after all, as in "foo/bar". The loop's increment turns -1 into 0
          // and NoScheme reads the input from its start.
          pointer = -1;
        } else {
          return fail("invalid scheme");
        }
        break;

      case ParseState::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts only a
        // reference that starts with "#".
        if (!base || (base->opaque_path_ && c != '#')) {
          return fail("relative URL without a base");
        } else if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.opaque_ = base->opaque_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = ParseState::Fragment;
        } else if (base->scheme_ != "file") {
          state = ParseState::Relative;
          --pointer;
        } else {
          state = ParseState::File;
          --pointer;
        }
        break;

      case ParseState::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = ParseState::Relative;
          --pointer;
        }
        break;

      case ParseState::PathOrAuthority:
        if (c == '/') {
          state = ParseState::Authority;
        } else {
          state = ParseState::Path;
          --pointer;
        }
        break;

      case ParseState::Relative:
        url.scheme_ = base->scheme_;
        // The scheme was copied just above, so special is out of date here and the record is asked
        // again.
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = ParseState::RelativeSlash;
        } else {
          // Start from the base's components and drop what the reference replaces. An empty
          // reference keeps path and query; "?" replaces only the query. The base's fragment is
          // not copied.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = ParseState::Fragment;
          } else if (c != END) {
            // The last segment gives way: base path "/a/b" with "c" shortens to "/a", and the Path
            // state then adds "c" for "/a/c".
            url.query_.reset();
            shorten_path(url);
            state = ParseState::Path;
            --pointer;
          }
        }
        break;

      case ParseState::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = ParseState::Authority;
        } else {
          // One slash keeps the base's authority but not its path, which starts out empty.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = ParseState::Path;
          --pointer;
        }
        break;

      case ParseState::SpecialAuthoritySlashes:
        state = ParseState::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case ParseState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = ParseState::Authority;
          --pointer;
        }
        break;

      case ParseState::Authority:
        if (c == '@') {
          // A further "@" shows that the previous one belonged to the credentials. For "a@b@h" the
          // first "@" stores "a", the second appends "%40b", and the user name is "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ":" separates name and password; later ones are encoded into the
            // password, so "u:p:q" gives "p%3Aq".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, cp, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("missing host");
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = ParseState::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case ParseState::Host:
      case ParseState::Hostname:
        // File URLs have host rules of their own, so a setter's value is passed to FileHost from
        // the same character.
        if (has_override && url.scheme_ == "file") {
          --pointer;
          state = ParseState::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          // Comes before the assignment, so a hostname with a port leaves the old host in place.
          if (override_state == ParseState::Hostname) return fail("a hostname takes no port");
          url.host_ = TRY(parse_host(to_utf8(buffer), !special));
          buffer.clear();
          state = ParseState::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // PathStart has to see the delimiter again: a "?" or "#" there opens the query or
          // fragment.
          --pointer;
          if (special && buffer.empty()) return fail("empty host");
          if (has_override && buffer.empty() && (url.includes_credentials() || url.port_)) {
            return fail("a URL with credentials or a port needs a host");
          }
          url.host_ = TRY(parse_host(to_utf8(buffer), !special));
          buffer.clear();
          state = ParseState::PathStart;
          if (has_override) return {};
        } else {
          // Between brackets ":" belongs to an IPv6 address and must not start the port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case ParseState::Port:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
          // With an override any other character ends the port, so setting "8080abc" stores 8080.
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after every digit, so the value is at most 655359 and cannot overflow
              // however long the input is. Leading zeros do no harm: "0080" is 80.
              if (port > 65535) return fail("invalid port number");
            }
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
            if (has_override) return {};
          }
          if (has_override) return fail("invalid port number");
          state = ParseState::PathStart;
          --pointer;
        } else {
          return fail("invalid port number");
        }
        break;

      case ParseState::File:
        url.scheme_ = "file";
        url.host_ = Host{};
        if (c == '/' || c == '\\') {
          state = ParseState::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = ParseState::Fragment;
          } else if (c != END) {
            url.query_.reset();
            // A reference that names a drive replaces the whole base path; any other takes the
            // place of the last segment.
            if (!starts_with_windows_drive_letter(rest())) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = ParseState::Path;
            --pointer;
          }
        } else {
          state = ParseState::Path;
          --pointer;
        }
        break;

      case ParseState::FileSlash:
        if (c == '/' || c == '\\') {
          state = ParseState::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest()) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = ParseState::Path;
          --pointer;
        }
        break;

      case ParseState::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (!has_override && is_windows_drive_letter(buffer)) {
            // The drive letter is the path's first segment, not a host.
            path_buffer = to_utf8(buffer);
            buffer.clear();
            // Path starts with path_buffer already filled. The delimiter read again ends that
            // segment, and "C|" is stored as "C:".
            state = ParseState::Path;
          } else if (buffer.empty()) {
            url.host_ = Host{};
            if (has_override) return {};
            state = ParseState::PathStart;
          } else {
            Host host = TRY(parse_host(to_utf8(buffer), !special));
            if (host.kind == HostKind::Domain && host.text == "localhost") host = Host{};
            url.host_ = std::move(host);
            if (has_override) return {};
            buffer.clear();
            state = ParseState::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case ParseState::PathStart:
        if (special) {
          state = ParseState::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!has_override && c == '?') {
          url.query_ = "";
          state = ParseState::Query;
        } else if (!has_override && c == '#') {
          url.fragment_ = "";
          state = ParseState::Fragment;
        } else if (c != END) {
          state = ParseState::Path;
          if (c != '/') --pointer;
        } else if (has_override && !url.host_) {
          url.path_.emplace_back();
        }
        break;

      case ParseState::Path:
        // For a setter "?" and "#" are path data: setting "a?b" gives "/a%3Fb".
        if (c == END || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(path_buffer)) {
            shorten_path(url);
            // A dot segment at the very end keeps its trailing slash: "/a/b/.." shortens to "/a",
            // and the empty segment makes it "/a/". Before a slash nothing is added, so
            // "/a/b/../c" is "/a/c".
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            // Only the first segment of a file URL can be a drive; "|" is rewritten so that
            // shorten_path recognises it later.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            url.path_.push_back(std::move(path_buffer));
          }
          // Also needed after the move above, which leaves the string in an unspecified state.
          path_buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = ParseState::Fragment;
          }
        } else {
          append_encoded(path_buffer, c, EncodeSet::Path);
        }
        break;

      case ParseState::OpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = ParseState::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = ParseState::Fragment;
        } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
          // Written out, so that dropping the query or fragment later leaves no trailing blank.
          url.opaque_ += "%20";
        } else if (c != END) {
          // An opaque path is not split and its dots mean nothing; a blank inside it stays a
          // blank.
          append_encoded(url.opaque_, c, EncodeSet::C0Control);
        }
        break;

      case ParseState::Query:
        // The text is collected and encoded in one go at the end. For a setter "#" is data, so
        // setting "a#b" gives "a%23b".
        if ((!has_override && c == '#') || c == END) {
          if (!url.query_) url.query_ = "";
          *url.query_ +=
              percent_encode(to_utf8(buffer), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = ParseState::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case ParseState::Fragment:
        // Runs to the end of the input; a second "#" or a "?" is part of the fragment.
        if (c != END) {
          if (!url.fragment_) url.fragment_ = "";
          append_encoded(*url.fragment_, c, EncodeSet::Fragment);
        }
        break;
    }
    // Tested after the state has run, so END is handled even for empty input. A state that stepped
    // back from END leaves pointer at n - 1, and the next state gets END in turn.
    if (pointer >= n) break;
  }
  return {};
}

Result<Url> Url::parse(std::string_view input) {
  Url url;
  TRY(UrlParser::run(decode_utf8(input), nullptr, url, ParseState::None));
  return url;
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  Url url;
  // base is only read; what the result needs from it is copied.
  TRY(UrlParser::run(decode_utf8(input), &base, url, ParseState::None));
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// The user name, password and port setters ask this first, as "user@" or ":80" needs a non-empty
// host to attach to.
bool Url::cannot_have_credentials_or_port() const {
  return !host_ || host_->kind == HostKind::Empty || scheme_ == "file";
}

std::string Url::hostname() const { return host_ ? host_->text : std::string(); }

std::string Url::host() const {
  std::string out = hostname();
  if (host_ && port_) out += fmt::format(":{}", *port_);
  return out;
}

std::string Url::pathname() const {
  if (opaque_path_) return opaque_;
  std::string out;
  // Each segment brings its own leading slash: one empty segment gives "/", no segments give "".
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// An absent and an empty query look the same here. href tells them apart by writing the "?" for an
// empty one.
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

// Writes the components back in the order the parser reads them. Without a host, the scheme "a"
// and the segments "" and "b" give "a:/.//b".
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host_->text;
    if (port_) out += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without "/." the empty first segment would read back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::optional<std::string> Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return std::nullopt;
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + hostname();
    // The parser has already dropped default ports, so equal origins give equal strings.
    if (port_) out += fmt::format(":{}", *port_);
    return out;
  }
  return std::nullopt;
}

// Parses into a new record and assigns it only on success, so a refused value changes nothing.
// There is no base, so a relative URL fails.
Result<void> Url::set_href(std::string_view value) {
  *this = TRY(Url::parse(value));
  return {};
}

bool Url::set_protocol(std::string_view value) {
  std::u32string input = decode_utf8(value);
  input.push_back(':');
  return UrlParser::run(input, nullptr, *this, ParseState::SchemeStart).has_value();
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  // Encoded directly without a parse, so ":", "/" and "@" in the value are data. An empty value
  // removes the name.
  username_ = percent_encode(sanitized(value), EncodeSet::Userinfo);
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  password_ = percent_encode(sanitized(value), EncodeSet::Userinfo);
  return true;
}

bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  // The first delimiter ends the host, so "h/x" sets "h". A ":" leads on to the Port state, which
  // can set the port as well.
  return UrlParser::run(decode_utf8(value), nullptr, *this, ParseState::Host).has_value();
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  // Runs the same case as Host; only the override value makes it refuse a ":".
  return UrlParser::run(decode_utf8(value), nullptr, *this, ParseState::Hostname).has_value();
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  // Handled here because the Port state refuses an empty value from a setter.
  if (value.empty()) {
    port_.reset();
    return true;
  }
  return UrlParser::run(decode_utf8(value), nullptr, *this, ParseState::Port).has_value();
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  // The Path state appends, so the old segments have to go first. No state reached from PathStart
  // with an override fails, so the old path is not lost to a refused value.
  path_.clear();
  return UrlParser::run(decode_utf8(value), nullptr, *this, ParseState::PathStart).has_value();
}

bool Url::set_search(std::string_view value) {
  return UrlParser::set_query_or_fragment(*this, &Url::query_, '?', ParseState::Query, value);
}

bool Url::set_hash(std::string_view value) {
  return UrlParser::set_query_or_fragment(*this, &Url::fragment_, '#', ParseState::Fragment, value);
}

bool Url::push_path_segment(std::string_view segment) {
  // "." and ".." would read back as dot segments however they are written.
  if (opaque_path_ || segment == "." || segment == "..") return false;
  // Encoding "/" and "%" keeps the data in one segment: "a/b" becomes "a%2Fb", and a literal "%2e"
  // becomes "%252e", which is no dot segment.
  std::string encoded = percent_encode(sanitized(segment),
                                       is_special() ? EncodeSet::SpecialPathSegment : EncodeSet::PathSegment);
  // The path "/" is one empty segment. Appending to it would turn "/" and "a" into "//a" instead
  // of "/a".
  const bool replaces_root = path_.size() == 1 && path_[0].empty();
  if (scheme_ == "file" && (path_.empty() || replaces_root) && is_windows_drive_letter(encoded) &&
      encoded[1] == '|') {
    // A first segment "C|" would read back as the drive "C:".
    encoded = encoded.substr(0, 1) + "%7C";
  }
  if (replaces_root) {
    path_[0] = std::move(encoded);
  } else {
    path_.push_back(std::move(encoded));
  }
  return true;
}

}  // namespace base
