// The compiled application description against the description file it is carried with.
#include "context/description.h"

#include <openssl/evp.h>

#include <regex>

namespace {

using nlohmann::json;

json base() { return json::parse(context::base_description_text()); }

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as bytes, so
// each "=" at the end is taken off again: "QQ==" decodes to 3 bytes, less 2, leaving 1. Input it
// cannot decode gives an empty string. The text must have at least two characters, since the last
// two are looked at.
std::string base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
  return out;
}

// The effective description is the file's, except for exactly these values.
TEST(Description, EffectiveValuesAreTheFilesBarTheListedOnes) {
  auto ctx = context::generate_context();
  const auto& c = ctx.config;
  auto file = base();

  // Both versions are pinned, the file's and the effective one, so a change to either shows up
  // here, not just the two becoming equal.
  EXPECT_EQ(file["version"], "0.5.8");
  EXPECT_EQ(c.version, "0.9.107");
  EXPECT_NE(c.version, file["version"]);
  const auto& w = file["app"]["windows"];
  ASSERT_EQ(w.size(), 1u);
  // A copy that is not const, on purpose for the table below: win[key] then yields null for a key
  // the file lacks, which fails the comparison under that key's name. On a const value a missing
  // key would be undefined behaviour.
  auto win = w[0];
  EXPECT_EQ(win["titleBarStyle"], "Overlay");
  EXPECT_EQ(win["hiddenTitle"], true);
  EXPECT_EQ(win["trafficLightPosition"], json({{"x", 15}, {"y", 18}}));
  // The file does not mention visibility, so the hidden window in the effective description cannot
  // come from it.
  EXPECT_FALSE(win.contains("visible"));
  EXPECT_EQ(c.main_window.title_bar_style, "Visible");
  EXPECT_FALSE(c.main_window.hidden_title);
  EXPECT_FALSE(c.main_window.visible);

  EXPECT_EQ(file["productName"], c.product_name);
  EXPECT_EQ(file["identifier"], c.identifier);
  EXPECT_EQ(file["build"]["frontendDist"], c.frontend_dist);
  EXPECT_EQ(file["build"]["devUrl"].get<std::string>() + "/", c.dev_url);
  EXPECT_EQ(file["app"]["security"]["csp"], c.csp);
  EXPECT_EQ(file["app"]["security"]["devCsp"], c.dev_csp);
  EXPECT_EQ(file["plugins"]["deep-link"]["desktop"]["schemes"], json(c.deep_link_schemes));
  EXPECT_EQ(file["bundle"]["icon"], json(c.bundle_icons));

  const auto& m = c.main_window;
  const std::pair<const char*, json> fields[] = {
      {"label", m.label},
      {"url", m.url},
      {"title", m.title},
      {"width", m.width},
      {"height", m.height},
      {"minWidth", m.min_width},
      {"minHeight", m.min_height},
      {"center", m.center},
      {"focus", m.focus},
      {"focusable", m.focusable},
      {"resizable", m.resizable},
      {"maximizable", m.maximizable},
      {"minimizable", m.minimizable},
      {"closable", m.closable},
      {"decorations", m.decorations},
      {"shadow", m.shadow},
      {"transparent", m.transparent},
      {"fullscreen", m.fullscreen},
      {"maximized", m.maximized},
      {"alwaysOnTop", m.always_on_top},
      {"alwaysOnBottom", m.always_on_bottom},
      {"visibleOnAllWorkspaces", m.visible_on_all_workspaces},
      {"skipTaskbar", m.skip_taskbar},
      {"contentProtected", m.content_protected},
      {"dragDropEnabled", m.drag_drop_enabled},
      {"incognito", m.incognito},
      {"useHttpsScheme", m.use_https_scheme},
      {"zoomHotkeysEnabled", m.zoom_hotkeys_enabled},
      {"browserExtensionsEnabled", m.browser_extensions_enabled},
      {"allowLinkPreview", m.allow_link_preview},
      {"generalAutofillEnabled", m.general_autofill_enabled},
  };
  // Each pair ties a key as the file spells it to the member that must carry its value, so a new
  // window setting needs a row here to be covered.
  for (const auto& [key, value] : fields) EXPECT_EQ(win[key], value) << key;
  EXPECT_EQ(m.title, c.product_name);
  // The file sets neither a maximum size nor a position. If one is added this fails, as a reminder
  // that the table above does not compare it.
  EXPECT_FALSE(win.contains("maxWidth") || win.contains("maxHeight") || win.contains("x") ||
               win.contains("y"));
}

TEST(Description, PoliciesAreTheExactTexts) {
  // The sizes catch an edit made to both policies alike, which the comparison below would let
  // through. They differ by 36, the length of the two added sources with their leading spaces: 19
  // for the http one and 17 for the ws one.
  EXPECT_EQ(context::CSP.size(), 406u);
  EXPECT_EQ(context::DEV_CSP.size(), 442u);
  // The development policy is the production one plus two local sources in connect-src.
  std::string dev(context::CSP);
  dev.insert(dev.find("http://ipc.localhost") + 20, " http://localhost:* ws://localhost:*");
  EXPECT_EQ(context::DEV_CSP, dev);
  EXPECT_THAT(
      std::string(context::DEV_CSP),
      testing::HasSubstr("; connect-src 'self' ipc: http://ipc.localhost http://localhost:* ws://localhost:* "
                         "https: wss: blob:; "));
}

TEST(Description, IdentifierIsReverseDomainEndingInTheScheme) {
  std::regex form("[a-z0-9-]+\\.[a-z0-9-]+\\.ombrelclient");
  EXPECT_TRUE(std::regex_match(std::string(context::IDENTIFIER), form)) << context::IDENTIFIER;
}

TEST(Description, DevelopmentServerOnlyInDebugBuilds) {
#ifdef NDEBUG
  // The branch follows this test's own NDEBUG, so it holds only when the code under test is built
  // with the same setting.
  EXPECT_FALSE(context::dev_sources_allowed());
  EXPECT_EQ(context::dev_url(), std::nullopt);
#else
  EXPECT_TRUE(context::dev_sources_allowed());
  EXPECT_EQ(context::dev_url(), "http://localhost:1420/");
#endif
  // The description keeps it either way.
  EXPECT_EQ(context::generate_context().config.dev_url, "http://localhost:1420/");
}

TEST(Description, UpdaterSettingsAreWellFormed) {
  auto ctx = context::generate_context();
  ASSERT_EQ(ctx.config.update_endpoints.size(), 1u);
  // The host may vary between builds; the scheme and the path may not.
  EXPECT_TRUE(std::regex_match(ctx.config.update_endpoints[0],
                               std::regex("https://[a-z0-9.-]+/app-updates/ombrel-client/manifest")))
      << ctx.config.update_endpoints[0];

  EXPECT_EQ(ctx.config.updater_pubkey, context::UPDATER_PUBKEY);
  if (context::UPDATER_PUBKEY.empty()) return;  // a build given no key has no updater
  // A minisign public-key file: "untrusted comment: minisign public key <id>" and a key line of
  // "Ed", the same id (little-endian) and 32 key bytes.
  ASSERT_EQ(context::UPDATER_PUBKEY.size(), 152u);
  std::string file = base64_decode(context::UPDATER_PUBKEY);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      file, m, std::regex("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/]{56})\n")))
      << file;
  std::string key = base64_decode(m[2].str());
  // 56 characters without padding decode to 42 bytes: 2 for "Ed", 8 for the id and 32 for the key.
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string id;
  // The id fills bytes 2 to 9, lowest first, while the comment prints it highest first, hence the
  // walk from 9 down to 2. Bytes 01 02 03 04 05 06 07 08 read "0807060504030201". The cast keeps a
  // byte above 7F from being formatted as a negative number.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", static_cast<unsigned char>(key[i]));
  EXPECT_EQ(id, m[1].str());
}

TEST(Description, PackageFacts) {
  auto p = context::generate_context().package;
  EXPECT_EQ(p.name, context::PRODUCT_NAME);
  EXPECT_EQ(p.version, (context::SemVer{0, 9, 107, {}, {}}));
  EXPECT_EQ(p.package_name, "ombrel-client");
  EXPECT_FALSE(p.authors.empty());
}

TEST(Description, SemanticVersions) {
  using context::SemVer;
  // A leading zero is refused in the three numbers and in an all-digit pre-release part ("01"),
  // but allowed once that part has a letter ("0a") and anywhere in build metadata ("001").
  // 18446744073709551615 is the largest 64-bit value; one more is refused, not wrapped round to 0.
  // Empty parts, as after a bare "-" or between two dots, and surrounding spaces are refused as
  // well.
  const std::pair<std::string_view, std::optional<SemVer>> cases[] = {
      {"0.9.107", SemVer{0, 9, 107, {}, {}}},
      {"1.0.0-rc.1+build.5", SemVer{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0-0a.x-y", SemVer{1, 0, 0, "0a.x-y", {}}},
      {"1.2.3+001", SemVer{1, 2, 3, {}, "001"}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, {}, {}}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(context::parse_semver(text), want) << text;
}

}  // namespace
