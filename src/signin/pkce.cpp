/*
 * Produces the random secret of a browser sign-in and the login address that carries its hash.
 * pkce_pair draws the bytes, encodes them as the verifier and derives the challenge from that
 * text; login_url takes only the challenge, so the verifier never enters the address. Nothing is
 * kept between calls, and a failing random source or an unparsable address comes back as an error
 * Result.
 */
#include "signin/pkce.h"

#include <array>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"

namespace signin {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PROVIDER_PATHS{{
    {"google", "/auth/google/login"},
    {"apple", "/auth/apple/login"},
    {"email", "/auth/email"},
}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID's text form, in order.
base::Result<std::string> uuid_bytes() {
  std::string text = TRY(base::uuid_v4());
  std::string bytes;
  // A value of -1 means no first digit is pending. For "3f", 3 waits here until f arrives, and (3
  // << 4) | 15 gives the byte 0x3F; dashes are passed over.
  int high = -1;
  for (char c : text) {
    int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  if (bytes.size() != 16) return base::fail("random uuid has an unexpected form");
  return bytes;
}

// application/x-www-form-urlencoded, byte by byte.
void append_form_component(std::string& out, std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F, so it is a valid index
  // into HEX. As an example, "a b/c" becomes "a+b%2Fc".
  for (unsigned char c : value) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  return base::base64url_encode(base::sha256(verifier));
}

base::Result<PkcePair> pkce_pair() {
  std::string bytes = TRY(uuid_bytes());
  // The 32 bytes encode to 43 characters, the shortest verifier PKCE permits, so a single UUID
  // would not be enough.
  bytes += TRY(uuid_bytes());
  PkcePair pair;
  pair.verifier = base::base64url_encode(bytes);
  // Hashes the encoded text, not the raw bytes, because that text is what the server later
  // receives and hashes for comparison.
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

base::Result<std::string> login_url(std::string_view base, std::string_view provider,
                                    std::string_view redirect, std::string_view code_challenge, bool fresh) {
  std::string name(base::trim_unicode_white_space(provider));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view path;
  for (const auto& [provider_name, provider_path] : PROVIDER_PATHS) {
    if (name == provider_name) path = provider_path;
  }
  // No path in the table is empty, so an empty path here means no name matched.
  if (path.empty()) return base::fail("unsupported sign-in provider");

  std::string joined = std::string(base) + std::string(path);
  auto url = base::Url::parse(joined);
  if (!url) return base::failf("bad coordinator url: {}", url.error().message);

  // A query already present in the parsed address is kept, and the new pairs follow it after "&".
  std::string query = url->query().value_or("");
  auto pair = [&](std::string_view key, std::string_view value) {
    if (!query.empty()) query.push_back('&');
    append_form_component(query, key);
    query.push_back('=');
    append_form_component(query, value);
  };
  pair("redirect", redirect);
  pair("code_challenge", code_challenge);
  pair("code_challenge_method", "S256");
  if (fresh) pair("fresh", "1");
  url->set_search(query);
  return url->href();
}

}  // namespace signin
