#include "shell/gtk/gtk_app.h"

#include <algorithm>
#include <exception>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "rt/rt.h"
#include "shell/gtk/acl.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/media.h"

namespace shell::gtk {

namespace {

constexpr const char* DELIVER_BODY = "window.__VANTOR_DELIVER__(m);";

gboolean run_posted(gpointer fn) {
  try {
    (*static_cast<std::function<void()>*>(fn))();
  } catch (const std::exception& e) {  // never through GLib's frames
    rt::report_panic({e.what(), {}, {}});
  } catch (...) {
    rt::report_panic({"unknown exception", {}, {}});
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer fn) { delete static_cast<std::function<void()>*>(fn); }

// The asset scheme's answers. WebKit calls this on the main thread.
void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<GtkApp::Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!uri || !is_own_uri(uri) || !path) return finish_status(request, 404, "Not Found");
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    return finish_status(request, 405, "Method Not Allowed");
  }
  std::optional<Asset> asset;
  try {
    if (core->options.assets) asset = core->options.assets(path);
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("asset lookup: {}", e.what()), {}, {}});
    return finish_status(request, 500, "Internal Server Error");
  }
  if (!asset) return finish_status(request, 404, "Not Found");

  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type also as a header, so the page's fetch sees what the loader used.
  soup_message_headers_set_content_type(headers, asset->content_type.c_str(), nullptr);
  for (const auto& [name, value] : asset->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef VANTOR_SHELL_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* core = static_cast<GtkApp::Core*>(data);
  std::lock_guard lock(core->windows_mu);
  for (auto& w : core->windows) {
    if (w->alive() && !w->handed_to_automation) {
      w->handed_to_automation = true;
      return w->view();
    }
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname() ? g_get_prgname() : "vantor");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

}  // namespace

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

IpcAnswer error_answer(std::string_view text) {
  return IpcAnswer{IpcAnswer::Kind::error, json_text(std::string(text))};
}

IpcAnswer json_answer(const nlohmann::json& value) {
  return IpcAnswer{IpcAnswer::Kind::json, json_text(value)};
}

// ---------------------------------------------------------------- windows

GtkWindowImpl::~GtkWindowImpl() {
  // A built window is destroyed on the main thread before this runs; GTK objects die there.
  drop_replies();
  if (ucm_) g_object_unref(ucm_);
  if (background_) g_object_unref(background_);
}

void GtkWindowImpl::set_background(const GdkRGBA& color) {
  if (!window_ || !view_) return;
  webkit_web_view_set_background_color(view_, &color);
  if (!background_) {
    background_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gchar* text = gdk_rgba_to_string(&color);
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
  if (auto core = w->core_.lock()) core->remember_page_background(color);
}

void GtkWindowImpl::show() {
  rt::run_on_main([self = shared_from_this()] {
    // What was sent to the page before goes to it before the window maps.
    if (auto core = self->core_.lock()) core->flush(false);
    if (self->window_) gtk_widget_show(self->window_);
  });
}

void GtkWindowImpl::hide() {
  rt::run_on_main([self = shared_from_this()] {
    if (auto core = self->core_.lock()) core->flush(false);
    if (self->window_) gtk_widget_hide(self->window_);
  });
}

void GtkWindowImpl::focus() {
  rt::run_on_main([self = shared_from_this()] {
    if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
  });
}

void GtkWindowImpl::close() {
  rt::run_on_main([self = shared_from_this()] { self->request_close(); });
}

void GtkWindowImpl::build(const WindowOptions& o, const std::string& url, GtkWindow* parent) {
  auto core = core_.lock();
  bridge_ = is_own_uri(url);
  locked_ = bridge_;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  g_object_set_data_full(G_OBJECT(window_), WINDOW_LABEL_KEY, g_strdup(label_.c_str()), g_free);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, std::max(1, o.width), std::max(1, o.height));
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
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
    gtk_window_set_destroy_with_parent(win, o.destroy_with_parent);
  }
  if (o.x && o.y) {
    gtk_window_move(win, *o.x, *o.y);
  } else if (o.center) {
    gtk_window_set_position(win, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  }
  if (o.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  ucm_ = webkit_user_content_manager_new();
  if (bridge_) {
    std::string own_pages = fmt::format("{}/*", OWN_ORIGIN);
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    std::string source = bridge_script(core->invoke_key, label_);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    for (const auto& page_script : core->options.page_scripts) {
      WebKitUserScript* extra =
          webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm_, extra);
      webkit_user_script_unref(extra);
    }
    std::string signal = fmt::format("script-message-with-reply-received::{}", BRIDGE_HANDLER);
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm_, std::string(BRIDGE_HANDLER).c_str(), nullptr);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context,
                                       "user-content-manager", ucm_, "is-controlled-by-automation",
                                       core->automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, core->options.console_log);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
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

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_visibility), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_visibility), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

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
  if (o.visible) gtk_widget_show(window_);
}

void GtkWindowImpl::request_close() {
  if (!window_) return;
  WindowEvent event{WindowEvent::Kind::close_requested, {}, false};
  raise_event(event);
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
  g_variant_dict_insert_value(&args, "m", g_variant_new_string(batch.c_str()));
  webkit_web_view_call_async_javascript_function(view_, DELIVER_BODY, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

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
  g_signal_handlers_disconnect_by_data(w->window_, w);
  if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
  if (w->ucm_) g_signal_handlers_disconnect_by_data(w->ucm_, w);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->visible_ = false;
  w->listeners.clear();
  w->drop_replies();
  if (w->ucm_) {
    g_object_unref(w->ucm_);
    w->ucm_ = nullptr;
  }
  WindowEvent event{WindowEvent::Kind::destroyed, {}, false};
  w->raise_event(event);
  if (auto core = w->core_.lock()) core->forget(w);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  auto self = w->shared_from_this();
  WindowEvent event{WindowEvent::Kind::close_requested, {}, false};
  w->raise_event(event);
  return event.prevent_close ? TRUE : FALSE;
}

void GtkWindowImpl::on_visibility(GtkWidget* widget, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->visible_ = gtk_widget_get_visible(widget);
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: answers, channels and subscriptions of the old one are void.
  static std::atomic<std::uint64_t> pages{0};
  w->page_ = ++pages;
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_uri_ = uri ? uri : "";
  w->listeners.clear();
  w->drop_replies();
}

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
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        verdict = new_window_verdict(uri);
      } else if (w->locked_) {
        verdict = navigation_action_verdict(uri);
      }
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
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

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open webviews of their own; windows come from the shell
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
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
    if (refusal.empty()) return TRUE;
  }
  base::log_line("ipc: refused a call from window {}: {}", w->label_, refusal);
  std::string text = fmt::format("IPC call refused: {}", refusal);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  return TRUE;
}

std::string GtkWindowImpl::on_message(const std::string& text, WebKitScriptMessageReply* reply,
                                      JSCContext* context) {
  auto core = core_.lock();
  if (!core || !window_) return "the window is closing";
  // The caller is this webview; its committed document must be one of ours.
  if (!bridge_ || !is_own_uri(committed_uri_)) return "page of another origin";
  auto parsed = parse_bridge_message(text, core->invoke_key);
  if (!parsed) {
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
  call.page = page_;
  call.respond = core->responder(shared_from_this(), parsed->id, keep_reply(reply, context));
  core->dispatch(std::move(call), *this);
  return {};
}

std::uint64_t GtkWindowImpl::keep_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::uint64_t token = next_reply_++;
  replies_[token] = PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return token;
}

void GtkWindowImpl::reply_with(std::uint64_t token, const std::string& batch) {
  auto it = replies_.find(token);
  if (it == replies_.end()) return;
  PendingReply pending = it->second;
  replies_.erase(it);
  JSCValue* value = jsc_value_new_string(pending.context, batch.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void GtkWindowImpl::drop_replies() {
  // Unanswered replies reject their promises; their page is gone.
  for (auto& [token, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies_.clear();
}

// ---------------------------------------------------------------- the core

std::shared_ptr<GtkWindowImpl> GtkApp::Core::find(std::string_view label) const {
  std::lock_guard lock(windows_mu);
  for (const auto& w : windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

base::Result<std::shared_ptr<GtkWindowImpl>> GtkApp::Core::create(const WindowOptions& options) {
  if (!rt::on_main_thread()) return base::fail("windows are created on the main thread");
  if (!valid_label(options.label)) {
    return base::failf("invalid window label `{}`: use 1 to 128 letters, digits, '-', '/', ':' or '_'",
                       options.label);
  }
  if (find(options.label)) return base::failf("a window with the label `{}` already exists", options.label);
  auto url = TRY(resolve_window_url(options.url));
  GtkWindow* parent = nullptr;
  if (options.parent) {
    auto p = find(*options.parent);
    if (!p || !p->alive()) return base::failf("parent window `{}` not found", *options.parent);
    parent = p->gtk_window();
  }
  auto window = std::make_shared<GtkWindowImpl>(weak_from_this(), options.label);
  {
    std::lock_guard lock(windows_mu);
    windows.push_back(window);
  }
  window->build(options, url, parent);
  return window;
}

void GtkApp::Core::forget(const GtkWindowImpl* window) {
  bool none_left;
  {
    std::lock_guard lock(windows_mu);
    std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
    none_left = windows.empty();
  }
  if (none_left) {
    ended = true;
    if (loop) g_main_loop_quit(loop);
  }
}

void GtkApp::Core::quit(int code) {
  exit_code = code;
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard lock(windows_mu);
    all = windows;
  }
  for (auto& w : all) w->destroy();
  ended = true;
  if (loop) g_main_loop_quit(loop);
}

namespace {

std::string page_background_file(const GtkAppOptions& options) {
  if (options.data_dir.empty()) return {};
  return options.data_dir + "/page-background";
}

}  // namespace

void GtkApp::Core::load_page_background() {
  std::string file = page_background_file(options);
  gchar* text = nullptr;
  if (file.empty() || !g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return;
  GdkRGBA color;
  if (gdk_rgba_parse(&color, g_strstrip(text)) && color.alpha >= 1.0) page_background = color;
  g_free(text);
}

void GtkApp::Core::remember_page_background(const GdkRGBA& color) {
  if (page_background && gdk_rgba_equal(&*page_background, &color)) return;
  page_background = color;
  std::string file = page_background_file(options);
  if (file.empty()) return;
  gchar* text = gdk_rgba_to_string(&color);
  GError* error = nullptr;
  if (g_mkdir_with_parents(options.data_dir.c_str(), 0700) != 0 ||
      !g_file_set_contents(file.c_str(), text, -1, &error)) {
    base::log_line("keep the page background: {}", error ? error->message : "cannot make the folder");
  }
  if (error) g_error_free(error);
  g_free(text);
}

void GtkApp::Core::open_external(const std::string& uri) {
  if (options.open_external) {
    options.open_external(uri);
    return;
  }
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          base::log_line("open a link in its default application: {}", error ? error->message : "failed");
          if (error) g_error_free(error);
        }
      },
      nullptr);
}

std::function<void(IpcAnswer)> GtkApp::Core::responder(const std::shared_ptr<GtkWindowImpl>& window,
                                                       std::uint64_t id, std::uint64_t reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [core = weak_from_this(), target = std::weak_ptr<GtkWindowImpl>(window), page = window->page(), id,
          reply, answered](IpcAnswer answer) {
    if (answered->exchange(true)) return;  // one answer per call
    auto c = core.lock();
    if (!c) return;
    c->post(Outgoing{.kind = Outgoing::Kind::answer,
                     .window = target,
                     .page = page,
                     .reply = reply,
                     .text = answer_message(id, answer)});
  };
}

void GtkApp::Core::dispatch(IpcCall call, GtkWindowImpl& caller) {
  std::string command = call.command;
  auto respond = call.respond;
  try {
    if (command.starts_with("plugin:")) {
      // Extension commands never reach the application's handler.
      if (!acl_allows(command, caller.label())) return respond(error_answer(acl_refusal(command)));
      if (builtin_plugin(call, caller)) return;
      if (options.plugins && options.plugins(std::move(call))) return;
    } else if (options.handler && options.handler(std::move(call))) {
      return;
    }
    respond(error_answer(fmt::format("Command {} not found", command)));
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("command {}: {}", command, e.what()), {}, {}});
    respond(error_answer(fmt::format("internal error in {}: {}", command, e.what())));
  } catch (...) {
    rt::report_panic({fmt::format("command {}: unknown exception", command), {}, {}});
    respond(error_answer(fmt::format("internal error in {}: unknown exception", command)));
  }
}

void GtkApp::Core::post(Outgoing message) {
  // An answer made on the main thread goes out at once, with whatever was queued before it;
  // everything else is batched until the loop comes round.
  bool now = message.kind == Outgoing::Kind::answer && rt::on_main_thread();
  bool schedule = false;
  {
    std::lock_guard lock(out_mu_);
    outbox_.push_back(std::move(message));
    if (!now) {
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
  }
  if (now) {
    flush(false);
  } else if (schedule) {
    post_to_main([core = shared_from_this()] { core->flush(true); });
  }
}

void GtkApp::Core::flush(bool scheduled) {
  std::vector<Outgoing> items;
  {
    std::lock_guard lock(out_mu_);
    items.swap(outbox_);
    if (scheduled) flush_scheduled_ = false;
  }
  if (items.empty()) return;
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard lock(windows_mu);
    all = windows;
  }
  // Per window, in posting order: the message texts, and the reply token of each answer.
  struct Pending {
    std::shared_ptr<GtkWindowImpl> window;
    std::vector<std::pair<std::string, std::uint64_t>> messages;
  };
  std::vector<Pending> pending;
  auto queue_for = [&](const std::shared_ptr<GtkWindowImpl>& w) -> auto& {
    for (auto& p : pending) {
      if (p.window == w) return p.messages;
    }
    return pending.emplace_back(Pending{w, {}}).messages;
  };
  for (auto& item : items) {
    switch (item.kind) {
      case Outgoing::Kind::answer:
        if (auto w = item.window.lock(); w && w->alive() && w->page() == item.page) {
          queue_for(w).emplace_back(std::move(item.text), item.reply);
        }
        break;
      case Outgoing::Kind::channel:
        if (auto w = item.window.lock(); w && w->alive() && w->bridge() && w->page() == item.page) {
          queue_for(w).emplace_back(std::move(item.text), 0);
        }
        break;
      case Outgoing::Kind::event: {
        std::string text;
        for (auto& w : all) {
          if (!w->alive() || !w->bridge() || !w->listens(item.event)) continue;
          if (item.label && w->label() != *item.label) continue;
          if (text.empty()) text = event_message(item.event, item.text, item.source, item.label);
          queue_for(w).emplace_back(text, 0);
        }
        break;
      }
    }
  }
  // What precedes an answer rides in its reply, so the page sees everything in order; the rest
  // goes as one delivery.
  for (auto& [w, messages] : pending) {
    std::vector<std::string> batch;
    for (auto& [text, reply] : messages) {
      batch.push_back(std::move(text));
      if (reply && w->has_reply(reply)) {
        w->reply_with(reply, batch_text(batch));
        batch.clear();
      }
    }
    if (!batch.empty()) w->deliver(batch_text(batch));
  }
}

// ---------------------------------------------------------------- the app

GtkApp::GtkApp(std::shared_ptr<Core> core) : core_(std::move(core)) {}

GtkApp::~GtkApp() {
  core_->quit(core_->exit_code);
  // Let the windows finish their destruction before the context goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  rt::install_main_loop({});
  if (core_->context) g_object_unref(core_->context);
  core_->context = nullptr;
}

base::Result<std::unique_ptr<GtkApp>> GtkApp::create(GtkAppOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
  auto core = std::make_shared<Core>();
  auto key = TRY_CTX("invoke key", base::random_bytes(32));
  core->invoke_key = base::hex_encode(key);
  core->options = std::move(options);
#ifdef VANTOR_SHELL_AUTOMATION
  core->automation = core->options.automation;
#else
  if (core->options.automation) base::log_line("automation is not available in this build");
#endif

  if (!core->options.data_dir.empty() || !core->options.cache_dir.empty()) {
    const char* data = core->options.data_dir.empty() ? nullptr : core->options.data_dir.c_str();
    const char* cache = core->options.cache_dir.empty() ? nullptr : core->options.cache_dir.c_str();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    core->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    core->context = webkit_web_context_new();
  }
  std::string scheme(OWN_SCHEME);
  webkit_web_context_register_uri_scheme(core->context, scheme.c_str(), on_scheme_request, core.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef VANTOR_SHELL_AUTOMATION
  if (core->automation) {
    webkit_web_context_set_automation_allowed(core->context, TRUE);
    g_signal_connect(core->context, "automation-started", G_CALLBACK(on_automation_started), core.get());
  }
#endif

  core->load_page_background();
  core->navigation_lock = std::make_unique<NavigationLock>(
      core->options.cache_dir.empty() ? std::string() : core->options.cache_dir + "/navigation-lock");

  rt::mark_main_thread();
  rt::install_main_loop(post_to_main);
  return std::unique_ptr<GtkApp>(new GtkApp(std::move(core)));
}

base::Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowOptions& options) {
  auto window = TRY(core_->create(options));
  return std::static_pointer_cast<Window>(window);
}

int GtkApp::run() {
  if (!core_->ended) {
    // A loop of our own: quitting it never ends a nested loop someone else runs.
    core_->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(core_->loop);
    g_main_loop_unref(core_->loop);
    core_->loop = nullptr;
  }
  // On X11 copied text lives only as long as its owner: hand it to the clipboard manager, where
  // one runs, before the process goes (GTK's own main does this; our loop is not GTK's).
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  return core_->exit_code;
}

bool GtkApp::automation() const { return core_->automation; }

std::optional<WindowRect> GtkApp::window_rect(std::string_view label, bool outer) const {
  auto w = core_->find(label);
  if (!w || !w->alive() || !rt::on_main_thread()) return std::nullopt;
  return gtk::window_rect(w->gtk_window(), outer);
}

void GtkApp::move_window(std::string_view label, int x, int y) {
  rt::run_on_main([core = core_, label = std::string(label), x, y] {
    if (auto w = core->find(label); w && w->alive()) gtk_window_move(w->gtk_window(), x, y);
  });
}

void GtkApp::resize_window(std::string_view label, int width, int height) {
  rt::run_on_main([core = core_, label = std::string(label), width, height] {
    if (auto w = core->find(label); w && w->alive())
      gtk_window_resize(w->gtk_window(), std::max(1, width), std::max(1, height));
  });
}

void GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  core_->post(
      Outgoing{.kind = Outgoing::Kind::event, .event = std::string(event), .text = json_text(payload)});
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  core_->post(Outgoing{.kind = Outgoing::Kind::event,
                       .label = std::string(label),
                       .event = std::string(event),
                       .text = json_text(payload)});
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) { return core_->find(label); }

std::vector<std::string> GtkApp::window_labels() {
  std::lock_guard lock(core_->windows_mu);
  std::vector<std::string> labels;
  for (const auto& w : core_->windows) labels.push_back(w->label());
  return labels;
}

bool GtkApp::channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                          const nlohmann::json& message) {
  return channel_send_text(label, page, channel_id, json_text(message));
}

bool GtkApp::channel_send_text(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                               std::string message_json) {
  std::shared_ptr<GtkWindowImpl> target;
  {
    std::lock_guard lock(core_->windows_mu);
    for (const auto& w : core_->windows) {
      if (w->label() == label && w->page() == page) target = w;
    }
  }
  if (!target) return false;
  // The page may still go before the flush; the message is then dropped there.
  core_->post(Outgoing{.kind = Outgoing::Kind::channel,
                       .window = target,
                       .page = page,
                       .text = channel_message(channel_id, message_json)});
  return true;
}

void GtkApp::exit(int code) {
  rt::run_on_main([core = core_, code] { core->quit(code); });
}

std::shared_ptr<Dialogs> GtkApp::dialogs() { return core_->options.dialogs; }

}  // namespace shell::gtk
