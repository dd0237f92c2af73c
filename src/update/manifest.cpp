/*
 * Turns a release manifest's body into a verdict: a newer release, nothing newer, or no package
 * for the platform. The version is read and ranked first, and the remaining fields are examined
 * only when it beats the running one. The first check that fails ends the reading with an error,
 * so a Release is filled only after the fields it carries have passed. The ordering helpers serve
 * compare_versions, which decides that early exit.
 */
#include "update/manifest.h"

#include <algorithm>
#include <vector>

#include "base/arch.h"
#include "base/json.h"
#include "base/time.h"
#include "base/url.h"

namespace update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at dots and keeps empty pieces. The views point into the argument, which must outlive
// them. For "rc.1" it yields "rc" and "1"; start then becomes 5, past the size of 4, and the loop
// ends.
std::vector<std::string_view> identifiers(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= s.size();) {
    // For the last piece find gives npos, which min turns into the end of the text.
    std::size_t end = std::min(s.find('.', start), s.size());
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Numeric identifiers have no leading zeros, so the longer is the larger; they rank below
// alphanumeric ones, which compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Comparing lengths avoids a conversion to integers, so long numbers cannot overflow: "9" is
    // below "10" because 1 < 2.
    if (auto c = a.size() <=> b.size(); c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

base::Error entry_error(std::string_view platform, std::string_view cause) {
  return base::Error(fmt::format("manifest entry {}: {}", platform, cause));
}

}  // namespace

// The string is built once and stays for the life of the process, so the returned view does not
// dangle.
std::string_view platform_key() {
  static const std::string key = fmt::format("linux-{}", base::build_arch());
  return key;
}

std::strong_ordering compare_versions(const context::SemVer& a, const context::SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the side with an empty pre-release is the greater: 1.2.0 beats
    // 1.2.0-rc.1, and two empty ones are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  auto ia = identifiers(a.pre_release), ib = identifiers(b.pre_release);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: alpha.1 is above
  // alpha.
  return ia.size() <=> ib.size();
}

base::Result<Check> read_manifest(std::string_view body, std::string_view platform,
                                  const context::SemVer& current) {
  if (body.size() > MANIFEST_MAX_BYTES) return base::fail("manifest is larger than 1 MiB");
  auto parsed = base::parse_json(body);
  if (!parsed) return base::failf("manifest is not JSON: {}", parsed.error().message);
  const base::Json& doc = *parsed;
  if (!doc.is_object()) return base::fail("manifest is not a JSON object");

  auto version_text = base::req_text(doc, "version");
  if (!version_text) return base::failf("manifest version: {}", version_text.error().message);
  auto version = context::parse_semver(*version_text);
  if (!version) return base::fail("manifest version is not a semantic version");
  // The running version or an older one is no update, whatever the rest of the release says.
  if (compare_versions(*version, current) != std::strong_ordering::greater) {
    return Check{Outcome::NotNewer, std::nullopt};
  }
  auto notes = base::opt_text(doc, "notes");
  if (!notes) return base::failf("manifest notes: {}", notes.error().message);
  auto pub_date = base::opt_text(doc, "pub_date");
  if (!pub_date) return base::failf("manifest pub_date: {}", pub_date.error().message);
  // The result holds an optional: an absent date is empty inside a success and skips the time
  // check.
  if (*pub_date && !base::parse_rfc3339(**pub_date))
    return base::fail("manifest pub_date is not an RFC 3339 time");

  auto platforms = base::req_object(doc, "platforms");
  if (!platforms) return base::failf("manifest platforms: {}", platforms.error().message);
  auto found = (*platforms)->find(std::string(platform));
  // A newer release without an entry for this platform is an outcome of its own, not an error.
  if (found == (*platforms)->end()) return Check{Outcome::PlatformMissing, std::nullopt};
  const base::Json& entry = *found;
  if (!entry.is_object()) return std::unexpected(entry_error(platform, "not a JSON object"));
  auto url = base::req_text(entry, "url");
  if (!url) return std::unexpected(entry_error(platform, "url: " + url.error().message));
  auto parsed_url = base::Url::parse(*url);
  if (!parsed_url || (parsed_url->scheme() != "http" && parsed_url->scheme() != "https")) {
    return std::unexpected(entry_error(platform, "url is not an http or https URL"));
  }
  auto signature = base::req_text(entry, "signature");
  if (!signature) return std::unexpected(entry_error(platform, "signature: " + signature.error().message));
  // Only emptiness is refused here; read_signature decodes the text once the package has been
  // downloaded.
  if (signature->empty()) return std::unexpected(entry_error(platform, "signature is empty"));

  Release r;
  r.version = std::move(*version_text);
  r.notes = std::move(*notes);
  r.pub_date = std::move(*pub_date);
  r.url = parsed_url->href();
  r.signature = std::move(*signature);
  return Check{Outcome::Newer, std::move(r)};
}

}  // namespace update
