// The shell's own extension commands: events between windows, and the window and webview
// operations the web UI uses for the windows it manages. The permission check has passed when
// these run; they run on the main thread.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/plugin_args.h"

namespace shell::gtk {

namespace {

using nlohmann::json;

constexpr double MAX_COORD = 32767;

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return json();
  GdkRectangle g, work;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json()},
              {"x", g.x},
              {"y", g.y},
              {"width", g.width},
              {"height", g.height},
              {"workArea", {{"x", work.x}, {"y", work.y}, {"width", work.width}, {"height", work.height}}},
              {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
    return gdk_display_get_monitor_at_window(display, gdk);
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  return gdk_display_get_monitor_at_point(display, x, y);
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

WindowRect window_rect(GtkWindow* window, bool outer) {
  WindowRect r;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (outer && gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x, frame.y, frame.width, frame.height};
  }
  gtk_window_get_size(window, &r.width, &r.height);
  if (gdk) {
    gdk_window_get_origin(gdk, &r.x, &r.y);
  } else {
    gtk_window_get_position(window, &r.x, &r.y);
  }
  return r;
}

bool GtkApp::Core::builtin_plugin(IpcCall& call, GtkWindowImpl& caller) {
  const std::string& cmd = call.command;
  Args args(call);
  auto reply = [&](base::Result<json> r) {
    call.respond(r ? json_answer(*r) : error_answer(r.error().message));
  };

  // --- events between windows
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    reply([&]() -> base::Result<json> {
      auto event = TRY(args.text("event"));
      auto id = TRY(args.u32("id"));
      if (cmd == "plugin:event|listen") {
        TRY(args.opt_text("target"));
        caller.listeners[id] = std::move(event);
        return json(id);
      }
      caller.listeners.erase(id);
      return json();
    }());
    return true;
  }
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    reply([&]() -> base::Result<json> {
      std::optional<std::string> target;
      if (cmd == "plugin:event|emit_to") target = TRY(args.text("target"));
      auto event = TRY(args.text("event"));
      // The sender is the calling webview, whatever the page says about itself.
      post(Outgoing{.kind = Outgoing::Kind::event,
                    .label = std::move(target),
                    .event = std::move(event),
                    .source = caller.label(),
                    .text = json_text(args.payload_or_null("payload"))});
      return json();
    }());
    return true;
  }

  // --- webviews
  if (cmd == "plugin:window|get_all_windows" || cmd == "plugin:webview|get_all_webviews") {
    json labels = json::array();
    {
      std::lock_guard lock(windows_mu);
      for (const auto& w : windows) labels.push_back(w->label());
    }
    call.respond(json_answer(labels));
    return true;
  }
  if (cmd == "plugin:webview|create_webview_window") {
    reply([&]() -> base::Result<json> {
      WindowOptions o;
      o.label = TRY(args.text("label"));
      if (auto url = TRY(args.opt_text("url"))) o.url = *url;
      if (auto title = TRY(args.opt_text("title"))) o.title = *title;
      if (auto v = TRY(args.opt_pixels("width", 1, MAX_COORD))) o.width = *v;
      if (auto v = TRY(args.opt_pixels("height", 1, MAX_COORD))) o.height = *v;
      o.min_width = TRY(args.opt_pixels("minWidth", 1, MAX_COORD));
      o.min_height = TRY(args.opt_pixels("minHeight", 1, MAX_COORD));
      o.x = TRY(args.opt_pixels("x", -MAX_COORD, MAX_COORD));
      o.y = TRY(args.opt_pixels("y", -MAX_COORD, MAX_COORD));
      o.parent = TRY(args.opt_text("parent"));
      auto flag = [&](std::string_view key, bool& out) -> base::Result<void> {
        if (auto v = TRY(args.opt_bool(key))) out = *v;
        return {};
      };
      TRY(flag("center", o.center));
      TRY(flag("visible", o.visible));
      TRY(flag("focus", o.focus));
      TRY(flag("decorations", o.decorations));
      TRY(flag("resizable", o.resizable));
      TRY(flag("transparent", o.transparent));
      TRY(flag("alwaysOnTop", o.always_on_top));
      TRY(flag("skipTaskbar", o.skip_taskbar));
      bool shadow = true;  // the window manager draws shadows here
      TRY(flag("shadow", shadow));
      TRY(create(o));
      return json();
    }());
    return true;
  }

  // --- window operations: the window named by `label`, else the caller
  static constexpr std::string_view WINDOW = "plugin:window|";
  if (!cmd.starts_with(WINDOW)) return false;
  std::string_view op = std::string_view(cmd).substr(WINDOW.size());

  if (op == "available_monitors" || op == "primary_monitor" || op == "monitor_from_point" ||
      op == "cursor_position") {
    reply([&]() -> base::Result<json> {
      GdkDisplay* display = gdk_display_get_default();
      if (op == "available_monitors") {
        json all = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return all;
      }
      if (op == "primary_monitor") {
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        return monitor_json(primary ? primary : gdk_display_get_monitor(display, 0));
      }
      if (op == "cursor_position") {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
        return json{{"x", x}, {"y", y}};
      }
      int x = TRY(args.pixels("x", -MAX_COORD, MAX_COORD));
      int y = TRY(args.pixels("y", -MAX_COORD, MAX_COORD));
      return monitor_json(gdk_display_get_monitor_at_point(display, x, y));
    }());
    return true;
  }

  static constexpr std::string_view WINDOW_OPS[] = {"show",
                                                    "hide",
                                                    "set_focus",
                                                    "unminimize",
                                                    "close",
                                                    "internal_toggle_maximize",
                                                    "start_dragging",
                                                    "set_title",
                                                    "set_position",
                                                    "set_size",
                                                    "outer_position",
                                                    "inner_position",
                                                    "outer_size",
                                                    "inner_size",
                                                    "scale_factor",
                                                    "current_monitor",
                                                    "title",
                                                    "is_visible",
                                                    "is_focused",
                                                    "is_decorated",
                                                    "is_resizable",
                                                    "is_maximizable",
                                                    "is_closable",
                                                    "is_minimizable",
                                                    "is_enabled",
                                                    "is_maximized",
                                                    "is_minimized",
                                                    "is_fullscreen",
                                                    "is_always_on_top"};
  if (std::find(std::begin(WINDOW_OPS), std::end(WINDOW_OPS), op) == std::end(WINDOW_OPS)) return false;

  auto target_label = args.opt_text("label");
  if (!target_label) {
    call.respond(error_answer(target_label.error().message));
    return true;
  }
  std::string label = target_label->value_or(caller.label());
  auto target = find(label);
  GtkWindow* win = target ? target->gtk_window() : nullptr;
  // Unknown operations fall through to "not found"; known ones on a missing window fail here.
  auto need_window = [&]() -> bool {
    if (win) return true;
    call.respond(error_answer(fmt::format("window `{}` not found", label)));
    return false;
  };
  auto done = [&](json value = json()) { call.respond(json_answer(value)); };
  auto on_window = [&](auto&& fn) {
    if (need_window()) fn();
    return true;
  };

  if (op == "show")
    return on_window([&] {
      gtk_widget_show(GTK_WIDGET(win));
      done();
    });
  if (op == "hide")
    return on_window([&] {
      gtk_widget_hide(GTK_WIDGET(win));
      done();
    });
  if (op == "set_focus")
    return on_window([&] {
      gtk_window_present(win);
      done();
    });
  if (op == "unminimize")
    return on_window([&] {
      gtk_window_deiconify(win);
      done();
    });
  if (op == "close")
    return on_window([&] {
      done();
      target->request_close();
    });
  if (op == "internal_toggle_maximize") {
    if (!need_window()) return true;
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    done();
    return true;
  }
  if (op == "start_dragging") {
    if (!need_window()) return true;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(win))));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    done();
    return true;
  }
  if (op == "set_title") {
    if (!need_window()) return true;
    reply([&]() -> base::Result<json> {
      gtk_window_set_title(win, TRY(args.text("value")).c_str());
      return json();
    }());
    return true;
  }
  if (op == "set_position" || op == "set_size") {
    if (!need_window()) return true;
    reply([&]() -> base::Result<json> {
      if (op == "set_position") {
        int x = TRY(args.pixels("x", -MAX_COORD, MAX_COORD));
        int y = TRY(args.pixels("y", -MAX_COORD, MAX_COORD));
        gtk_window_move(win, x, y);
      } else {
        int w = TRY(args.pixels("width", 1, MAX_COORD));
        int h = TRY(args.pixels("height", 1, MAX_COORD));
        gtk_window_resize(win, w, h);
      }
      return json();
    }());
    return true;
  }
  if (op == "outer_position" || op == "inner_position" || op == "outer_size" || op == "inner_size") {
    if (!need_window()) return true;
    WindowRect r = gtk::window_rect(win, op.starts_with("outer"));
    if (op.ends_with("size")) {
      done({{"width", r.width}, {"height", r.height}});
    } else {
      done({{"x", r.x}, {"y", r.y}});
    }
    return true;
  }
  if (op == "scale_factor") return on_window([&] { done(gtk_widget_get_scale_factor(GTK_WIDGET(win))); });
  if (op == "current_monitor") return on_window([&] { done(monitor_json(monitor_of(win))); });
  if (op == "title")
    return on_window([&] { done(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""); });
  if (op == "is_visible") return on_window([&] { done(bool(gtk_widget_get_visible(GTK_WIDGET(win)))); });
  if (op == "is_focused") return on_window([&] { done(bool(gtk_window_is_active(win))); });
  if (op == "is_decorated") return on_window([&] { done(bool(gtk_window_get_decorated(win))); });
  if (op == "is_resizable" || op == "is_maximizable") {
    return on_window([&] { done(bool(gtk_window_get_resizable(win))); });
  }
  if (op == "is_closable") return on_window([&] { done(bool(gtk_window_get_deletable(win))); });
  if (op == "is_minimizable" || op == "is_enabled") return on_window([&] { done(true); });
  if (op == "is_maximized") return on_window([&] { done(bool(gtk_window_is_maximized(win))); });
  if (op == "is_minimized" || op == "is_fullscreen" || op == "is_always_on_top") {
    if (!need_window()) return true;
    GdkWindowState flag = op == "is_minimized"    ? GDK_WINDOW_STATE_ICONIFIED
                          : op == "is_fullscreen" ? GDK_WINDOW_STATE_FULLSCREEN
                                                  : GDK_WINDOW_STATE_ABOVE;
    done(bool(window_state(win) & flag));
    return true;
  }
  return false;
}

}  // namespace shell::gtk
