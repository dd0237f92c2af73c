// The floor of the start-up benchmark: the least a WebKitGTK client can do to show the client's
// own page. One GtkWindow, one WebKitWebView, the embedded asset table served over a custom scheme
// with the page policy, and a script message handler for the paint signal; no shell, no bridge,
// no start-up steps. Like the client under "--bench-first-paint", it prints the page's start-up
// marks and the CLOCK_MONOTONIC time once the page has loaded and painted twice, then exits.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "context/description.h"

namespace {

// Marks and the paint signal travel as JSON texts over one plain message handler.
constexpr const char* PAINT_SCRIPT = R"(
const post = (m) => window.webkit.messageHandlers.ctl.postMessage(JSON.stringify(m));
window.__vantorMark = (name) => post({mark: name, pageMs: performance.now()});
window.__vantorMark('document-start');
addEventListener('DOMContentLoaded', () => window.__vantorMark('dom-content-loaded'), {once: true});
const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => post({painted: true})));
if (document.readyState === 'complete') painted();
else addEventListener('load', () => { window.__vantorMark('load'); painted(); }, {once: true});
)";

// The events benchmark's page side, as the client's: one row, each event appended to it. The
// native side delivers each event with one script evaluation, the least a WebKitGTK client does.
constexpr const char* EVENTS_SCRIPT = R"(
const post = (m) => window.webkit.messageHandlers.ctl.postMessage(JSON.stringify(m));
const run = () => {
  const row = document.createElement('div');
  row.style.cssText = 'position:fixed;left:0;right:0;bottom:0;max-height:40vh;overflow:hidden;background:#fff;z-index:99999;white-space:pre-wrap';
  document.body.appendChild(row);
  const text = document.createTextNode('');
  row.appendChild(text);
  let received = 0, frames = 0, longest = 0, last = performance.now(), ticking = true;
  const tick = (t) => { frames++; longest = Math.max(longest, t - last); last = t; if (ticking) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__benchEvent = (e) => {
    received++;
    text.appendData(e.text);
    if (received === @COUNT@) requestAnimationFrame(() => requestAnimationFrame(() => {
      ticking = false;
      post({eventsDone: {received, frames, longestFrameMs: longest}});
    }));
  };
  post({emit: @COUNT@});
};
const painted = () => requestAnimationFrame(() => requestAnimationFrame(run));
if (document.readyState === 'complete') painted(); else addEventListener('load', painted, {once: true});
)";

// The minimal page: one external script, as a page under the same policy needs at the least.
constexpr const char* MINIMAL_PAGE =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title>"
    "<script src=\"/floor.js\"></script></head><body><p>floor</p></body></html>";
constexpr const char* MINIMAL_SCRIPT = "window.floorLoaded = true;\n";
constexpr const char* MINIMAL_POLICY = "default-src 'self'; script-src 'self'";

bool minimal_page = false;
// A folder served instead of the asset table (the size benchmarks' page), read as asked.
std::string page_dir;
WebKitWebView* the_view = nullptr;
long long emit_started = 0;

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void finish(WebKitURISchemeRequest* request, int status, const char* type, std::string body,
            const char* policy) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Fetch {
  std::string path;
  long long start, end;
};
std::vector<Fetch> fetches;

void serve(WebKitURISchemeRequest* request, std::string_view path);

// Each request: when it reached this process and when its answer was handed over.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  long long start = monotonic_ns();
  serve(request, path);
  fetches.push_back({path, start, monotonic_ns()});
}

void serve(WebKitURISchemeRequest* request, std::string_view path) {
  if (minimal_page) {
    if (path == "/floor.js") return finish(request, 200, "text/javascript", MINIMAL_SCRIPT, nullptr);
    if (path == "/index.html") return finish(request, 200, "text/html", MINIMAL_PAGE, MINIMAL_POLICY);
    return finish(request, 404, "text/plain", "", nullptr);
  }
  if (!page_dir.empty()) {
    std::string file = page_dir + std::string(path);
    gchar* data = nullptr;
    gsize size = 0;
    if (path.find("..") != std::string_view::npos ||
        !g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
      return finish(request, 404, "text/plain", "", nullptr);
    }
    std::string body(data, size);
    g_free(data);
    const char* type = path.ends_with(".js")      ? "text/javascript"
                       : path.ends_with(".css")   ? "text/css"
                       : path.ends_with(".html")  ? "text/html"
                       : path.ends_with(".woff2") ? "font/woff2"
                       : path.ends_with(".svg")   ? "image/svg+xml"
                                                  : "application/octet-stream";
    return finish(request, 200, type, std::move(body), nullptr);
  }
  context::AssetResponse r = context::serve_asset(path);
  std::string type(r.content_type.empty() ? std::string_view("text/plain") : r.content_type);
  std::string policy(r.content_security_policy);
  finish(request, r.status, type.c_str(), std::move(r.body), policy.empty() ? nullptr : policy.c_str());
}

struct Mark {
  std::string name;
  long long ns;
  double page_ms;
};
std::vector<Mark> marks;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  long long now = monotonic_ns();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!m.is_object()) return;
  if (m.contains("mark")) {
    marks.push_back({m.value("mark", std::string()), now, m.value("pageMs", 0.0)});
    return;
  }
  if (m.contains("emit")) {
    long n = m.value("emit", 0L);
    emit_started = monotonic_ns();
    for (long i = 0; i < n; i++) {
      nlohmann::json e = {{"i", i}, {"text", "word "}};
      std::string call = "window.__benchEvent(" + e.dump() + ")";
      webkit_web_view_evaluate_javascript(the_view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
    return;
  }
  if (m.contains("scenario")) {
    std::printf("bench_floor bench_json=%s\n", m.dump().c_str());
    std::fflush(stdout);
    return;
  }
  if (m.contains("progress")) {
    std::fprintf(stderr, "bench_floor: %s\n", m.value("progress", std::string()).c_str());
    return;
  }
  if (m.contains("benchDone")) std::_Exit(0);
  if (m.contains("eventsDone")) {
    std::printf("bench_floor events_emit_start_ns=%lld events_painted_ns=%lld result_json=%s\n", emit_started,
                now, m["eventsDone"].dump().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (m.contains("painted")) {
    for (const auto& k : marks) {
      std::printf("bench_floor mark monotonic_ns=%lld page_ms=%.3f name=%s\n", k.ns, k.page_ms,
                  k.name.c_str());
    }
    for (const auto& f : fetches) {
      std::printf("bench_floor asset start_ns=%lld end_ns=%lld path=%s\n", f.start, f.end, f.path.c_str());
    }
    std::printf("bench_floor first_paint_monotonic_ns=%lld\n", now);
    std::fflush(stdout);
    std::_Exit(0);
  }
}

}  // namespace

// Flags: "--minimal" shows the minimal page instead of the client's; "--events N" runs the events
// benchmark after the first paint instead of exiting there; "--dir PATH" shows the page in that
// folder (the size benchmarks) and prints what it reports until it says it is done; "--timeout S"
// ends the process after S seconds (120) with exit code 5.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  long events = 0;
  guint timeout_s = 120;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg == "--minimal") minimal_page = true;
    if (arg == "--events" && i + 1 < argc) events = std::strtol(argv[++i], nullptr, 10);
    if (arg == "--dir" && i + 1 < argc) page_dir = argv[++i];
    if (arg == "--timeout" && i + 1 < argc)
      timeout_s = static_cast<guint>(std::strtol(argv[++i], nullptr, 10));
  }
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "vantor", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        "vantor");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ctl", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ctl");
  std::string page_script = PAINT_SCRIPT;
  if (!page_dir.empty()) {
    page_script.clear();
  } else if (events > 0) {
    page_script = EVENTS_SCRIPT;
    for (auto at = page_script.find("@COUNT@"); at != std::string::npos; at = page_script.find("@COUNT@")) {
      page_script.replace(at, 7, std::to_string(events));
    }
  }
  WebKitUserScript* script =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  context::AppContext ctx = context::generate_context();
  gtk_window_set_default_size(GTK_WINDOW(window), ctx.config.main_window.width,
                              ctx.config.main_window.height);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  the_view = WEBKIT_WEB_VIEW(view);
  // The benchmarks' page says why it failed on the console.
  if (!page_dir.empty()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(the_view), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantor://localhost/index.html");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      timeout_s,
      [](gpointer) -> gboolean {
        std::fflush(stdout);
        std::_Exit(5);
      },
      nullptr);
  gtk_main();
  return 0;
}
