// The script bridge between a page of the embedded assets and the shell: the script injected
// into the top frame, the call messages the page posts and the messages the shell delivers back.
// Pure text and JSON work, no GTK, so it is tested without a display.
//
// Page side (window.__VANTOR__, present only in the top frame of our own pages):
//   invoke(cmd, args = {}, {headers}?) -> Promise   args: an object, or an ArrayBuffer / typed
//       array sent as raw bytes (headers only with bytes); resolves with the JSON answer or an
//       ArrayBuffer for a raw answer, rejects with the error value.
//   new Channel(onmessage)   pass it inside args; it is sent as "__CHANNEL__:{id}"; close() it.
//   listen(event, handler, {target}?) -> Promise<unlisten>; once(event, handler, {target}?)
//       handler gets {event, id, payload, source, target}: source is the label of the window that
//       emitted it (null for the core), target the label it was sent to (null for every window).
//   emit(event, payload), emitTo(label, event, payload) -> Promise
//   label: this window's label
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace shell::gtk {

// The origin our pages are served from, and the script message handler the bridge posts to.
inline constexpr std::string_view OWN_SCHEME = "vantor";
inline constexpr std::string_view OWN_ORIGIN = "vantor://localhost";
inline constexpr std::string_view BRIDGE_HANDLER = "vantorIpc";
// Where the bridge fetches a raw answer's body, followed by the name its reply gave.
inline constexpr std::string_view RAW_ANSWER_PATH = "/__vantor/answer/";

// True for a URI of our own origin (WebKit hands URIs over in canonical form).
bool is_own_uri(std::string_view uri);

// A window URL: a path of our origin ("index.html#panel/x", "/index.html") becomes absolute;
// absolute URLs of our origin, http and https are kept; anything else is refused.
base::Result<std::string> resolve_window_url(std::string_view url);

// The script injected at document start into the top frame of our pages. `key` and `label` are
// written into it as JSON string literals.
std::string bridge_script(std::string_view key, std::string_view label);

// One call as the page posted it.
struct BridgeCall {
  std::uint64_t id = 0;
  std::string command;
  std::variant<nlohmann::json, std::string> payload;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> repeated_keys;  // JSON pointers into "args"
};

// Why a message is not a call. With `id` the page can be answered with `reason` as an error;
// without it the message is dropped (it did not carry the key, or no usable id).
struct BridgeRefusal {
  std::string reason;
  std::optional<std::uint64_t> id;
};

// Reads one posted message: {"key", "id", "cmd", "args" | "bytes" (base64), "headers"}.
std::expected<BridgeCall, BridgeRefusal> parse_bridge_message(std::string_view text, std::string_view key);

// Messages toward the page; a batch is a JSON array of them, handed to the page as one string.
// A raw answer's message carries only `raw_name`: the page fetches the body from RAW_ANSWER_PATH
// (text and JSON would carry it many times slower).
std::string answer_message(std::uint64_t id, const IpcAnswer& answer, std::string_view raw_name = {});
std::string channel_message(std::uint32_t channel_id, std::string_view json_text);
std::string event_message(std::string_view event, std::string_view payload_json,
                          const std::optional<std::string>& source, const std::optional<std::string>& target);
std::string batch_text(const std::vector<std::string>& messages);

// What a window showing our page does with a navigation.
enum class NavigationVerdict { allow, open_external, refuse };

// A navigation of any frame (WebKit does not say which): our own origin, blank and blob
// documents and http(s) pass here (the main frame's http(s) loads are stopped before their
// request by the navigation lock, and held at their response, below); links the opener may open
// go to the default application; everything else is refused.
NavigationVerdict navigation_action_verdict(std::string_view uri);
// The response of the main frame's document: only our own origin may replace our page.
NavigationVerdict main_frame_response_verdict(std::string_view uri);
// A request for a new window (target=_blank, window.open): never a webview of its own.
NavigationVerdict new_window_verdict(std::string_view uri);

// Window labels: 1 to 128 bytes of A-Z, a-z, 0-9, "-", "/", ":" and "_".
bool valid_label(std::string_view label);

}  // namespace shell::gtk
