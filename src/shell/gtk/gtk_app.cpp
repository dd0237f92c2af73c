/*
 * Runs the shell around one GTK main loop: it sets up the web context, serves the pages' own
 * scheme, keeps the windows and moves messages between pages and application. A page's call comes
 * in through Core::dispatch, and its responder posts the answer to an outbox that events and
 * channel messages share; flush() sorts that by window and hands it to the pages. The window list
 * and the outbox have a mutex each. GtkApp::create comes first, on the thread that will run the
 * loop, and run() returns once the last window is forgotten or quit() is called.
 */
#include "shell/gtk/gtk_app.h"

#include <algorithm>
#include <exception>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json_write.h"
#include "base/log.h"
#include "rt/rt.h"
#include "shell/gtk/acl.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/screen_queries.h"

namespace shell::gtk {

namespace {

// Runs a posted function once: G_SOURCE_REMOVE ends the source, and GLib then calls delete_posted.
// An exception ends here as a report, because unwinding through C code is undefined.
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

// Called when the source is destroyed, even if it never ran, so whatever the function captured is
// released in both cases.
void delete_posted(gpointer fn) { delete static_cast<std::function<void()>*>(fn); }

// The asset scheme's answers. WebKit calls this on the main thread.
void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  // An empty body of length 0: the status alone tells the page what happened.
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void finish_asset(WebKitURISchemeRequest* request, Asset asset) {
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes points into the string without copying it, and deletes it when its last
  // reference goes.
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type also as a header, so the page's fetch sees what the loader used.
  soup_message_headers_set_content_type(headers, asset.content_type.c_str(), nullptr);
  for (const auto& [name, value] : asset.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only our own references; the request, the response and the stream hold the ones
  // they still need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A raw answer's body goes only to the webview whose call it answers, and only once.
void finish_raw_answer(GtkApp::Core& core, WebKitURISchemeRequest* request, std::string_view name) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<GtkWindowImpl> caller;
  {
    // The lock covers only the search. The shared pointer keeps the window alive for the rest of
    // the function.
    std::lock_guard lock(core.windows_mu);
    for (const auto& w : core.windows) {
      if (view && w->view() == view) caller = w;
    }
  }
  std::optional<std::string> body;
  if (caller && caller->bridge()) body = caller->take_raw_answer(name);
  // A foreign view, a window without a bridge and an unknown or used name all get the same 404, so
  // the page cannot tell which it was.
  if (!body) return finish_status(request, 404, "Not Found");
  // no-store keeps the body out of WebKit's cache, from which it could otherwise be had a second
  // time.
  finish_asset(request, Asset{"application/octet-stream", std::move(*body), {{"Cache-Control", "no-store"}}});
}

// WebKit passes back the raw Core pointer given at registration. Each path through here finishes
// the request exactly once; a request left unfinished would keep the page waiting.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<GtkApp::Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!uri || !is_own_uri(uri) || !path) return finish_status(request, 404, "Not Found");
  // A missing method passes as a plain read here, but not for raw answers below.
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    return finish_status(request, 405, "Method Not Allowed");
  }
  if (std::string_view(path).starts_with(RAW_ANSWER_PATH)) {
    // Stricter than for assets: a HEAD would use up an answer that can be taken only once.
    if (g_strcmp0(method, "GET") != 0) return finish_status(request, 405, "Method Not Allowed");
    return finish_raw_answer(*core, request, std::string_view(path).substr(RAW_ANSWER_PATH.size()));
  }
  // The origin's root is the one page, so an address without it ("?lang=de") still opens it.
  std::string_view asked = path;
  if (asked.empty() || asked == "/") asked = "/index.html";
  std::optional<Asset> asset;
  // A lookup that throws becomes a 500 here instead of unwinding into WebKit, which called this
  // function.
  try {
    if (core->options.assets) asset = core->options.assets(asked);
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("asset lookup: {}", e.what()), {}, {}});
    return finish_status(request, 500, "Internal Server Error");
  }
  if (!asset) return finish_status(request, 404, "Not Found");
  finish_asset(request, std::move(*asset));
}

#ifdef VANTOR_SHELL_AUTOMATION
// Gives each live window to automation once, in the order of the list, and null when none is left.
// The flag stays set, so a later session does not get the same window again.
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

// May be called from any thread: the source goes to the default main context, which the app's loop
// runs. An idle source would normally wait behind input and redraws; the default priority puts it
// level with events. Functions of equal priority run in the order they were posted.
void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, nullptr);
  // The context holds its own reference once the source is attached.
  g_source_unref(source);
}

IpcAnswer error_answer(std::string_view text) {
  // The text is encoded as a JSON string, quotes and escapes included, so an error parses like any
  // other answer.
  return IpcAnswer{IpcAnswer::Kind::error, base::compact_json(text)};
}

IpcAnswer json_answer(const nlohmann::json& value) {
  return IpcAnswer{IpcAnswer::Kind::json, base::compact_json(value)};
}

// ---------------------------------------------------------------- the core

std::shared_ptr<GtkWindowImpl> GtkApp::Core::find(std::string_view label) const {
  // The result stays valid after the lock is released, but the window may be destroyed by then, so
  // callers check alive() before they use its GTK widget.
  std::lock_guard lock(windows_mu);
  for (const auto& w : windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

base::Result<std::shared_ptr<GtkWindowImpl>> GtkApp::Core::create(const WindowOptions& options) {
  // This rule also protects the label check: find() and the push_back below take the lock
  // separately, and two threads could otherwise both find the same label free.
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
    // Listed before build(), so a lookup by label or view made while the window is being built
    // already finds it.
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
    // Read under the same lock as the erase, so the count belongs to this removal.
    none_left = windows.empty();
  }
  if (none_left) {
    // Set even when no loop runs yet: if the last window goes before run(), run() sees the flag
    // and does not start a loop that nothing would end.
    ended = true;
    if (loop) g_main_loop_quit(loop);
  }
}

void GtkApp::Core::quit(int code) {
  // Stored first, since destroying the windows may already end the loop through forget().
  exit_code = code;
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard lock(windows_mu);
    // Destroyed from a copy and outside the lock, because forget() takes the same lock and erases
    // from the list. The copy also keeps each window alive until the end of this function.
    all = windows;
  }
  for (auto& w : all) w->destroy();
  ended = true;
  if (loop) g_main_loop_quit(loop);
}

namespace {

std::string page_background_file(const GtkAppOptions& options) {
  // An empty name means there is nowhere to keep the colour; loading and saving then do nothing on
  // disk.
  if (options.data_dir.empty()) return {};
  return options.data_dir + "/page-background";
}

}  // namespace

void GtkApp::Core::load_page_background() {
  std::string file = page_background_file(options);
  gchar* text = nullptr;
  if (file.empty() || !g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return;
  GdkRGBA color;
  // Only a colour that parses and is fully opaque is taken: "rgb(20,20,20)" is,
  // "rgba(20,20,20,0.5)" is not. A file with other content leaves page_background unset, as a
  // missing file does.
  if (gdk_rgba_parse(&color, g_strstrip(text)) && color.alpha >= 1.0) page_background = color;
  g_free(text);
}

void GtkApp::Core::remember_page_background(const GdkRGBA& color) {
  // An unchanged colour costs no write.
  if (page_background && gdk_rgba_equal(&*page_background, &color)) return;
  // Set before the file is tried, so this run uses the colour even if it cannot be saved.
  page_background = color;
  std::string file = page_background_file(options);
  if (file.empty()) return;
  gchar* text = gdk_rgba_to_string(&color);
  GError* error = nullptr;
  // A failed folder skips the write and leaves `error` null, which is how the log line tells the
  // two failures apart.
  if (g_mkdir_with_parents(options.data_dir.c_str(), 0700) != 0 ||
      !g_file_set_contents(file.c_str(), text, -1, &error)) {
    base::log_line("keep the page background: {}", error ? error->message : "cannot make the folder");
  }
  if (error) g_error_free(error);
  g_free(text);
}

void GtkApp::Core::open_external(const std::string& uri) {
  // The application's own opener replaces the default completely; nothing falls back to GIO if it
  // fails.
  if (options.open_external) {
    options.open_external(uri);
    return;
  }
  // The asynchronous form keeps a slow application start from holding up the main loop. A failure
  // can only be logged, since the caller has already returned.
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
  // Shared by all copies of the returned function, so the first answer wins whichever copy gives
  // it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Holds the core and the window weakly, so a handler that keeps its responder for long keeps
  // neither alive. The page number is taken now, at the time of the call: if the window has moved
  // to another page when the answer comes, flush() sees the difference and drops it.
  return [core = weak_from_this(), target = std::weak_ptr<GtkWindowImpl>(window), page = window->page(), id,
          reply, answered](IpcAnswer answer) {
    if (answered->exchange(true)) return;  // one answer per call
    auto c = core.lock();
    if (!c) return;
    std::optional<RawBody> raw;
    if (answer.kind == IpcAnswer::Kind::bytes) {
      // Named at random, so nothing but the page that waits for it can ask for it.
      auto random = base::random_bytes(16);
      if (random) {
        // The message carries only this name. The page then fetches the body through the own
        // scheme, where finish_raw_answer looks it up, so the bytes need no JSON encoding.
        raw = RawBody{base::hex_encode(*random), std::move(answer.body)};
      } else {
        // Without random bytes there is no name to give, so the page gets an error and its call
        // still ends.
        answer = error_answer(random.error().message);
      }
    }
    std::string text = answer_message(id, answer, raw ? raw->name : std::string_view());
    c->post(Outgoing{.kind = Outgoing::Kind::answer,
                     .window = target,
                     .page = page,
                     .reply = reply,
                     .text = std::move(text),
                     .raw = std::move(raw)});
  };
}

void GtkApp::Core::dispatch(IpcCall call, GtkWindowImpl& caller) {
  // The command and the responder are copied first because the call is moved into a handler. They
  // are still needed after that handler declines by returning false, or throws.
  std::string command = call.command;
  auto respond = call.respond;
  try {
    if (command.starts_with("plugin:")) {
      // Extension commands never reach the application's handler.
      if (!acl_allows(command, caller.label())) return respond(error_answer(acl_refusal(command)));
      // The built-in commands come before the application's plugins, so a plugin cannot take over
      // one that builtin_plugin answers.
      if (builtin_plugin(call, caller)) return;
      if (options.plugins && options.plugins(std::move(call))) return;
    } else if (options.handler && options.handler(std::move(call))) {
      return;
    }
    // Reached when nobody took the call; without this answer the page would wait for ever.
    respond(error_answer(fmt::format("Command {} not found", command)));
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("command {}: {}", command, e.what()), {}, {}});
    // If the handler had already answered through a responder() function before it threw, this
    // second answer is ignored.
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
      // Only the first message of a batch schedules a flush: three events posted in a row cause
      // one visit to the main loop, not three.
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
  }
  if (now) {
    // A flush already scheduled stays scheduled. It comes later, resets the flag and returns early
    // if it finds nothing new.
    flush(false);
  } else if (schedule) {
    // The shared pointer keeps the core alive until the posted flush has run.
    post_to_main([core = shared_from_this()] { core->flush(true); });
  }
}

void GtkApp::Core::flush(bool scheduled) {
  std::vector<Outgoing> items;
  {
    std::lock_guard lock(out_mu_);
    // The whole outbox is taken in one swap, so the lock is free while pages are served and a
    // post() made meanwhile goes into the next batch.
    items.swap(outbox_);
    // Reset under the same lock as the swap: a message posted after this point schedules its own
    // flush and cannot be left behind. A direct flush must not touch the flag, as the scheduled
    // one is still to come.
    if (scheduled) flush_scheduled_ = false;
  }
  if (items.empty()) return;
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard lock(windows_mu);
    all = windows;
  }
  // Per window, in posting order: the message texts, and the reply token of each answer.
  struct Message {
    std::string text;
    std::uint64_t reply = 0;
    std::optional<RawBody> raw;
  };
  struct Pending {
    std::shared_ptr<GtkWindowImpl> window;
    std::vector<Message> messages;
  };
  std::vector<Pending> pending;
  // Finds or adds the window's queue. The reference is good only until the next call, since
  // emplace_back may move the vector's contents, so use it at once.
  auto queue_for = [&](const std::shared_ptr<GtkWindowImpl>& w) -> auto& {
    for (auto& p : pending) {
      if (p.window == w) return p.messages;
    }
    return pending.emplace_back(Pending{w, {}}).messages;
  };
  for (auto& item : items) {
    switch (item.kind) {
      case Outgoing::Kind::answer:
        // The page number must still match: an answer meant for a page that has since been
        // replaced would otherwise reach its successor, whose call ids may be the same.
        if (auto w = item.window.lock(); w && w->alive() && w->page() == item.page) {
          queue_for(w).push_back({std::move(item.text), item.reply, std::move(item.raw)});
        }
        break;
      case Outgoing::Kind::channel:
        if (auto w = item.window.lock(); w && w->alive() && w->bridge() && w->page() == item.page) {
          queue_for(w).push_back({std::move(item.text)});
        }
        break;
      case Outgoing::Kind::event: {
        std::string text;
        for (auto& w : all) {
          // A window that does not listen for the event gets nothing, even when it is the one
          // named by the label.
          if (!w->alive() || !w->bridge() || !w->listens(item.event)) continue;
          if (item.label && w->label() != *item.label) continue;
          // Built for the first window that wants it and then copied for the others, so an event
          // nobody listens to is never encoded.
          if (text.empty()) text = event_message(item.event, item.text, item.source, item.label);
          queue_for(w).push_back({text});
        }
        break;
      }
    }
  }
  // What precedes an answer rides in its reply, so the page sees everything in order; the rest
  // goes as one delivery. A raw answer whose reply is gone has no caller left, so its body is
  // not kept.
  for (auto& [w, messages] : pending) {
    // Take event A, answer B with a live reply, event C, answer D whose reply is gone, and event
    // E. The reply to B carries A and B; C, D and E stay in the batch and go out together at the
    // end.
    std::vector<std::string> batch;
    for (auto& m : messages) {
      batch.push_back(std::move(m.text));
      if (m.reply && w->has_reply(m.reply)) {
        // The body must be in place before the reply goes out, because the page may ask for it as
        // soon as it reads the name.
        if (m.raw) w->keep_raw_answer(std::move(m.raw->name), std::move(m.raw->body));
        w->reply_with(m.reply, batch_text(batch));
        batch.clear();
      }
    }
    if (!batch.empty()) w->deliver(batch_text(batch));
  }
}

// ---------------------------------------------------------------- the app

GtkApp::GtkApp(std::shared_ptr<Core> core) : core_(std::move(core)) {}

GtkApp::~GtkApp() {
  // Passes the exit code back in, so a code set earlier survives. After a normal end there are no
  // windows left and this changes little.
  core_->quit(core_->exit_code);
  // Let the windows finish their destruction before the context goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Takes post_to_main out of the runtime once the pending events are done, as this app will run
  // no more loops.
  rt::install_main_loop({});
  // Released while core_ is still held: the scheme handler registered on the context has a raw
  // pointer to the core.
  if (core_->context) g_object_unref(core_->context);
  core_->context = nullptr;
}

base::Result<std::unique_ptr<GtkApp>> GtkApp::create(GtkAppOptions options) {
  // The checking form returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
  auto core = std::make_shared<Core>();
  auto key = TRY_CTX("invoke key", base::random_bytes(32));
  core->invoke_key = base::hex_encode(key);
  core->options = std::move(options);
  core->launcher_badge = std::make_unique<LauncherBadge>(core->options.launcher_entry);
  if (!core->options.screen_queries) core->options.screen_queries = make_screen_queries();
#ifdef VANTOR_SHELL_AUTOMATION
  core->automation = core->options.automation;
#else
  if (core->options.automation) base::log_line("automation is not available in this build");
#endif

  if (!core->options.data_dir.empty() || !core->options.cache_dir.empty()) {
    // A directory left empty is passed as null, for which WebKit uses its own default; setting
    // just one of the two is therefore allowed.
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
  // The core goes in as a raw pointer without a destroy function, so it must outlive the context;
  // ~GtkApp sees to that.
  webkit_web_context_register_uri_scheme(core->context, scheme.c_str(), on_scheme_request, core.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->context);
  // Secure, so the scheme's pages are not treated as plain http content; with CORS, so that fetch
  // may reach it across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef VANTOR_SHELL_AUTOMATION
  if (core->automation) {
    webkit_web_context_set_automation_allowed(core->context, TRUE);
    g_signal_connect(core->context, "automation-started", G_CALLBACK(on_automation_started), core.get());
  }
#endif

  // Read before any window exists, so the first one can already start with the colour.
  core->load_page_background();
  core->navigation_lock = std::make_unique<NavigationLock>(
      core->options.cache_dir.empty() ? std::string() : core->options.cache_dir + "/navigation-lock");

  // The calling thread becomes the main thread from here on. Core::create refuses others, so
  // windows cannot be made before this, and run() belongs on the same thread.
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
    // Cleared so that a later quit() or forget(), such as the quit() in the destructor, does not
    // touch the freed loop.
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
  // Off the main thread the answer is nullopt, the same as for an unknown label; the call does not
  // wait for the main thread.
  if (!w || !w->alive() || !rt::on_main_thread()) return std::nullopt;
  return gtk::window_rect(w->gtk_window(), outer);
}

void GtkApp::move_window(std::string_view label, int x, int y) {
  // The label is copied, since the view may be gone when the function runs, and the window is
  // looked up only then. If it has closed in the meantime, the move is dropped without a word.
  rt::run_on_main([core = core_, label = std::string(label), x, y] {
    if (auto w = core->find(label); w && w->alive()) gtk_window_move(w->gtk_window(), x, y);
  });
}

void GtkApp::resize_window(std::string_view label, int width, int height) {
  // Width and height are raised to at least 1, because GTK rejects a size of zero or less: 0 x 300
  // becomes 1 x 300.
  rt::run_on_main([core = core_, label = std::string(label), width, height] {
    if (auto w = core->find(label); w && w->alive())
      gtk_window_resize(w->gtk_window(), std::max(1, width), std::max(1, height));
  });
}

void GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  // Without a label the event goes to every live window with a bridge that listens for it when the
  // flush runs, not when it is emitted.
  core_->post(Outgoing{
      .kind = Outgoing::Kind::event, .event = std::string(event), .text = base::compact_json(payload)});
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  core_->post(Outgoing{.kind = Outgoing::Kind::event,
                       .label = std::string(label),
                       .event = std::string(event),
                       .text = base::compact_json(payload)});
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
  return channel_send_text(label, page, channel_id, base::compact_json(message));
}

bool GtkApp::channel_send_text(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                               std::string message_json) {
  std::shared_ptr<GtkWindowImpl> target;
  {
    std::lock_guard lock(core_->windows_mu);
    for (const auto& w : core_->windows) {
      // Label and page must both match, so a sender that still holds the number of an earlier page
      // gets false and can stop.
      if (w->label() == label && w->page() == page) target = w;
    }
  }
  if (!target) return false;
  // The page may still go before the flush; the message is then dropped there.
  core_->post(Outgoing{.kind = Outgoing::Kind::channel,
                       .window = target,
                       .page = page,
                       .text = channel_message(channel_id, message_json)});
  // True means queued, not received.
  return true;
}

void GtkApp::exit(int code) {
  // Returns the code through run() and does not end the process itself.
  rt::run_on_main([core = core_, code] { core->quit(code); });
}

// Can be null: create() fills in missing screen queries but no missing dialogs.
std::shared_ptr<Dialogs> GtkApp::dialogs() { return core_->options.dialogs; }
std::shared_ptr<ScreenQueries> GtkApp::screen_queries() { return core_->options.screen_queries; }

}  // namespace shell::gtk
