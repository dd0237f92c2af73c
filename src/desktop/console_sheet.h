// The console sheet: one page of the service's web console, minted for the signed-in session,
// shown in a private child window (or the default browser), and the claim handed to that page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view CONSOLE_SHEET_WINDOW = "console-sheet";
inline constexpr std::string_view SHEET_DONE_URL = "ombrelclient://sheet/done";
inline constexpr std::string_view WEB_SHEET_PATH = "/auth/app/web-sheet";
inline constexpr std::size_t CONSOLE_PATH_MAX = 512;
inline constexpr std::size_t CONSOLE_FRAGMENT_MAX = 128;
inline constexpr std::size_t CLAIM_MIN_LEN = 16;
inline constexpr std::size_t CLAIM_MAX_LEN = 64;
inline constexpr std::string_view UI_DRIVE_CLAIM_EVENT = "vantor:ui-drive-claim";

// The path when it is non-empty, starts with one "/", is at most CONSOLE_PATH_MAX bytes and holds
// no "\", "#" or control character (C0, DEL or C1).
std::optional<std::string_view> console_path_ok(std::string_view path);
// Same scheme text, host text and port, the scheme's default port where none is written.
bool same_url_origin(const base::Url& a, const base::Url& b);
// `candidate` on the console of `base`: https (or http under an http base), its host and port,
// and no user name or password.
bool same_console_origin(const base::Url& candidate, const base::Url& base);

// The sheet URL minted for `path` (a console path, "#" and a fragment optional) by the current
// session's coordinator, or the answer's error text.
base::Result<std::string> mint_sheet_url(std::string_view path);

// Decides the sheet webview's navigations: the done URL closes the sheet, the console's own
// pages stay, other web pages go to the browser, the rest nowhere.
bool sheet_navigation_filter(shell::App& app, const base::Url& sheet_url, const std::string& url);
// Never a new window; web pages go to the browser.
bool external_window_filter(const std::string& url);
// Asks the sheet to close as the user would, when it is open.
void close_console_sheet(shell::App& app);

// Mints the sheet and opens it in the browser (place "browser") or the sheet window; in the
// window, returns once the sheet window has been destroyed.
base::Result<void> open_console_sheet(shell::App& app, const std::string& path,
                                      const std::optional<std::string>& place);

// CLAIM_MIN_LEN to CLAIM_MAX_LEN ASCII letters, digits, "-" and "_": nothing in it needs escaping
// in JSON or script text.
bool claim_ok(std::string_view claim);
// The script that raises the claim event in the sheet's page.
std::string ui_drive_claim_script(std::string_view claim);
// Checks the session and the claim, then hands it to the open sheet.
base::Result<void> claim_console_sheet(shell::App& app, const std::string& claim);
// With the client in front and the sheet on the console of `base`: brings it forward and raises
// the claim event in its page.
base::Result<void> inject_ui_drive_claim(shell::App& app, const base::Url& base, std::string_view claim);

}  // namespace desktop
