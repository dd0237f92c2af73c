// The window shell over GTK 3 and WebKitGTK: labelled windows with one webview each, the custom
// scheme that serves the embedded assets, the script bridge for commands, channels and events,
// and the shell's own extension commands ("plugin:window|…", "plugin:webview|…",
// "plugin:event|…") under the permission lists.
//
// Threads: build the app, create windows and run the loop on one thread (it becomes the main
// thread). emit, emit_to, channel_send, exit, window lookups and the Window operations may be
// called from any thread; they are carried to the main thread in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace shell::gtk {

// One answer of the asset scheme. Pages carry their content security policy in `headers`.
struct Asset {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Looks a request path up ("/index.html", without query or fragment); nullopt answers 404.
// Called on the main thread.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Opens a URL in its default application.
using ExternalOpener = std::function<void(const std::string& url)>;

struct WindowEvent {
  enum class Kind { close_requested, destroyed, files_dropped };
  Kind kind = Kind::close_requested;
  // files_dropped: local paths, in drop order; the handler leaves those the page may be told of.
  std::vector<std::string> paths;
  bool prevent_close = false;  // close_requested: set to keep the window
};

// Called on the main thread for every window event.
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

using shell::WindowOptions;

// The GObject data key under which each of our GtkWindows carries its label (a C string).
inline constexpr char WINDOW_LABEL_KEY[] = "vantor-label";

// Logical pixels.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct GtkAppOptions {
  AssetLookup assets;
  IpcHandler handler;  // the application's commands (anything that is not "plugin:")
  // Extension commands beyond the shell's own, after the permission check; false: not found.
  IpcHandler plugins;
  WindowEventHandler on_window_event;
  // Where links that leave our page go; the default launches the desktop's handler.
  ExternalOpener open_external;
  // Scripts run at document start in the top frame of our own pages, after the bridge, so they
  // may use window.__VANTOR__ (the extensions' page scripts).
  std::vector<std::string> page_scripts;
  // Web data (local storage) and cache folders; WebKit's defaults when empty.
  std::string data_dir;
  std::string cache_dir;
  // WebDriver sessions. Honoured only in debug builds and builds with tests.
  bool automation = false;
  // Page console messages to standard output (debugging).
  bool console_log = false;
  // What App::dialogs() hands to the core; the extensions set it.
  std::shared_ptr<Dialogs> dialogs;
  // The desktop entry ("{id}.desktop") whose launcher shows the windows' badge counts; none
  // when empty.
  std::string launcher_entry;
  // What App::screen_queries() hands to the core; GDK's own when empty.
  std::shared_ptr<ScreenQueries> screen_queries;
  // The picture under the pointer while files are dragged out of a window: drag_icon_size square,
  // RGBA, row by row; GTK's own when empty.
  std::vector<std::uint8_t> drag_icon;
  int drag_icon_size = 0;
};

class GtkApp final : public App {
 public:
  // Initialises GTK on the calling thread and makes it the main thread. Fails without a display.
  static base::Result<std::unique_ptr<GtkApp>> create(GtkAppOptions options);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  // On the main thread. A label in use or an invalid one, an unknown parent or an unsupported
  // URL is refused.
  base::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  // Runs the event loop until the last window is gone or exit() is called; the exit code.
  int run();

  // Geometry of the window with this label, on the main thread: with its frame (outer) or of its
  // content; nullopt when there is no such window.
  std::optional<WindowRect> window_rect(std::string_view label, bool outer) const;
  // Moves or resizes the content of a window; from any thread, carried to the main thread.
  void move_window(std::string_view label, int x, int y);
  void resize_window(std::string_view label, int width, int height);

  // Whether automation (WebDriver) is on for this process.
  bool automation() const;

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                    const nlohmann::json& message) override;
  bool channel_send_text(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                         std::string message_json) override;
  void exit(int code) override;
  std::shared_ptr<Dialogs> dialogs() override;
  std::shared_ptr<ScreenQueries> screen_queries() override;
  std::shared_ptr<FileDrags> file_drags() override;  // file_drag_source.cpp

  struct Core;

 private:
  explicit GtkApp(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace shell::gtk
