// The application description: the client's build-time configuration. Everything here is a
// constant of the build; nothing writes or reloads it at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"

namespace context {

// The one application identifier. The configuration and data folders, the credential-store
// service name, the vault folder and the autostart entry all use this text as it is.
inline constexpr std::string_view IDENTIFIER = "app.vantor.ombrelclient";
inline constexpr std::string_view PRODUCT_NAME = "Vantor Chat";
inline constexpr std::string_view MAKER = "Vantor";
// The application version: request headers, diagnostic signals, update checks.
inline constexpr std::string_view APP_VERSION = "0.9.107";
inline constexpr std::string_view PACKAGE_NAME = "ombrel-client";
inline constexpr std::string_view DEEP_LINK_SCHEME = "ombrelclient";

// The production policy, sent (with the script hashes) on every page of the asset table.
inline constexpr std::string_view CSP =
    "default-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; form-action 'none'; "
    "script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' asset: http://asset.localhost data: blob:; media-src 'self' asset: "
    "http://asset.localhost blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https: wss: blob:; frame-src 'self' https: blob:; "
    "worker-src 'self' blob:";
// The development policy: the production one that also admits the local development server.
inline constexpr std::string_view DEV_CSP =
    "default-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; form-action 'none'; "
    "script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' asset: http://asset.localhost data: blob:; media-src 'self' asset: "
    "http://asset.localhost blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http://localhost:* ws://localhost:* https: wss: blob:; "
    "frame-src 'self' https: blob:; worker-src 'self' blob:";

// The development server, as the description names it (parsed form).
inline constexpr std::string_view DEV_URL = "http://localhost:1420/";
// The UI build output as the description names it, relative to the description file. The build
// embeds the output of its own UI build step; nothing reads this folder at run time.
inline constexpr std::string_view FRONTEND_DIST = "../dist";

// Build settings (CMake VANTOR_UPDATE_ENDPOINT, VANTOR_UPDATER_PUBKEY); no run-time override.
// The update commands replace the endpoint with one derived from the coordinator base; the key
// verifies every downloaded package.
extern const std::string_view UPDATE_ENDPOINT;
// Base64 of a minisign public-key file: a comment line naming the key id, then the key line.
// The deployment's key; empty in a build configured without one, which has no updater.
extern const std::string_view UPDATER_PUBKEY;
// Whether UPDATER_PUBKEY is the test fixture's key, whose secret half is in the repository.
extern const bool UPDATER_KEY_IS_TEST_KEY;
// Whether this build can update itself: it was given an update key.
bool updates_configured();

// Only debug builds may load the UI from the development server. A release build that could be
// switched to a local port would hand whatever listens there the whole command bridge.
bool dev_sources_allowed();
// DEV_URL in debug builds, none in release builds.
std::optional<std::string_view> dev_url();

// The description file of the sources, byte for byte. It keeps a version of its own ("0.5.8"),
// which the diagnostic signals compare with APP_VERSION.
std::string_view base_description_text();

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
  bool operator==(const SemVer&) const = default;
};
// Semantic Versioning 2.0.0; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// "0.9.107", with "-pre" and "+build" when the version has them.
std::string semver_text(const SemVer& version);

// The one window the shell creates by itself, at the start of the event loop. Sizes are
// logical pixels; there is no maximum size and no initial position (centred).
struct WindowConfig {
  std::string label;
  std::string url;  // the embedded page, no fragment
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool visible = true;  // false: the setup steps show it unless started with "--background"
  bool focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  std::string title_bar_style;
  bool hidden_title = false;
  bool shadow = true;
  bool transparent = false, fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true;  // dropped files reach the window-event handler
  bool incognito = false;         // false: local storage survives restarts
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;  // kept as described; see dev_url() for who may use it
  std::string frontend_dist;
  WindowConfig main_window;
  std::string csp;
  std::string dev_csp;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> update_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> bundle_icons;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::span<const Asset> assets;
  std::string_view page_policy;  // CSP with the script hashes, as every page is served
};

// Builds the context from constants, the asset table and the policy. No failure of its own.
AppContext generate_context();

}  // namespace context
