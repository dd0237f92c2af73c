// The floor of the start-up benchmark: the least a WebKitGTK client can do to show the client's
// own page. One GtkWindow, one WebKitWebView, the embedded asset table served over a custom scheme
// with the page policy, and a script message handler for the paint signal; no shell, no bridge,
// no start-up steps. Like the client under "--bench-first-paint", it prints the CLOCK_MONOTONIC
// time once the page has loaded and painted twice, then exits.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/assets.h"
#include "context/description.h"

namespace {

constexpr const char* PAINT_SCRIPT = R"(
const painted = () => requestAnimationFrame(() => requestAnimationFrame(
    () => window.webkit.messageHandlers.ctl.postMessage('painted')));
if (document.readyState === 'complete') painted(); else addEventListener('load', painted, {once: true});
)";

void finish(WebKitURISchemeRequest* request, int status, const char* type, std::string body, const char* policy) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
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

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  context::AssetResponse r = context::serve_asset(webkit_uri_scheme_request_get_path(request));
  std::string type(r.content_type.empty() ? std::string_view("text/plain") : r.content_type);
  std::string policy(r.content_security_policy);
  finish(request, r.status, type.c_str(), std::move(r.body), policy.empty() ? nullptr : policy.c_str());
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("bench_floor first_paint_monotonic_ns=%lld\n",
              static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "vantor", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "vantor");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ctl", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ctl");
  WebKitUserScript* script = webkit_user_script_new(PAINT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  context::AppContext ctx = context::generate_context();
  gtk_window_set_default_size(GTK_WINDOW(window), ctx.config.main_window.width, ctx.config.main_window.height);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantor://localhost/index.html");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(120, [](gpointer) -> gboolean { std::_Exit(5); }, nullptr);
  gtk_main();
  return 0;
}
