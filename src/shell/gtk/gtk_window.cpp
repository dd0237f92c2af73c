// The windows of the GTK shell: a GtkWindow holding one webview, its bridge to the page, and the
// window events it raises.
#include <algorithm>
#include <exception>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "rt/rt.h"
#include "shell/gtk/acl.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/media.h"

namespace shell::gtk {

namespace {

// Wraps one GtkWindow and its webview, reaching GTK either through callbacks or by carrying work
// to the main thread. `build` wires the signals, injects the bridge script for a page of our own
// and starts the first load. Calls from the page then arrive in `on_script_message`, pass the
// checks in `on_message` and go to the core, whose answers return through `reply_with` by token or
// through `deliver` as a batch. Each committed load gets a new page number and voids the pending
// replies and listeners of the document before it. `on_destroy` nulls the GTK pointers, so work
// that arrives later finds the window gone.
constexpr const char* DELIVER_BODY = "window.__VANTOR_DELIVER__(m);";

}  // namespace

void GtkWindowImpl::keep_pace_when_hidden() {
  // A hidden page's timers run at most once a second and its animations stop; these turn both off.
  if (!view_) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Features are matched by identifier, so a WebKit without one of these names simply leaves that
  // setting as it was.
  constexpr std::string_view FEATURES[] = {"HiddenPageDOMTimerThrottling",
                                           "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && std::find(std::begin(FEATURES), std::end(FEATURES), id) != std::end(FEATURES))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  // The list is ours to release; the features fetched from it are borrowed and must not be used
  // after this.
  webkit_feature_list_unref(all);
}

GtkWindowImpl::~GtkWindowImpl() {
  // A built window is destroyed on the main thread before this runs; GTK objects die there.
  drop_replies();
  // `on_destroy` already released and nulled this for a window that was torn down, so the
  // reference is dropped only once.
  if (ucm_) g_object_unref(ucm_);
  if (background_) g_object_unref(background_);
  if (private_context_) g_object_unref(private_context_);
}

// Success means the load was started, not that the page arrived; a load that fails later is not
// reported here.
base::Result<void> GtkWindowImpl::navigate(std::string_view url) {
  return rt::call_on_main([self = shared_from_this(), url = std::string(url)]() -> base::Result<void> {
    if (!self->view_) return base::failf("window `{}` is gone", self->label_);
    webkit_web_view_load_uri(self->view_, url.c_str());
    return {};
  });
}

base::Result<std::string> GtkWindowImpl::current_url() {
  return rt::call_on_main([self = shared_from_this()]() -> base::Result<std::string> {
    if (!self->view_) return base::failf("window `{}` is gone", self->label_);
    const char* uri = webkit_web_view_get_uri(self->view_);
    // WebKit gives null before anything was loaded, and the caller then gets an empty string.
    return std::string(uri ? uri : "");
  });
}

base::Result<void> GtkWindowImpl::evaluate_script(std::string_view script) {
  return rt::call_on_main([self = shared_from_this(), script = std::string(script)]() -> base::Result<void> {
    if (!self->view_) return base::failf("window `{}` is gone", self->label_);
    // The length is passed explicitly, and with no callback the script's result and any exception
    // it throws are dropped.
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

base::Result<void> GtkWindowImpl::on_destroyed(std::function<void()> listener) {
  // The listener is captured by reference and moved out inside the call, which relies on
  // `call_on_main` returning only after the lambda has run, as its returned result implies.
  return rt::call_on_main([self = shared_from_this(), &listener]() -> base::Result<void> {
    if (!self->window_) return base::failf("window `{}` is gone", self->label_);
    self->destroyed_.push_back(std::move(listener));
    return {};
  });
}

// Docks show one count per application, so every window's badge is the launcher entry's.
bool GtkWindowImpl::set_badge_count(std::optional<std::uint32_t> count) {
  auto core = core_.lock();
  // False when the core is gone or there is no launcher badge; otherwise the result of publishing
  // the count.
  return core && core->launcher_badge && core->launcher_badge->publish(count);
}

// Colours both the webview and the window behind it, so neither shows another colour while the
// page has not painted.
void GtkWindowImpl::set_background(const GdkRGBA& color) {
  if (!window_ || !view_) return;
  webkit_web_view_set_background_color(view_, &color);
  // The provider is attached once and kept; later calls only reload its style sheet, so providers
  // do not pile up on the window.
  if (!background_) {
    background_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gchar* text = gdk_rgba_to_string(&color);
  // Doubled braces are literal ones in fmt. Opaque red becomes "window { background-color:
  // rgb(255,0,0); }".
  std::string css = fmt::format("window {{ background-color: {}; }}", text);
  g_free(text);
  gtk_css_provider_load_from_data(background_, css.c_str(), -1, nullptr);
}

void GtkWindowImpl::on_theme_color(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  GdkRGBA color;
  // Only an opaque colour can stand for the page before it paints.
  if (!webkit_web_view_get_theme_color(view, &color) || color.alpha < 1.0) return;
  w->set_background(color);
  // The core keeps the colour so that the next window built for one of our pages can start with
  // it.
  if (auto core = w->core_.lock()) core->remember_page_background(color);
}

base::Result<void> GtkWindowImpl::show() {
  auto core = core_.lock();
  // Compares the object and not just the label: if a newer window has taken the label, this old
  // one still counts as gone.
  if (!core || core->find(label_).get() != this) return base::failf("window `{}` is gone", label_);
  rt::run_on_main([self = shared_from_this()] {
    // What was sent to the page before goes to it before the window maps.
    if (auto core = self->core_.lock()) core->flush(false);
    // The window may be destroyed between the check above and this step, so the pointer is tested
    // again on the main thread.
    if (self->window_) gtk_widget_show(self->window_);
  });
  return {};
}

void GtkWindowImpl::hide() {
  rt::run_on_main([self = shared_from_this()] {
    // Pending messages are flushed first, so what was sent before the call to hide is handed over
    // before the window disappears.
    if (auto core = self->core_.lock()) core->flush(false);
    if (self->window_) gtk_widget_hide(self->window_);
  });
}

void GtkWindowImpl::focus() {
  rt::run_on_main([self = shared_from_this()] {
    if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
  });
}

// Goes through `request_close`, so the event handler can still keep the window.
void GtkWindowImpl::close() {
  rt::run_on_main([self = shared_from_this()] { self->request_close(); });
}

// Runs once per window on the main thread. The order matters: scripts and the message handler are
// set on the content manager before the view exists, signals are connected before the first load,
// and showing the window comes last.
void GtkWindowImpl::build(const WindowOptions& o, const std::string& url, GtkWindow* parent) {
  auto core = core_.lock();
  // Decided by the first URL alone and not recomputed here later. A foreign start page gets
  // neither the bridge nor the lock.
  bridge_ = is_own_uri(url);
  locked_ = bridge_;
  navigation_filter_ = o.navigation_filter;
  new_window_filter_ = o.new_window_filter;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  // The window owns this copy of the label and frees it with itself, so the key stays readable
  // without our object.
  g_object_set_data_full(G_OBJECT(window_), WINDOW_LABEL_KEY, g_strdup(label_.c_str()), g_free);
  gtk_window_set_title(win, o.title.c_str());
  // GTK takes -1 as "no default size", so anything below 1 is raised: a width of 0 or -1 becomes
  // 1.
  gtk_window_set_default_size(win, std::max(1, o.width), std::max(1, o.height));
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
    // Giving one minimum is enough; the other falls back to 1. A min_width of 400 alone yields a
    // minimum of 400 by 1.
    geometry.min_width = o.min_width.value_or(1);
    geometry.min_height = o.min_height.value_or(1);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_focus_on_map(win, o.focus);
  apply_desktop_options(o);
  if (parent) {
    gtk_window_set_transient_for(win, parent);
    // A window destroyed along with its parent goes straight to `on_destroy`; no close_requested
    // is raised for it.
    gtk_window_set_destroy_with_parent(win, o.destroy_with_parent);
  }
  // A position needs both coordinates. With only x set, the window is centred if `center` is on,
  // and otherwise placed by the window manager.
  if (o.x && o.y) {
    gtk_window_move(win, *o.x, *o.y);
  } else if (o.center) {
    gtk_window_set_position(win, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  }
  if (o.transparent) {
    // The visual must be chosen before the window is realised. Without an RGBA visual on the
    // screen the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  ucm_ = webkit_user_content_manager_new();
  if (bridge_) {
    std::string own_pages = fmt::format("{}/*", OWN_ORIGIN);
    // The allow list limits the scripts to our origin, so they are not injected should this view
    // ever show another page.
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    // The script carries the invoke key, the same key that `on_message` hands to the parser for
    // each incoming call.
    std::string source = bridge_script(core->invoke_key, label_);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    // Scripts run in the order they are added, which puts these after the bridge they may depend
    // on.
    for (const auto& page_script : core->options.page_scripts) {
      WebKitUserScript* extra =
          webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm_, extra);
      webkit_user_script_unref(extra);
    }
    std::string signal = fmt::format("script-message-with-reply-received::{}", BRIDGE_HANDLER);
    // Connected before the handler is registered, so no message can arrive while nobody listens.
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm_, std::string(BRIDGE_HANDLER).c_str(), nullptr);
  }
  WebKitWebContext* context = core->context;
  // This object keeps the reference to the ephemeral context and releases it in the destructor;
  // the shared context belongs to the core.
  if (o.private_storage) context = private_context_ = webkit_web_context_new_ephemeral();
  // Automation drives only the shared context.
  bool automated = core->automation && !private_context_;
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm_,
                                   "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, core->options.console_log);
  // With a filter of its own every window.open reaches it (and is refused there), not only
  // those a click started.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, new_window_filter_ ? TRUE : FALSE);
  enable_media(view_, bridge_, core->automation);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (bridge_) {
    // Our page paints its theme a moment after the window maps; until then the window shows the
    // background the pages last had, not GTK's light default.
    if (core->page_background) set_background(*core->page_background);
    g_signal_connect(view_, "notify::theme-color", G_CALLBACK(on_theme_color), this);
  }

  // The handlers get a raw `this`, so `on_destroy` must disconnect them before the object can go
  // away.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_visibility), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_visibility), this);
  // Must be connected before the first load, since the commit sets the page number and the address
  // that `on_message` checks.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (o.file_drops) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (locked_) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    // Our page loads only once the lock is on, so it never navigates without it.
    core->navigation_lock->when_ready([weak = weak_from_this(), url](WebKitUserContentFilter* filter) {
      auto self = weak.lock();
      if (!self || !self->view_) return;
      if (filter) webkit_user_content_manager_add_filter(self->ucm_, filter);
      webkit_web_view_load_uri(self->view_, url.c_str());
    });
  } else {
    webkit_web_view_load_uri(view_, url.c_str());
  }
  // Comes after the "show" handler is connected, so `visible_` follows this first showing too.
  if (o.visible) gtk_widget_show(window_);
}

// `gtk_widget_destroy` raises no delete-event, so the event is raised here by hand; `on_delete`
// does the same for the window manager's close button.
void GtkWindowImpl::request_close() {
  if (!window_) return;
  WindowEvent event{WindowEvent::Kind::close_requested, {}, false};
  raise_event(event);
  // The handler may itself have destroyed the window; `destroy` then finds a null pointer and does
  // nothing.
  if (!event.prevent_close) destroy();
}

void GtkWindowImpl::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

bool GtkWindowImpl::listens(const std::string& event) const {
  return std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.second == event; });
}

void GtkWindowImpl::deliver(const std::string& batch) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The batch travels as the argument `m` and is not spliced into the script, so quotes or line
  // breaks in it need no escaping. The text must be valid UTF-8.
  g_variant_dict_insert_value(&args, "m", g_variant_new_string(batch.c_str()));
  // The call takes over the floating variant, so nothing is freed here. No world is named, so it
  // runs in the page's own, where the deliver function is looked up.
  webkit_web_view_call_async_javascript_function(view_, DELIVER_BODY, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Exceptions end here because the callers are GTK callbacks, and unwinding through C frames is not
// allowed. Without a core or a handler the event stays unchanged, so a close goes ahead.
void GtkWindowImpl::raise_event(WindowEvent& event) {
  auto core = core_.lock();
  if (!core || !core->options.on_window_event) return;
  try {
    core->options.on_window_event(*this, event);
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("window event handler: {}", e.what()), {}, {}});
  } catch (...) {
    rt::report_panic({"window event handler: unknown exception", {}, {}});
  }
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  auto self = w->shared_from_this();  // the window list may hold the last reference
  // Later signals of the teardown no longer reach this object, which is why `visible_` is reset by
  // hand below.
  g_signal_handlers_disconnect_by_data(w->window_, w);
  if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
  if (w->ucm_) g_signal_handlers_disconnect_by_data(w->ucm_, w);
  // Nulled before the event and the listeners run, so a call they make on this window sees it as
  // gone and does not touch dying widgets.
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->visible_ = false;
  w->listeners.clear();
  w->drop_replies();
  if (auto core = w->core_.lock()) core->forget_menus_of(w->page_);
  if (w->ucm_) {
    g_object_unref(w->ucm_);
    w->ucm_ = nullptr;
  }
  WindowEvent event{WindowEvent::Kind::destroyed, {}, false};
  w->raise_event(event);
  // The list is swapped out first, so each listener runs at most once and the loop does not walk a
  // list that could change.
  for (auto& listener : std::exchange(w->destroyed_, {})) {
    try {
      listener();
    } catch (const std::exception& e) {
      rt::report_panic({fmt::format("window destroyed listener: {}", e.what()), {}, {}});
    }
  }
  // Last on purpose: the core lets go of the window only after the event and the listeners; `self`
  // keeps the object alive until this returns.
  if (auto core = w->core_.lock()) core->forget(w);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  auto self = w->shared_from_this();
  WindowEvent event{WindowEvent::Kind::close_requested, {}, false};
  w->raise_event(event);
  // TRUE stops GTK and keeps the window; FALSE lets GTK destroy it, which leads to `on_destroy`.
  return event.prevent_close ? TRUE : FALSE;
}

void GtkWindowImpl::on_visibility(GtkWidget* widget, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->visible_ = gtk_widget_get_visible(widget);
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  // Until the commit the old document is still the live one, so its replies and listeners must
  // stay.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: answers, channels and subscriptions of the old one are void.
  static std::atomic<std::uint64_t> pages{0};
  // Must come before `page_` changes, as the menus are filed under the old number.
  if (auto core = w->core_.lock()) core->forget_menus_of(w->page_);
  // The counter is shared by all windows, so two documents do not share a number: if one window
  // commits page 4, the next commit anywhere is page 5.
  w->page_ = ++pages;
  const char* uri = webkit_web_view_get_uri(view);
  // Kept separately because the view's own URI already changes when a load starts, before the new
  // document has replaced the old one.
  w->committed_uri_ = uri ? uri : "";
  w->listeners.clear();
  w->drop_replies();
}

// TRUE means the decision was made here; FALSE leaves it to WebKit, which by default goes ahead.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  std::string uri;
  NavigationVerdict verdict = NavigationVerdict::allow;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      uri = target ? target : "";
      const auto& filter = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? w->new_window_filter_
                                                                                 : w->navigation_filter_;
      // A filter of the window's own has the final say on this action: the built-in verdicts below
      // are not consulted, whichever way it answers.
      if (filter) {
        if (filter(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        verdict = new_window_verdict(uri);
      } else if (w->locked_) {
        verdict = navigation_action_verdict(uri);
      }
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Only the main document of a locked window is judged at this stage; subframes and other
      // resources pass. This also sees addresses reached by a redirect.
      if (!w->locked_ || !webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      uri = target ? target : "";
      verdict = main_frame_response_verdict(uri);
      break;
    }
    default:
      return FALSE;
  }
  if (verdict == NavigationVerdict::allow) return FALSE;
  webkit_policy_decision_ignore(decision);
  w->turn_away(verdict, uri);
  return TRUE;
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  // Only a load stopped by the lock is handled; for other failures FALSE leaves WebKit to show its
  // error page.
  if (!uri || !stopped_by_navigation_lock(error)) return FALSE;
  w->turn_away(main_frame_response_verdict(uri), uri);
  return TRUE;  // our page stays, with no error page over it
}

void GtkWindowImpl::turn_away(NavigationVerdict verdict, const std::string& uri) {
  if (verdict == NavigationVerdict::open_external) {
    if (auto core = core_.lock()) core->open_external(uri);
  } else {
    base::log_line("window {}: a navigation away from its page was refused", label_);
  }
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // Pages never open webviews of their own; windows come from the shell. A script's window.open
  // arrives here without a policy decision first, so the window's filter hears of it here.
  auto* w = static_cast<GtkWindowImpl*>(data);
  // The filter's answer is ignored because no webview is created either way; returning null is
  // what refuses the window.
  if (w->new_window_filter_ && action) {
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    (void)w->new_window_filter_(target ? target : "");
  }
  return nullptr;
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  // Only logged: the window stays open and nothing is reloaded here.
  base::log_line("window {}: its web process ended ({})", w->label_,
                 reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                      : "terminated");
}

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  auto self = w->shared_from_this();  // a command may close this window
  std::string refusal = "not a call message";
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    refusal = w->on_message(message, reply, jsc_value_get_context(value));
    // An empty refusal means the reply has been kept or queued and will be answered later; TRUE
    // tells WebKit it was handled.
    if (refusal.empty()) return TRUE;
  }
  base::log_line("ipc: refused a call from window {}: {}", w->label_, refusal);
  std::string text = fmt::format("IPC call refused: {}", refusal);
  // Rejects the page's promise at once. Nothing was stored for this call, so there is no token to
  // clean up.
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  return TRUE;
}

// Returns the reason for a refusal, or an empty string once the call has been taken on.
std::string GtkWindowImpl::on_message(const std::string& text, WebKitScriptMessageReply* reply,
                                      JSCContext* context) {
  auto core = core_.lock();
  if (!core || !window_) return "the window is closing";
  // The caller is this webview; its committed document must be one of ours.
  if (!bridge_ || !is_own_uri(committed_uri_)) return "page of another origin";
  auto parsed = parse_bridge_message(text, core->invoke_key);
  if (!parsed) {
    // Without an id the error cannot be matched to a call, so the whole message is refused. With
    // one, the error is posted as an ordinary answer to that call.
    if (!parsed.error().id) return parsed.error().reason;
    core->post(Outgoing{.kind = Outgoing::Kind::answer,
                        .window = weak_from_this(),
                        .page = page_,
                        .reply = keep_reply(reply, context),
                        .text = answer_message(*parsed.error().id, error_answer(parsed.error().reason))});
    return {};
  }
  IpcCall call;
  call.command = std::move(parsed->command);
  call.window_label = label_;
  call.payload = std::move(parsed->payload);
  call.headers = std::move(parsed->headers);
  call.repeated_keys = std::move(parsed->repeated_keys);
  // The page number ties the call to this document, so work finishing after a navigation can be
  // told apart from the new page's.
  call.page = page_;
  // The reply is stored before dispatch, so a command that answers immediately already finds its
  // token.
  call.respond = core->responder(shared_from_this(), parsed->id, keep_reply(reply, context));
  core->dispatch(std::move(call), *this);
  return {};
}

// WebKit's reply and context are only borrowed during the callback, so both are referenced here.
// `reply_with` or `drop_replies` gives the references back.
std::uint64_t GtkWindowImpl::keep_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::uint64_t token = next_reply_++;
  replies_[token] = PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return token;
}

void GtkWindowImpl::reply_with(std::uint64_t token, const std::string& batch) {
  auto it = replies_.find(token);
  // An answer for a page that has gone, or a second answer to the same token, finds no entry and
  // is dropped.
  if (it == replies_.end()) return;
  PendingReply pending = it->second;
  // The entry goes first and its two references pass to `pending`, so `drop_replies` cannot
  // release them again.
  replies_.erase(it);
  JSCValue* value = jsc_value_new_string(pending.context, batch.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void GtkWindowImpl::keep_raw_answer(std::string name, std::string body) {
  // A second answer under the same name replaces the first.
  raw_answers_.insert_or_assign(std::move(name), std::move(body));
}

// Each body can be fetched once: it is moved out and its entry erased, so a repeated request gets
// nullopt.
std::optional<std::string> GtkWindowImpl::take_raw_answer(std::string_view name) {
  auto it = raw_answers_.find(name);
  if (it == raw_answers_.end()) return std::nullopt;
  std::string body = std::move(it->second);
  raw_answers_.erase(it);
  return body;
}

void GtkWindowImpl::drop_replies() {
  // Unanswered replies reject their promises; their page is gone, and with it whoever would fetch
  // a raw answer.
  for (auto& [token, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  // Clearing matters as much as the releases above: this runs at each commit, at destruction and
  // in the destructor, and must find nothing left to release twice.
  replies_.clear();
  raw_answers_.clear();
}

}  // namespace shell::gtk
