#include "app/gtk/gtk_shell.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "context/assets.h"
#include "desktop/shortcuts.h"
#include "desktop/windows.h"
#include "platform/single_instance.h"
#include "rt/rt.h"
#include "shell/gtk/extensions.h"
#include "shell/gtk/gtk_app.h"
#include "signin/loopback.h"

namespace app::gtk {
namespace {

using shell::gtk::GtkApp;

#ifdef VANTOR_BENCH_HOOKS
// --dev-policy: pages get the development policy, which lets them reach ws://localhost:* (a local
// dev service has no TLS). Set once before the first window; builds with the test hooks only.
bool development_policy = false;
#endif

std::optional<shell::gtk::Asset> lookup_asset(std::string_view path) {
  context::AssetResponse response = context::serve_asset(path);
  if (response.status != 200) {
    if (response.status != 404) base::log_line("asset {}: answered {}", path, response.status);
    return std::nullopt;
  }
  shell::gtk::Asset asset{std::string(response.content_type), std::move(response.body), {}};
  if (!response.content_security_policy.empty()) {
    std::string_view policy = response.content_security_policy;
#ifdef VANTOR_BENCH_HOOKS
    if (development_policy) policy = context::dev_page_policy();
#endif
    asset.headers.emplace_back("Content-Security-Policy", std::string(policy));
  }
  return asset;
}

shell::gtk::WindowOptions main_window_options(const context::WindowConfig& w) {
  shell::gtk::WindowOptions o;
  o.label = w.label;
  o.url = w.url;
  o.title = w.title;
  o.width = w.width;
  o.height = w.height;
  if (w.min_width > 0) o.min_width = w.min_width;
  if (w.min_height > 0) o.min_height = w.min_height;
  o.center = w.center;
  o.visible = w.visible;
  o.focus = w.focus;
  o.decorations = w.decorations;
  o.resizable = w.resizable;
  o.transparent = w.transparent;
  o.always_on_top = w.always_on_top;
  o.skip_taskbar = w.skip_taskbar;
  return o;
}

#ifdef VANTOR_BENCH_HOOKS
// "--bench-first-paint" (benchmark builds): the page's start-up marks are timed on
// CLOCK_MONOTONIC as they arrive, with the page's own time beside them (the page's messages can
// arrive in bursts), and so is every asset request; once the main page has loaded and painted
// twice, all of it and the paint time go to standard output and the process ends; nothing else
// changes.
constexpr const char* FIRST_PAINT_SCRIPT = R"(
if (window.__VANTOR__ && window.__VANTOR__.label === 'main') {
  const v = window.__VANTOR__;
  window.__vantorMark = (name) => { v.invoke('bench_mark', {name, pageMs: performance.now()}).catch(() => {}); };
  window.__vantorMark('document-start');
  addEventListener('DOMContentLoaded', () => window.__vantorMark('dom-content-loaded'), {once: true});
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => v.invoke('bench_first_paint', {})));
  if (document.readyState === 'complete') painted();
  else addEventListener('load', () => { window.__vantorMark('load'); painted(); }, {once: true});
}
)";

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void bench_first_paint(shell::gtk::GtkAppOptions& options) {
  options.page_scripts.push_back(FIRST_PAINT_SCRIPT);
  struct Mark {
    std::string name;
    long long ns;
    double page_ms;
  };
  auto marks = std::make_shared<std::vector<Mark>>();
  // Each asset request: when it reached the shell and when its answer was ready.
  struct Fetch {
    std::string path;
    long long start, end;
  };
  auto fetches = std::make_shared<std::vector<Fetch>>();
  options.assets = [lookup = std::move(options.assets), fetches](std::string_view path) {
    long long start = monotonic_ns();
    auto asset = lookup(path);
    fetches->push_back({std::string(path), start, monotonic_ns()});
    return asset;
  };
  options.handler = [next = std::move(options.handler), marks, fetches](shell::IpcCall&& call) {
    if (call.command != "bench_first_paint" && call.command != "bench_mark") return next(std::move(call));
    long long now = monotonic_ns();
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    if (call.command == "bench_mark") {
      if (args && args->is_object()) {
        marks->push_back({args->value("name", std::string()), now, args->value("pageMs", 0.0)});
      }
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      return true;
    }
    for (const auto& m : *marks) {
      std::printf("vantor-client mark monotonic_ns=%lld page_ms=%.3f name=%s\n", m.ns, m.page_ms,
                  m.name.c_str());
    }
    for (const auto& f : *fetches) {
      std::printf("vantor-client asset start_ns=%lld end_ns=%lld path=%s\n", f.start, f.end, f.path.c_str());
    }
    std::printf("vantor-client first_paint_monotonic_ns=%lld\n", now);
    std::fflush(stdout);
    std::_Exit(0);
    return true;
  };
}

// "--bench-events N" (benchmark builds): after the first paint the main page asks for N events,
// which a worker thread emits back to back as the stream tasks do; the page writes each into one
// row and answers after the frame that shows the last. The rate from the first emit to that
// frame goes to standard output and the process ends.
constexpr const char* EVENTS_SCRIPT = R"(
if (window.__VANTOR__ && window.__VANTOR__.label === 'main') {
  const v = window.__VANTOR__;
  const count = @COUNT@;
  const run = async () => {
    const row = document.createElement('div');
    row.style.cssText = 'position:fixed;left:0;right:0;bottom:0;max-height:40vh;overflow:hidden;background:#fff;z-index:99999;white-space:pre-wrap';
    document.body.appendChild(row);
    const text = document.createTextNode('');
    row.appendChild(text);
    let received = 0, frames = 0, longest = 0, last = performance.now(), ticking = true;
    const tick = (t) => { frames++; longest = Math.max(longest, t - last); last = t; if (ticking) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    await v.listen('bench://stream', (e) => {
      received++;
      text.appendData(e.payload.text);
      if (received === count) requestAnimationFrame(() => requestAnimationFrame(() => {
        ticking = false;
        v.invoke('bench_events_done', {received, frames, longestFrameMs: longest});
      }));
    });
    v.invoke('bench_emit', {count});
  };
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => run()));
  if (document.readyState === 'complete') painted(); else addEventListener('load', painted, {once: true});
}
)";

void bench_events(shell::gtk::GtkAppOptions& options, Application& app, long count) {
  std::string script(EVENTS_SCRIPT);
  script.replace(script.find("@COUNT@"), 7, std::to_string(count));
  options.page_scripts.push_back(std::move(script));
  auto started = std::make_shared<long long>(0);
  options.handler = [next = std::move(options.handler), &app, started](shell::IpcCall&& call) {
    if (call.command == "bench_emit") {
      const auto* args = std::get_if<nlohmann::json>(&call.payload);
      long n = args && args->is_object() ? args->value("count", 0L) : 0L;
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      std::thread([&app, n, label = call.window_label, started] {
        *started = monotonic_ns();
        for (long i = 0; i < n; i++)
          app.shell->emit_to(label, "bench://stream", {{"i", i}, {"text", "word "}});
      }).detach();
      return true;
    }
    if (call.command != "bench_events_done") return next(std::move(call));
    long long now = monotonic_ns();
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    nlohmann::json result = args ? *args : nlohmann::json::object();
    std::printf("vantor-client events_emit_start_ns=%lld events_painted_ns=%lld result_json=%s\n", *started,
                now, result.dump().c_str());
    std::fflush(stdout);
    std::_Exit(0);
    return true;
  };
}
#endif

// The framework extensions this shell provides itself.
bool provided_here(std::string_view name) {
  for (std::string_view own :
       {SINGLE_INSTANCE_EXTENSION, GLOBAL_SHORTCUT_EXTENSION, OPENER_EXTENSION, DIALOG_EXTENSION,
        NOTIFICATION_EXTENSION, CLIPBOARD_EXTENSION, DEEP_LINK_EXTENSION}) {
    if (name == own) return true;
  }
  return false;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

class GtkShell final : public Shell {
 public:
  GtkShell(std::unique_ptr<GtkApp> gtk, context::WindowConfig main_window, std::function<void()> setup,
           std::unique_ptr<platform::InstanceListener> listener)
      : gtk_(std::move(gtk)),
        main_window_(std::move(main_window)),
        setup_(std::move(setup)),
        listener_(std::move(listener)) {}

  ~GtkShell() override {
    // No hand-over may reach the shell once it is gone.
    listener_.reset();
    // The process ends right after this. Threads still running (tasks in flight, followers, the
    // signals uploader) reach the application through it, so it is never torn down under them.
    (void)gtk_.release();
  }

  int run() override {
    // The configured windows first (the main window hidden), then setup, before any other event.
    if (auto made = gtk_->create_window(main_window_options(main_window_)); !made) {
      rt::fatal(fmt::format("creating the main window failed: {}", made.error().message));
    }
    if (setup_) setup_();
    return gtk_->run();
  }

 private:
  std::unique_ptr<GtkApp> gtk_;
  context::WindowConfig main_window_;
  std::function<void()> setup_;
  std::unique_ptr<platform::InstanceListener> listener_;
};

}  // namespace

base::Result<std::unique_ptr<Shell>> GtkShellBuilder::build(context::AppContext context, Application& app,
                                                            ShellAssembly assembly) {
  for (const auto& slot : assembly.extensions) {
    if (!slot.setup && !provided_here(slot.name)) return base::failf("unknown extension {}", slot.name);
  }
  // The single-instance guard comes first: a second launch hands over and ends before it opens
  // a display or makes a window.
  std::unique_ptr<platform::InstanceListener> listener;
  auto hand_over = platform::try_hand_over(context.config.identifier, app.args, current_dir());
  if (!hand_over) {
    base::log_line("single instance unavailable: {}", hand_over.error().message);
  } else if (auto* handed = std::get_if<platform::HandedOver>(&*hand_over)) {
    if (handed->failure)
      base::log_line("handing the launch to the running instance failed: {}", *handed->failure);
    std::fflush(nullptr);
    std::_Exit(0);
  } else {
    listener = std::move(std::get<platform::Primary>(*hand_over).listener);
  }

  auto handler = std::make_shared<shell::IpcHandler>();
  shell::gtk::GtkAppOptions options;
  options.assets = lookup_asset;
  options.handler = [handler](shell::IpcCall&& call) { return *handler && (*handler)(std::move(call)); };
  options.on_window_event = [on_event = assembly.on_window_event](shell::Window& window,
                                                                  shell::gtk::WindowEvent& event) {
    WindowEvent e;
    switch (event.kind) {
      case shell::gtk::WindowEvent::Kind::close_requested:
        e.kind = WindowEvent::Kind::close_requested;
        break;
      case shell::gtk::WindowEvent::Kind::destroyed:
        e.kind = WindowEvent::Kind::destroyed;
        break;
      case shell::gtk::WindowEvent::Kind::files_dropped:
        e.kind = WindowEvent::Kind::files_dropped;
        e.paths = event.paths;
        break;
    }
    on_event(window.label(), e);
    event.prevent_close = e.prevent_close;
    event.paths = std::move(e.paths);
  };
  // Files dragged out of a window carry the application's icon.
  options.drag_icon = app_icon_pixels(DRAG_ICON_SIZE);
  options.drag_icon_size = DRAG_ICON_SIZE;
  // Local storage survives restarts; it lives beside the application's own data.
  if (app.dirs.data) options.data_dir = (*app.dirs.data / "webview").string();
  if (app.dirs.cache) options.cache_dir = (*app.dirs.cache / "webview").string();
  // The entry script/install-desktop-entry writes.
  options.launcher_entry = context.config.identifier + ".desktop";
  // WebDriver sessions; builds without automation ignore the flag.
  options.automation = std::find(app.args.begin() + std::min<std::size_t>(1, app.args.size()), app.args.end(),
                                 "--automation") != app.args.end();

  // Global shortcuts, opener, dialogs, notifications, clipboard and the launch's deep links.
  shell::gtk::ExtensionOptions extension_options;
  extension_options.on_shortcut = assembly.on_global_shortcut;
  extension_options.startup_links = deep_link_args(app.args);
  extension_options.app_name = context.config.product_name;
  auto extensions = shell::gtk::Extensions::install(std::move(extension_options), options);
  desktop::install_hotkeys(std::shared_ptr<shell::Hotkeys>(extensions, &extensions->hotkeys()));
  desktop::install_opener(std::shared_ptr<shell::Opener>(extensions, &extensions->opener()));
  signin::install_sign_in_opener(std::shared_ptr<shell::Opener>(extensions, &extensions->opener()));
  desktop::install_window_focus_query(&window_has_focus);

#ifdef VANTOR_BENCH_HOOKS
  development_policy = std::find(app.args.begin(), app.args.end(), "--dev-policy") != app.args.end();
  if (std::find(app.args.begin(), app.args.end(), "--bench-first-paint") != app.args.end())
    bench_first_paint(options);
  if (auto it = std::find(app.args.begin(), app.args.end(), "--bench-events");
      it != app.args.end() && it + 1 != app.args.end()) {
    bench_events(options, app, std::strtol((it + 1)->c_str(), nullptr, 10));
  }
#endif

  auto gtk = GtkApp::create(std::move(options));
  if (!gtk) return std::unexpected(gtk.error());
  app.shell = gtk->get();
  *handler = ipc::make_ipc_handler(assembly.commands, **gtk, app.states);
  // The local extensions' set-up steps, in their slots after the framework's own.
  for (const auto& slot : assembly.extensions) {
    if (!slot.setup) continue;
    if (auto ready = slot.setup(**gtk, nlohmann::json::object()); !ready) {
      return base::failf("extension {}: {}", slot.name, ready.error().message);
    }
  }

  std::optional<std::filesystem::path> icon_dir;
  if (app.dirs.cache) icon_dir = *app.dirs.cache / "tray";
  desktop::install_tray_host(make_tray_host(std::move(icon_dir)), assembly.on_tray_menu);

  if (listener) {
    // Launches that arrive before the loop runs wait in the main context until setup is done.
    listener->set_handler([on_second = assembly.on_second_instance](platform::SecondLaunch launch) {
      rt::run_on_main([on_second, launch = std::move(launch)] { on_second(launch.args, launch.cwd); });
    });
  }
  return std::unique_ptr<Shell>(new GtkShell(std::move(*gtk), std::move(context.config.main_window),
                                             std::move(assembly.setup), std::move(listener)));
}

}  // namespace app::gtk
