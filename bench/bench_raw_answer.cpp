// Raw byte answers through the real bridge: a page calls a command that answers N bytes, again
// and again, and reports how long the calls took; printed as MB/s per answer size. The answers
// are made off the main thread, as a task's are. Real GTK shell; needs a display (xvfb-run).
#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "shell/gtk/gtk_app.h"

namespace {

using nlohmann::json;

constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/page.js"></script></head><body></body></html>
)";

// Warms up, then times each size over a number of calls; checks the length and the first and
// last byte of every answer.
constexpr const char* PAGE_JS = R"(
const bridge = window.__VANTOR__;
const results = [];
for (const [len, calls] of [[0, 200], [4096, 200], [262144, 128], [4194304, 16]]) {
  for (let i = 0; i < 4; i++) await bridge.invoke('bytes', { len });
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    const b = new Uint8Array(await bridge.invoke('bytes', { len }));
    if (b.length !== len || (len && (b[0] !== 0 || b[len - 1] !== (len - 1) % 251))) {
      throw new Error('wrong answer for ' + len);
    }
  }
  results.push({ len, calls, ms: performance.now() - start });
}
await bridge.invoke('report', { results });
)";

}  // namespace

int main() {
  std::string pattern(4 << 20, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  std::optional<json> results;

  shell::gtk::GtkAppOptions options;
  options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
    if (path == "/index.html") return shell::gtk::Asset{"text/html", INDEX_HTML, {}};
    if (path == "/page.js") return shell::gtk::Asset{"text/javascript", PAGE_JS, {}};
    return std::nullopt;
  };
  shell::App* app_ptr = nullptr;
  options.handler = [&](shell::IpcCall&& call) {
    const json& args = std::get<json>(call.payload);
    if (call.command == "bytes") {
      std::size_t len = args.at("len").get<std::size_t>();
      std::thread([respond = std::move(call.respond), body = pattern.substr(0, len)]() mutable {
        respond({shell::IpcAnswer::Kind::bytes, std::move(body)});
      }).detach();
    } else if (call.command == "report") {
      results = args.at("results");
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      app_ptr->exit(0);
    } else {
      return false;
    }
    return true;
  };
  auto made = shell::gtk::GtkApp::create(std::move(options));
  if (!made) {
    std::fprintf(stderr, "bench_raw_answer: %s (run it under xvfb-run)\n", made.error().message.c_str());
    return 1;
  }
  auto& app = **made;
  app_ptr = &app;
  if (!app.create_window({.label = "main", .url = "index.html", .visible = false})) return 1;
  g_timeout_add_seconds(
      120, [](gpointer a) -> gboolean { return static_cast<shell::App*>(a)->exit(2), G_SOURCE_REMOVE; },
      &app);
  app.run();
  if (!results) {
    std::fprintf(stderr, "bench_raw_answer: the page reported nothing\n");
    return 1;
  }
  for (const auto& r : *results) {
    double len = r.at("len").get<double>();
    double calls = r.at("calls").get<double>();
    double ms = r.at("ms").get<double>();
    std::printf("raw answer %8.0f bytes: %7.3f ms a call, %8.1f MB/s  (%.0f calls)\n", len, ms / calls,
                len * calls / 1e6 / (ms / 1e3), calls);
  }
  return 0;
}
