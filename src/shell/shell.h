// What the core sees of the window shell. The GTK implementation lives in shell/gtk, the
// headless one that records calls in shell/fake; handlers only ever see these interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace shell {

class Dialogs;
class FileDrags;
class ScreenQueries;

// One answer to one IPC call. `body` is JSON text for `json` and `error` (an error is a JSON value:
// almost always a string, for a few commands an object), raw bytes for `bytes`.
struct IpcAnswer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string body;
};

// One IPC call as the shell delivers it. The payload is the arguments object, or a raw byte body
// (with `headers`). `respond` must be called exactly once.
struct IpcCall {
  std::string command;
  std::string window_label;
  std::variant<nlohmann::json, std::string> payload;
  std::vector<std::pair<std::string, std::string>> headers;
  std::function<void(IpcAnswer)> respond;
  // The page load of the calling webview: its channels belong to that page only.
  std::uint64_t page = 0;
  // JSON pointers into the arguments of members their text named twice; the parsed arguments keep
  // only the last of each.
  std::vector<std::string> repeated_keys;
};

// Returns false for a name it does not know, without answering; the shell then answers
// "Command {name} not found".
using IpcHandler = std::function<bool(IpcCall&&)>;

// A window to create. Logical pixels.
struct WindowOptions {
  std::string label;
  // A path of the embedded assets ("index.html#panel/x") or an absolute URL. Pages of other
  // origins get no bridge at all.
  std::string url = "index.html";
  std::string title;
  // Without x/y the window is centred when `center` is set, else placed by the window manager.
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool focus = true;  // takes the focus when shown
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;  // the window and its webview
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<std::string> parent;  // label of the transient parent
  bool destroy_with_parent = false;
  bool skip_pager = false;
  bool sticky = false;         // on every workspace
  bool focusable = true;       // false: never takes the focus, not even when clicked
  bool click_through = false;  // pointer input reaches the window below; best effort
  // The webview's cookies, storage and cache live in memory and go with the window.
  bool private_storage = false;
  // False: files dropped on the window reach its page as on any web page, not the shell's drop.
  bool file_drops = true;
  // Each navigation the webview is about to make, and each request to open a new window, on the
  // main thread: true lets it go ahead. Set, they replace the shell's own rules for this window.
  std::function<bool(const std::string& url)> navigation_filter;
  std::function<bool(const std::string& url)> new_window_filter;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Carried to the main thread and not waited for; fails once the window is gone.
  virtual base::Result<void> show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void close() = 0;
  virtual bool is_visible() const = 0;

  // Geometry, carried to the main thread and not waited for; fails once the window is gone.
  // Logical pixels, and physical ones (divided by the window's scale factor on the way).
  virtual base::Result<void> set_position(double x, double y) = 0;
  virtual base::Result<void> set_size(double width, double height) = 0;
  virtual base::Result<void> set_physical_position(std::int32_t x, std::int32_t y) = 0;
  virtual base::Result<void> set_physical_size(std::uint32_t width, std::uint32_t height) = 0;
  // The scale of the monitor the window is on, as the main thread last saw it; never waits.
  virtual double scale_factor() const = 0;
  // The native window id, once the window is realised.
  virtual std::optional<std::uint64_t> native_handle() const = 0;

  // The webview: loads `url` (through the window's navigation filter), the URL it shows now, and
  // a script run in its page whose result nobody reads. From any thread; fail once it is gone.
  virtual base::Result<void> navigate(std::string_view url) {
    (void)url;
    return base::fail("this shell cannot navigate a window");
  }
  virtual base::Result<std::string> current_url() {
    return base::fail("this shell cannot read a window's URL");
  }
  virtual base::Result<void> evaluate_script(std::string_view script) {
    (void)script;
    return base::fail("this shell cannot run scripts in a window");
  }
  // The count the desktop shows on the window's launcher entry; none clears it. True when the
  // request went out, which is all a shell can know. Never waits.
  virtual bool set_badge_count(std::optional<std::uint32_t> count) {
    (void)count;
    return false;
  }
  // Called once, on the main thread, when the window has been destroyed, however that came
  // about; refused when it is gone already.
  virtual base::Result<void> on_destroyed(std::function<void()> listener) {
    (void)listener;
    return base::fail("this shell cannot watch a window");
  }
};

class App {
 public:
  virtual ~App() = default;
  // Events go to every window, or to the one window with this label. Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // On the main thread only. A label in use or an invalid one is refused.
  virtual base::Result<std::shared_ptr<Window>> create_window(const WindowOptions&) {
    return base::fail("this shell cannot create windows");
  }
  virtual std::vector<std::string> window_labels() = 0;
  // A message on an IPC channel that page load `page` of window `label` created; delivered in
  // order. False, and nothing delivered, once that webview is gone or shows another page.
  virtual bool channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                            const nlohmann::json& message) = 0;
  // The same for a message its caller has already written as valid JSON text, for messages too
  // large to build as JSON values; a shell that can passes the text on as it is.
  virtual bool channel_send_text(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                                 std::string message_json) {
    return channel_send(label, page, channel_id, nlohmann::json::parse(message_json));
  }
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // The native dialogs; none in a shell without them.
  virtual std::shared_ptr<Dialogs> dialogs() { return nullptr; }
  // The pointer and monitor queries; none in a shell without a screen.
  virtual std::shared_ptr<ScreenQueries> screen_queries() { return nullptr; }
  // Drags of files out of a window; none in a shell without a pointer.
  virtual std::shared_ptr<FileDrags> file_drags() { return nullptr; }
};

}  // namespace shell
