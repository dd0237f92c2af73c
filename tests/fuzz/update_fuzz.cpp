// The update manifest and the package signature readers on outside input.
//
// Input: one flag byte, then the text. Flag bit 0 clear: the text is a manifest body, read
// against version 0.9.107. Set: the text up to the first NUL is the signature file's base64,
// the rest the package; it is checked against the fixtures' key, whose secret half no input
// has, so nothing may ever verify.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace {

// tests/update/fixtures/test_update.pub in base64.
constexpr std::string_view KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjFCNDRCMTE4OENERTVENQpSV1RWNWMySUVVdTBJV1p2bEhJQktx"
    "Rk81"
    "czBkaFBiN1lFQ1lIVTB0L01UWUdKMmRXcHZYdFZSMwo=";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (flags & 1) {
    auto nul = rest.find('\0');
    std::string_view signature = rest.substr(0, nul);
    std::string_view package = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (update::verify_package_bytes(package, KEY, signature))
      die("a package verified without the secret key");
    return 0;
  }
  const context::SemVer current{0, 9, 107, "", ""};
  auto check = update::read_manifest(rest, "linux-x86_64", current);
  if (!check) return 0;
  if ((check->outcome == update::Outcome::Newer) != check->release.has_value())
    die("a release without Newer");
  if (!check->release) return 0;
  auto version = context::parse_semver(check->release->version);
  if (!version || update::compare_versions(*version, current) != std::strong_ordering::greater) {
    die("a release that is not newer");
  }
  auto url = base::Url::parse(check->release->url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) die("a package URL that is not http(s)");
  return 0;
}
