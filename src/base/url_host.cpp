// Percent-encoding and the host half of the URL parser: domains (UTS #46 through ICU), IPv4 in
// all its numeric forms, IPv6, opaque hosts.
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <memory>
#include <vector>

#include "base/url.h"

namespace base {
namespace {

// Decides whether a byte has to be escaped in one part of a URL. Control bytes, DEL and bytes from
// 0x80 up are escaped under every set, so a non-ASCII character comes out as one escape per UTF-8
// byte. The sets differ only in printable ASCII.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  auto query = [b] { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; };
  // The one-segment sets keep "^" as it is: the service's segment rule predates "^" joining the
  // path set.
  auto segment = [&] {
    // "%" belongs to this set but not to the path set: a segment is raw text, so "%2F" in it
    // becomes "%252F", while escapes already in a path survive.
    return query() || b == '?' || b == '`' || b == '{' || b == '}' || b == '/' || b == '%';
  };
  auto path = [&] { return query() || b == '?' || b == '^' || b == '`' || b == '{' || b == '}'; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return query();
    case EncodeSet::SpecialQuery:
      return query() || b == '\'';
    case EncodeSet::Path:
      return path();
    case EncodeSet::PathSegment:
      return segment();
    case EncodeSet::SpecialPathSegment:
      return segment() || b == '\\';
    case EncodeSet::Userinfo:
      return path() || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
             b == '|';
  }
  return true;
}

// Returns -1 for a character that is no hex digit. Callers test the sign, and parse_ipv4_number
// also compares the value with its radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is spelled out because the list begins with a NUL, where a plain C string would
  // end. It must change together with the list.
  static constexpr std::string_view FORBIDDEN("\0\t\n\r #/:<>?@[\\]^|", 17);
  return FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

// Applied after percent-decoding and mapping, so a "%" found here is a literal one and cannot be
// part of a host.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool starts_with_ace_prefix(std::string_view label) {
  // Setting bit 0x20 folds ASCII case, so "XN--" and "Xn--" match too.
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and "1." gives "1" and "". There is at least
// one part even for empty text, so callers may use back() unchecked. The parts are views into
// `text`, which has to outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The URL Standard's settings for UTS #46: non-transitional, Bidi and joiner checks on, STD3
// rules off. ICU's UIDNA is immutable and may be shared by every thread.
const UIDNA* uts46() {
  // Opened on first use, with concurrent first callers waiting for the one initialisation. A
  // failed open stays null for the rest of the process, which is why domain_to_ascii tests for
  // null before it makes an ICU call.
  static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* handle = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    if (U_FAILURE(status)) handle = nullptr;
    return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(handle, uidna_close);
  }();
  return idna.get();
}

// What beStrict=false leaves unchecked: hyphens (CheckHyphens), empty labels and lengths
// (VerifyDnsLength).
constexpr uint32_t NOT_STRICT_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Several bits can be set at once; the first match in this order is the one reported.
std::string_view idna_error_text(uint32_t errors) {
  if (errors & UIDNA_ERROR_DISALLOWED) return "disallowed character";
  if (errors & UIDNA_ERROR_PUNYCODE) return "invalid Punycode";
  if (errors & UIDNA_ERROR_INVALID_ACE_LABEL) return "invalid xn-- label";
  if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK) return "label begins with a combining mark";
  if (errors & UIDNA_ERROR_BIDI) return "right-to-left text breaks the Bidi rule";
  if (errors & UIDNA_ERROR_CONTEXTJ) return "joiner outside its allowed context";
  return "refused";
}

// One of ICU's UTF-8 name calls, retried once with the size that the first attempt asked for.
// A failure of the call itself comes back as its code, for the caller to word.
template <typename Call>
std::expected<std::string, UErrorCode> run_idna(Call call, std::string_view input, uint32_t& errors) {
  // A first guess that spares most names the second attempt. On overflow ICU returns the length it
  // needs, so one resize is enough.
  std::string out(input.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = call(uts46(), input.data(), static_cast<int32_t>(input.size()), out.data(),
                          static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::unexpected(status);
    out.resize(static_cast<size_t>(length));
    // A name that breaks the IDNA rules is not a failed call: ICU still returns text and sets bits
    // here. Callers have to look at `errors` as well as at the result. It is left untouched when
    // the call fails.
    errors = info.errors;
    return out;
  }
  return std::unexpected(U_BUFFER_OVERFLOW_ERROR);
}

Error idna_call_failed() { return Error("invalid international domain name (could not be processed)"); }

// ICU's Punycode step refuses a label of more than 1,000 code points however long the output may
// be. Its ToUnicode maps and checks the same way without encoding, so its labels are encoded here.
Result<std::string> encode_mapped_labels(const std::string& domain, std::string& mapped, uint32_t& errors) {
  auto unicode = run_idna(uidna_nameToUnicodeUTF8, domain, errors);
  if (!unicode) return std::unexpected(idna_call_failed());
  // Handed back to the caller too, which then needs no second ToUnicode run for its "xn--" check.
  // The labels below are views into it.
  mapped = std::move(*unicode);
  std::string out;
  bool first = true;
  for (std::string_view label : split_dots(mapped)) {
    if (!first) out.push_back('.');
    first = false;
    bool ascii =
        std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // An empty label counts as ASCII, so consecutive and trailing dots come through unchanged.
    if (ascii) {
      out.append(label);
    } else {
      out.append("xn--");
      out.append(punycode_encode(decode_utf8(label)));
    }
  }
  return out;
}

// UTS #46 ToASCII with the URL Standard's settings. Plain ASCII without "xn--" labels only
// needs lower-casing; the rest goes through ICU.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    auto labels = split_dots(domain);
    // A label that already starts with "xn--" must not take this shortcut, because its Punycode
    // has to be decoded and checked by ICU. Forbidden characters may still be in the result;
    // parse_host looks for them afterwards.
    if (std::none_of(labels.begin(), labels.end(), starts_with_ace_prefix)) {
      std::string out = domain;
      for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      return out;
    }
  }
  if (uts46() == nullptr) return fail("invalid international domain name (IDNA data unavailable)");
  // ICU counts in int32_t, and the output may be longer than the input.
  if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) {
    return fail("invalid international domain name (too long)");
  }
  uint32_t errors = 0;
  std::string result;
  std::optional<std::string> mapped;  // the labels before encoding, when they were encoded here
  if (auto ascii_form = run_idna(uidna_nameToASCII_UTF8, domain, errors)) {
    result = std::move(*ascii_form);
  } else if (ascii_form.error() == U_INPUT_TOO_LONG_ERROR) {
    // Filled only on this path, so further down an empty `mapped` means that ICU did the encoding
    // and the decoded labels are still to be fetched.
    mapped.emplace();
    result = TRY(encode_mapped_labels(domain, *mapped, errors));
  } else {
    return std::unexpected(idna_call_failed());
  }
  // Only bits outside the lenient group refuse the name: "ü-.de" passes although ICU reports its
  // trailing hyphen.
  if (errors & ~NOT_STRICT_ERRORS) {
    return failf("invalid international domain name ({})", idna_error_text(errors));
  }
  if (errors & UIDNA_ERROR_HYPHEN_3_4) {
    // Without the hyphen checks UTS #46 still refuses a label that reads "xn--" once decoded:
    // ICU only reports that as a hyphen error, which is ignored above.
    uint32_t ignored = 0;
    if (!mapped) {
      // Decodes the finished ASCII form to see what its labels stand for. The error bits were
      // judged above, so this run's bits are dropped.
      auto unicode = run_idna(uidna_nameToUnicodeUTF8, result, ignored);
      if (!unicode) return std::unexpected(idna_call_failed());
      mapped = std::move(*unicode);
    }
    for (std::string_view label : split_dots(*mapped)) {
      if (starts_with_ace_prefix(label)) {
        return fail("invalid international domain name (invalid xn-- label)");
      }
    }
  }
  // Mapping can remove everything: a host that is just a soft hyphen (U+00AD) ends up empty, and
  // the empty-label bit was masked out above.
  if (result.empty()) return fail("empty host");
  return result;
}

struct Ipv4Number {
  uint64_t value = 0;  // saturates above 2^32, which no caller accepts anyway
};

// Reads one dotted part as hexadecimal after "0x", octal after another leading "0", else decimal:
// "0x7f", "0177" and "127" all give 127. A bare "0x" has no digits left and counts as 0.
Result<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return fail("invalid IPv4 address");
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  Ipv4Number n;
  for (char c : input) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return fail("invalid IPv4 address");
    // Clamping at each step keeps the next product near 2^44 at most, so no number of digits can
    // overflow. A clamped value still exceeds each limit in parse_ipv4.
    n.value = std::min<uint64_t>(n.value * radix + d, uint64_t{1} << 40);
  }
  return n;
}

// Tells parse_host whether a host has to be an IPv4 address. Only the last part counts, after one
// trailing dot is dropped, so "example.1" is treated as an address and then refused instead of
// passing as a domain.
bool ends_in_a_number(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Tested apart from the number parser because "09" is not valid octal. The parser alone would
  // reject it, and the host would be taken for a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

char hex_digit_lower(unsigned v) { return "0123456789abcdef"[v & 15]; }

}  // namespace

// Ill-formed input becomes U+FFFD instead of an error, so the result holds only valid code points,
// without surrogates. is_valid_utf8 in the chat code relies on this replacement.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    // The range allowed for the next continuation byte. The first one is narrowed after E0 and F0
    // to refuse overlong forms, after ED to refuse surrogates and after F4 to stay within
    // U+10FFFF. Later bytes use the full range again.
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence; each is replaced on its own.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < need; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      // The offending byte is not consumed but read again as a possible start: E2 82 41 gives
      // U+FFFD and then "A".
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    out.push_back(ok ? cp : 0xFFFD);
  }
  return out;
}

// Expects a code point up to U+10FFFF that is no surrogate, as decode_utf8 delivers, and does not
// check it. U+00FC becomes C3 BC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back("0123456789ABCDEF"[b >> 4]);
      out.push_back("0123456789ABCDEF"[b & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it is, so "100%" and "%zz" survive.
    // Decoded output is not scanned again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Compares exact lower-case names, so the scheme has to be lower-cased beforehand.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    numbers.push_back(TRY(parse_ipv4_number(part)).value);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last number fills all the bytes that the others leave: with four parts it must be below
  // 2^8, with two below 2^24, alone below 2^32. split_dots returns at least one part, so back()
  // exists and the shift stays between 8 and 32.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  uint64_t ipv4 = numbers.back();
  // The leading numbers go into the top bytes: "127.1" is 1 + (127 << 24), that is 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Fills the pieces from the left, with `piece` as the next free index. `compress` remembers the
// index just after a "::", or is -1 without one; the pieces behind it are moved to the end once
// their number is known.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  // Reads -1 past the end, so the lookahead below needs no bounds checks. The unsigned cast keeps
  // bytes from 0x80 up from looking like that end mark.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  auto bad = [] { return fail("invalid IPv6 address"); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    // The "::" uses up a piece of its own, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // The colon after a piece is consumed below, so one seen here is the second of a "::", which
      // may occur only once.
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex were the first decimal number of an embedded IPv4 address;
      // step back and read them again as such. The address takes two pieces, hence the limit of 6.
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (at(p) < '0' || at(p) > '9') return bad();
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" cannot be read as octal by one
            // parser and as decimal by another.
            return bad();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index
        // moves on after the second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. In "1::" a second colon follows here, and the next
      // round handles it.
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and piece
    // is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and the start value of 1 leaves a
    // lone zero written as "0".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before has already written its ":", so one more completes the "::". Only a run
      // at the very start writes both.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (address[i] >> shift) & 15;
      // Skips leading zeros but never the last digit, so a zero piece still prints "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(hex_digit_lower(digit));
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

Result<Host> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    Host h;
    h.kind = HostKind::Ipv6;
    h.ipv6 = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    h.text.push_back('[');  // not "[" + ... + "]": g++ 12 -O3 warns falsely about that (-Wrestrict)
    h.text += serialize_ipv6(h.ipv6);
    h.text.push_back(']');
    return h;
  }
  if (opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("invalid host character");
    }
    Host h;
    // Opaque hosts are neither decoded, lower-cased nor mapped, and "%" passes as it is. Only
    // control and non-ASCII bytes get escaped.
    h.text = percent_encode(input, EncodeSet::C0Control);
    h.kind = h.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return h;
  }
  if (input.empty()) return fail("empty host");
  std::string domain;
  // Escapes are decoded before UTF-8, since one character may be spread over several: "%C3%BC" is
  // "ü". Encoding the result again gives domain_to_ascii well-formed UTF-8 whatever the input
  // held.
  for (char32_t cp : decode_utf8(percent_decode(input))) append_utf8(domain, cp);
  std::string ascii = TRY(domain_to_ascii(domain));
  // This check has to follow decoding and mapping, as both can produce delimiters: "a%2Fb" turns
  // into "a/b", and a full-width solidus (U+FF0F) maps to "/".
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail("invalid domain character");
  }
  Host h;
  if (ends_in_a_number(ascii)) {
    h.kind = HostKind::Ipv4;
    // There is no way back to a domain from here: a host ending in a number that is no valid
    // address is an error.
    h.ipv4 = TRY(parse_ipv4(ascii));
    h.text = serialize_ipv4(h.ipv4);
    return h;
  }
  h.kind = HostKind::Domain;
  h.text = std::move(ascii);
  return h;
}

namespace {

// Fixed by Punycode (RFC 3492). Other values would give labels that no other decoder reads back
// correctly.
constexpr uint64_t PUNY_BASE = 36, PUNY_TMIN = 1, PUNY_TMAX = 26, PUNY_SKEW = 38, PUNY_DAMP = 700;

// Computes the bias for the next delta from the one just written, so that the digit thresholds
// suit deltas of that size. The first delta is damped harder because it includes the jump from
// 0x80 to the label's smallest non-ASCII code point. `points` must not be zero.
uint64_t punycode_adapt(uint64_t delta, uint64_t points, bool first) {
  delta = first ? delta / PUNY_DAMP : delta / 2;
  delta += delta / points;
  uint64_t k = 0;
  while (delta > ((PUNY_BASE - PUNY_TMIN) * PUNY_TMAX) / 2) {
    delta /= PUNY_BASE - PUNY_TMIN;
    k += PUNY_BASE;
  }
  return k + (PUNY_BASE - PUNY_TMIN + 1) * delta / (delta + PUNY_SKEW);
}

char punycode_digit(uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// How many marked positions lie before a position, for the counts of smaller code points that
// the plain algorithm finds by rescanning the label once per distinct code point.
class PositionCounts {
 public:
  // A Fenwick tree: index 0 stays unused, so position p is kept at p + 1, and both operations take
  // logarithmic time.
  explicit PositionCounts(size_t n) : tree_(n + 1, 0) {}
  void mark(size_t position) {
    // `i & (~i + 1)` is the lowest set bit of i. With 8 positions, marking position 4 raises
    // entries 5, 6 and 8.
    for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // The position itself is not counted.
  uint64_t before(size_t position) const {
    uint64_t sum = 0;
    for (size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<uint64_t> tree_;
};

}  // namespace

// Writes the ASCII characters, a "-", then one variable-length number for each other code point,
// in ascending order. The caller adds "xn--". For "bücher" the delta is (0xFC - 0x80) * 6 + 1 =
// 745, which gives the digits "kva" and the result "bcher-kva".
std::string punycode_encode(std::u32string_view label) {
  std::string out;
  PositionCounts smaller(label.size());
  std::vector<std::pair<char32_t, size_t>> extended;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] < 0x80) {
      out.push_back(static_cast<char>(label[i]));
      smaller.mark(i);
    } else {
      extended.emplace_back(label[i], i);
    }
  }
  const uint64_t basic = out.size();
  // Without ASCII characters there is no separator: "ü" gives just "tda".
  if (basic > 0) out.push_back('-');
  // Sorts by code point, then by position, so equal code points are inserted from left to right
  // and m is never below n.
  std::sort(extended.begin(), extended.end());
  uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  for (size_t i = 0; i < extended.size();) {
    const char32_t m = extended[i].first;
    // Skips the code points between n and m in one step; each would have cost one count per
    // possible insertion place, of which there are handled + 1.
    delta += (m - n) * (handled + 1);
    size_t counted = 0, j = i;
    for (; j < extended.size() && extended[j].first == m; ++j) {
      const size_t at = extended[j].second;
      // Adds the smaller code points passed since the last insertion. Only ASCII characters and
      // finished groups are marked.
      delta += smaller.before(at) - smaller.before(counted);
      counted = at + 1;
      uint64_t q = delta;
      for (uint64_t k = PUNY_BASE;; k += PUNY_BASE) {
        uint64_t t = k <= bias ? PUNY_TMIN : k >= bias + PUNY_TMAX ? PUNY_TMAX : k - bias;
        // A digit below the threshold ends the number, which is how a decoder finds where the next
        // one starts.
        if (q < t) break;
        out.push_back(punycode_digit(t + (q - t) % (PUNY_BASE - t)));
        q = (q - t) / (PUNY_BASE - t);
      }
      out.push_back(punycode_digit(q));
      bias = punycode_adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    delta += smaller.before(label.size()) - smaller.before(counted) + 1;
    // Marked only after the whole group is written, since equal code points must not count as
    // smaller ones.
    for (size_t k = i; k < j; ++k) smaller.mark(extended[k].second);
    n = static_cast<uint64_t>(m) + 1;
    i = j;
  }
  return out;
}

}  // namespace base
