// Internals shared by the files of the GTK shell; not for use outside shell/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/bridge.h"
#include "shell/gtk/file_drag.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/launcher_badge.h"
#include "shell/gtk/menus.h"
#include "shell/gtk/navigation_lock.h"

namespace shell::gtk {

class GtkWindowImpl;

// Attaches fn to the default main context; it always runs later on the loop's thread, whatever
// thread posts it (g_main_context_invoke would run it on the caller when the loop is idle).
void post_to_main(std::function<void()> fn);

// A raw answer's body and the random name the page fetches it by.
struct RawBody {
  std::string name;
  std::string body;
};

// One message waiting for delivery to pages, kept in posting order.
struct Outgoing {
  enum class Kind { answer, channel, event };
  Kind kind = Kind::answer;
  std::weak_ptr<GtkWindowImpl> window;  // answer: the calling window; channel: the channel's
  std::uint64_t page = 0;               // answer/channel: the page load it belongs to
  std::uint64_t reply = 0;              // answer: the token of the page's waiting reply
  std::optional<std::string> label;     // event: the addressee (none: all)
  std::string event;                    // event: its name
  std::optional<std::string> source;    // event: the label of the window that sent it
  std::string text;                     // answer/channel: the message; event: the payload JSON
  std::optional<RawBody> raw;           // answer: a raw answer's body, kept for the page to fetch
};

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(std::weak_ptr<GtkApp::Core> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  ~GtkWindowImpl() override;

  std::string label() const override { return label_; }
  base::Result<void> show() override;
  void hide() override;
  void focus() override;
  void close() override;
  bool is_visible() const override { return visible_.load(); }
  base::Result<void> set_position(double x, double y) override;
  base::Result<void> set_size(double width, double height) override;
  base::Result<void> set_physical_position(std::int32_t x, std::int32_t y) override;
  base::Result<void> set_physical_size(std::uint32_t width, std::uint32_t height) override;
  double scale_factor() const override { return scale_.load(); }
  std::optional<std::uint64_t> native_handle() const override;
  base::Result<void> navigate(std::string_view url) override;
  base::Result<std::string> current_url() override;
  base::Result<void> evaluate_script(std::string_view script) override;
  base::Result<void> on_destroyed(std::function<void()> listener) override;
  bool set_badge_count(std::optional<std::uint32_t> count) override;

  // Main thread only from here on.
  void build(const WindowOptions& options, const std::string& url, GtkWindow* parent);
  // The options beyond GTK's usual ones (pager, workspaces, focus, pointer input), the scale
  // factor and the native id, kept current from now on (window_geometry.cpp).
  void apply_desktop_options(const WindowOptions& options);
  // The page's timers and animations keep their pace while the window is hidden.
  void keep_pace_when_hidden();
  // Close as the user would: asks the window-event handler first.
  void request_close();
  // Close without asking.
  void destroy();
  void deliver(const std::string& batch);
  // The reply a call's page waits for, kept on the main thread until its answer is sent.
  std::uint64_t keep_reply(WebKitScriptMessageReply* reply, JSCContext* context);
  bool has_reply(std::uint64_t token) const { return replies_.contains(token); }
  // Sends `batch` as the reply with this token.
  void reply_with(std::uint64_t token, const std::string& batch);
  // A raw answer's body waits here, under the name its message gives, until the page fetches it
  // from RAW_ANSWER_PATH: once, and only while the page that called is there.
  void keep_raw_answer(std::string name, std::string body);
  std::optional<std::string> take_raw_answer(std::string_view name);
  bool alive() const { return window_ != nullptr; }
  bool bridge() const { return bridge_; }
  // Unique across windows, so a page id never names a later window of the same label. Any thread.
  std::uint64_t page() const { return page_.load(); }
  bool listens(const std::string& event) const;

  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* view() const { return view_; }

  // Event subscriptions of the current page: listener id -> event name.
  std::map<std::uint32_t, std::string> listeners;
  bool handed_to_automation = false;

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_visibility(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_theme_color(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_scale_changed(GtkWidget*, GParamSpec*, gpointer self);
  static void on_realized(GtkWidget*, gpointer self);
  // Runs fn with the GtkWindow on the main thread, unless the window has gone by then.
  base::Result<void> on_window(std::function<void(GtkWindow*)> fn);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);

  // Why the message is refused, empty when it became a call.
  std::string on_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
  void drop_replies();
  void raise_event(WindowEvent& event);
  // A navigation that may not happen here: to the default application, or nowhere.
  void turn_away(NavigationVerdict verdict, const std::string& uri);
  FileDrag make_file_drag();
  // Paints the window and its webview in `color` until the page paints.
  void set_background(const GdkRGBA& color);

  std::weak_ptr<GtkApp::Core> core_;
  const std::string label_;
  std::atomic<bool> visible_{false};
  std::atomic<double> scale_{1.0};
  std::atomic<std::uint64_t> native_{0};  // 0 until realised
  bool click_through_ = false;
  bool fixed_size_ = false;  // not resizable by the person: geometry hints pin each given size

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GtkCssProvider* background_ = nullptr;
  bool bridge_ = false;  // a page of our own origin, with the script bridge
  bool locked_ = false;  // may not navigate away from our origin
  std::function<bool(const std::string&)> navigation_filter_, new_window_filter_;
  WebKitWebContext* private_context_ = nullptr;  // its own, in memory only
  std::vector<std::function<void()>> destroyed_;
  std::atomic<std::uint64_t> page_{0};
  std::string committed_uri_;
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::uint64_t, PendingReply> replies_;
  std::uint64_t next_reply_ = 1;
  std::map<std::string, std::string, std::less<>> raw_answers_;  // by their random names

  FileDrag file_drag_ = make_file_drag();  // file_drag.cpp
};

struct GtkApp::Core : std::enable_shared_from_this<GtkApp::Core> {
  GtkAppOptions options;
  std::string invoke_key;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  std::unique_ptr<NavigationLock> navigation_lock;
  std::unique_ptr<LauncherBadge> launcher_badge;
  // Main thread only.
  GMainLoop* loop = nullptr;  // while run() runs
  bool ended = false;         // the last window went, or quit() was called
  int exit_code = 0;

  // Mutated on the main thread only; read anywhere under the lock. Creation order.
  mutable std::mutex windows_mu;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows;

  std::shared_ptr<GtkWindowImpl> find(std::string_view label) const;
  base::Result<std::shared_ptr<GtkWindowImpl>> create(const WindowOptions& options);
  void forget(const GtkWindowImpl* window);  // after its destruction
  void quit(int code);

  // Calls from pages.
  void dispatch(IpcCall call, GtkWindowImpl& caller);
  std::function<void(IpcAnswer)> responder(const std::shared_ptr<GtkWindowImpl>& window, std::uint64_t id,
                                           std::uint64_t reply);
  // The shell's own extension commands; false for a name it does not have.
  bool builtin_plugin(IpcCall& call, GtkWindowImpl& caller);
  // The menus pages made, by resource id, until they close them or go. Main thread only.
  struct PageMenu {
    std::uint64_t page;
    std::vector<MenuEntry> entries;
  };
  std::map<std::uint32_t, PageMenu> menus;
  std::uint32_t next_resource = 1;
  void forget_menus_of(std::uint64_t page) {
    std::erase_if(menus, [page](const auto& m) { return m.second.page == page; });
  }

  void open_external(const std::string& uri);

  // The background our pages last painted (their "theme-color", which follows the appearance
  // choice), so the next window, also after a restart, starts in it. Main thread only.
  std::optional<GdkRGBA> page_background;
  void load_page_background();
  void remember_page_background(const GdkRGBA& color);

  // Delivery toward pages, from any thread.
  void post(Outgoing message);
  void flush(bool scheduled);

 private:
  std::mutex out_mu_;
  std::vector<Outgoing> outbox_;
  bool flush_scheduled_ = false;
};

// Position and size of a window in logical pixels: with its frame (outer) or of its content.
WindowRect window_rect(GtkWindow* window, bool outer);

IpcAnswer error_answer(std::string_view text);
IpcAnswer json_answer(const nlohmann::json& value);

}  // namespace shell::gtk
