/*
 * Turns build-time settings into the values the program runs with: the embedded description text,
 * the updater settings, the development switch and the AppContext. Most values are fixed when
 * compiling; generate_context gathers them, parses the version and pulls in the asset table and
 * page policy. The semantic version parser is strict and yields nullopt for malformed text rather
 * than a partial result.
 */
#include "context/description.h"

#include <fmt/format.h>

#include <charconv>

#ifndef VANTOR_DESCRIPTION_FILE
#error "the build passes VANTOR_DESCRIPTION_FILE, VANTOR_UPDATE_ENDPOINT and the updater key settings"
#endif

// The description file rides along byte for byte, whatever its contents.
__asm__(
    ".pushsection .rodata\n"
    ".globl vantor_description_text\n"
    ".hidden vantor_description_text\n"
    "vantor_description_text:\n"
    ".incbin \"" VANTOR_DESCRIPTION_FILE
    "\"\n"
    ".globl vantor_description_text_end\n"
    ".hidden vantor_description_text_end\n"
    "vantor_description_text_end:\n"
    ".popsection\n");

// Declared as arrays so that each name stands for the address of its assembler label; a pointer
// declaration would read the file's first bytes as an address. C linkage keeps the names equal to
// the labels.
extern "C" const char vantor_description_text[];
extern "C" const char vantor_description_text_end[];

namespace context {

// constinit makes the compiler reject a value that needs run-time initialisation, so other static
// initialisers can read these three at any time.
constinit const std::string_view UPDATE_ENDPOINT = VANTOR_UPDATE_ENDPOINT;
constinit const std::string_view UPDATER_PUBKEY = VANTOR_UPDATER_PUBKEY;
constinit const bool UPDATER_KEY_IS_TEST_KEY = VANTOR_UPDATER_TEST_KEY;

// The key alone decides; the endpoint is not consulted.
bool updates_configured() { return !UPDATER_PUBKEY.empty(); }

// Settled at compile time by NDEBUG, so no run-time setting can change the answer.
bool dev_sources_allowed() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

std::optional<std::string_view> dev_url() {
  if (!dev_sources_allowed()) return std::nullopt;
  return DEV_URL;
}

std::string_view base_description_text() {
  // The length is the distance between the two labels. No terminator is added, and zero bytes
  // inside the file do not cut the text short.
  return {vantor_description_text,
          static_cast<std::size_t>(vantor_description_text_end - vantor_description_text)};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view s) {
  // "0" passes, "01" and "" do not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit without an error, so "3.4" would read as 3 if the end
  // were not checked. A number above 18446744073709551615 sets ec and is refused too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones in the pre-release part
// may not carry a leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  // The "<=" matters for a trailing dot: "a." comes round once more with start 2, finds an empty
  // identifier and is refused.
  for (std::size_t start = 0; start <= s.size();) {
    std::size_t end = std::min(s.find('.', start), s.size());
    std::string_view id = s.substr(start, end - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // "rc.01" is refused as a pre-release but accepted as build data; "0a1" passes in both, as it
    // is not all digits.
    if (pre_release && all_digits && id.size() > 1 && id[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain "-" itself. "1.2.3-rc.1+b-7" gives
  // build "b-7", then pre-release "rc.1", then "1.2.3"; looking for the dash first would split
  // "1.2.3+b-7" in the wrong place.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = numeric(text.substr(0, d1));
  auto minor = numeric(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = numeric(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Gives back exactly the text that parse_semver accepted, because leading zeros and empty suffixes
// never get through the parser.
std::string semver_text(const SemVer& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

AppContext generate_context() {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = PRODUCT_NAME;
  c.version = APP_VERSION;
  c.identifier = IDENTIFIER;
  c.dev_url = DEV_URL;
  c.frontend_dist = FRONTEND_DIST;

  WindowConfig& w = c.main_window;
  w.label = "main";
  w.url = "index.html";
  w.title = PRODUCT_NAME;
  w.width = 1180;
  w.height = 780;
  w.min_width = 860;
  w.min_height = 620;
  w.center = true;
  w.visible = false;
  w.title_bar_style = "Visible";
  w.hidden_title = false;

  // These are the plain policies, without script hashes; the one with hashes goes into
  // ctx.page_policy below.
  c.csp = CSP;
  c.dev_csp = DEV_CSP;
  c.deep_link_schemes = {std::string(DEEP_LINK_SCHEME)};
  c.update_endpoints = {std::string(UPDATE_ENDPOINT)};
  c.updater_pubkey = UPDATER_PUBKEY;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  ctx.package.name = PRODUCT_NAME;
  // A version that does not parse becomes a default SemVer here without an error, while
  // config.version keeps the text as written.
  ctx.package.version = parse_semver(APP_VERSION).value_or(SemVer{});
  ctx.package.authors = MAKER;
  ctx.package.description = "Vantor Chat is the agent workspace of Vantor.";
  ctx.package.package_name = PACKAGE_NAME;

  // These calls build the static asset list and policy if nothing has used them yet.
  ctx.assets = assets();
  ctx.page_policy = page_policy();
  return ctx;
}

}  // namespace context
