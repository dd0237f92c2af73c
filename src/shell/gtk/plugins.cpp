// The shell's own extension commands: events between windows, and the window and webview
// operations the web UI uses for the windows it manages. The permission check has passed when
// these run; they run on the main thread.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/json_write.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/plugin_args.h"

namespace shell::gtk {

namespace {

using nlohmann::json;

// Limits coordinates in both directions and sizes from above, which also keeps the rounded result
// well inside an int.
constexpr double MAX_COORD = 32767;

// Physical pixels, with the scale that divides them into the window's logical ones.
json monitor_json(const MonitorFacts& m) {
  auto rect = [](const PhysicalRect& r) {
    return json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
  };
  // The monitor's own rectangle supplies the top-level x, y, width and height; the work area is
  // nested beside them. A monitor without a name gets null, not an empty string.
  json out = rect(m.geometry);
  out["name"] = m.name ? json(*m.name) : json();
  out["workArea"] = rect(m.work_area);
  out["scaleFactor"] = m.scale_factor;
  return out;
}

json monitor_json(GdkMonitor* monitor) { return monitor ? monitor_json(monitor_facts(monitor)) : json(); }

// Before the window is realized there is no GdkWindow to ask, so the position GTK holds for it
// picks the monitor instead.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
    return gdk_display_get_monitor_at_window(display, gdk);
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  return gdk_display_get_monitor_at_point(display, x, y);
}

// An unrealized window reports no state bits, which makes every flag tested against the result
// false.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

// Frame extents exist only for a realized window, so an outer request before that gets the same
// answer as an inner one. Inner values combine GTK's size with the origin of the GDK window, or
// with GTK's position when there is none yet.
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

namespace {

// One call of a built-in command and what its handler may use. `win` and `target` are set for
// the commands that act on a window: the one named by `label`, else the caller.
struct BuiltinCall {
  // The references are good only while the handler runs. A handler that answers later has to copy
  // what it needs, as menu_popup does with `respond`.
  GtkApp::Core& core;
  IpcCall& call;
  GtkWindowImpl& caller;
  Args args;
  std::string_view op;  // the name after "|"
  // Holds a share of the window, so `win` is not left without its owner while the handler works.
  std::shared_ptr<GtkWindowImpl> target;
  GtkWindow* win = nullptr;

  // Turns a handler's result into its one answer. Handlers pass in a lambda called on the spot, so
  // that a TRY inside it leaves the lambda with an error and still ends in a response.
  void reply(base::Result<json> r) { call.respond(r ? json_answer(*r) : error_answer(r.error().message)); }
  void done(json value = json()) { call.respond(json_answer(value)); }
};

// With `on_window` set, builtin_plugin resolves the window before `run`, which may then use `win`
// without a null check. Handlers registered without it must leave `win` and `target` alone.
struct Builtin {
  std::string_view name;
  bool on_window;
  void (*run)(BuiltinCall&);
};

// --- events between windows

void listen_event(BuiltinCall& b) {
  // Serves both listen and unlisten, and both require `event` and `id`, although unlisten uses
  // only the id.
  b.reply([&]() -> base::Result<json> {
    auto event = TRY(b.args.text("event"));
    auto id = TRY(b.args.u32("id"));
    if (b.op == "listen") {
      // Checked for its type and then dropped: the listener is stored under its id alone.
      // Listening again with an id in use replaces the event it stood for.
      TRY(b.args.opt_text("target"));
      b.caller.listeners[id] = std::move(event);
      return json(id);
    }
    // Removing an id that is not registered changes nothing and still answers null.
    b.caller.listeners.erase(id);
    return json();
  }());
}

// Only emit_to sets a target label; for emit it stays empty. A payload that is missing goes out as
// the text `null`.
void emit_event(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    std::optional<std::string> target;
    if (b.op == "emit_to") target = TRY(b.args.text("target"));
    auto event = TRY(b.args.text("event"));
    // The sender is the calling webview, whatever the page says about itself.
    b.core.post(Outgoing{.kind = Outgoing::Kind::event,
                         .label = std::move(target),
                         .event = std::move(event),
                         .source = b.caller.label(),
                         .text = base::compact_json(b.args.payload_or_null("payload"))});
    return json();
  }());
}

// --- webviews

void all_windows(BuiltinCall& b) {
  json labels = json::array();
  {
    // The lock covers only the copying of labels and is released before the answer is sent, so
    // responding never happens while the window list is held.
    std::lock_guard lock(b.core.windows_mu);
    for (const auto& w : b.core.windows) labels.push_back(w->label());
  }
  b.call.respond(json_answer(labels));
}

// Every argument is read before the window is created, so a bad one leaves no half-configured
// window behind. Keys the page omits keep the defaults of WindowOptions.
void create_window(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    const Args& args = b.args;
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
    // Writes to the option only when the key is present, so an omitted flag is not turned into
    // false.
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
    // Out of the taskbar is out of the pager too.
    o.skip_pager = o.skip_taskbar;
    // Only `disabled` changes anything, and only after the window exists. The other two accepted
    // words and a missing key leave the new window as it was created.
    bool throttled = true;
    if (auto throttling = TRY(args.opt_text("backgroundThrottling"))) {
      if (*throttling != "disabled" && *throttling != "suspend" && *throttling != "throttle")
        return args.invalid("backgroundThrottling", "expected one of `disabled`, `suspend`, `throttle`");
      throttled = *throttling != "disabled";
    }
    bool shadow = true;  // the window manager draws shadows here
    // Read so that a value of the wrong type is still refused; the result has no further use.
    TRY(flag("shadow", shadow));
    auto window = TRY(b.core.create(o));
    if (!throttled) window->keep_pace_when_hidden();
    return json();
  }());
}

// --- monitors and the pointer

void monitors(BuiltinCall& b) {
  // Each named query returns from its own branch, and what remains is monitor_from_point. A new
  // operation routed here needs a branch above that part, or it will be asked for x and y.
  b.reply([&]() -> base::Result<json> {
    GdkDisplay* display = gdk_display_get_default();
    if (b.op == "available_monitors") {
      json all = json::array();
      for (const auto& m : all_monitors(display)) all.push_back(monitor_json(m));
      return all;
    }
    if (b.op == "primary_monitor") {
      // Some setups name no primary monitor; the first one stands in, and with no monitors at all
      // the answer is null.
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      return monitor_json(primary ? primary : gdk_display_get_monitor(display, 0));
    }
    if (b.op == "cursor_position") {
      PhysicalPoint p = pointer_position(display);
      return json{{"x", p.x}, {"y", p.y}};
    }
    // Braces evaluate left to right, so when both coordinates are bad the error names x.
    PhysicalPoint point{TRY(b.args.pixels("x", -MAX_COORD, MAX_COORD)),
                        TRY(b.args.pixels("y", -MAX_COORD, MAX_COORD))};
    auto all = all_monitors(display);
    // The result is an index into `all`, so the list must stay unchanged until it is used. A point
    // that matches no monitor answers null rather than an error.
    auto found = monitor_at(all, point);
    return found ? monitor_json(all[*found]) : json();
  }());
}

// --- native menus

std::string unknown_resource(std::uint32_t rid) { return fmt::format("resource id {} not found", rid); }

// The items are parsed in full before an id is taken, so a rejected menu uses up no resource id
// and stores nothing. The id returned is the key that popup and close look up, and the entry also
// records the page that made it.
void menu_new(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    const json* items = TRY(b.args.value("items"));
    if (!items) return b.args.invalid("items", "command plugin:menu|new missing required key items");
    auto entries = read_menu_items(*items);
    if (!entries) return b.args.invalid("items", entries.error().message);
    std::uint32_t rid = b.core.next_resource++;
    b.core.menus[rid] = GtkApp::Core::PageMenu{b.caller.page(), std::move(*entries)};
    return json(rid);
  }());
}

// Unlike the other handlers, this one answers directly only when the menu could not be shown.
// Otherwise the callback answers, with the id of the chosen item or with null when there is none.
void menu_popup(BuiltinCall& b) {
  auto shown = [&]() -> base::Result<void> {
    std::uint32_t rid = TRY(b.args.u32("rid"));
    int x = TRY(b.args.pixels("x", -MAX_COORD, MAX_COORD));
    int y = TRY(b.args.pixels("y", -MAX_COORD, MAX_COORD));
    auto it = b.core.menus.find(rid);
    if (it == b.core.menus.end()) return base::fail(unknown_resource(rid));
    return popup_menu(b.win, it->second.entries, x, y,
                      [respond = b.call.respond](std::optional<std::string> id) {
                        respond(json_answer(id ? json(*id) : json()));
                      });
  }();
  if (!shown) b.call.respond(error_answer(shown.error().message));
}

void close_resource(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    std::uint32_t rid = TRY(b.args.u32("rid"));
    // Erase returns how many entries went, so closing the same id twice fails the second time.
    if (!b.core.menus.erase(rid)) return base::fail(unknown_resource(rid));
    return json();
  }());
}

// --- window operations

void toggle_maximize(BuiltinCall& b) {
  // Maximizing is a request to the window manager, and the answer does not wait for it; a state
  // query sent right after may still see the old state.
  if (gtk_window_is_maximized(b.win)) {
    gtk_window_unmaximize(b.win);
  } else {
    gtk_window_maximize(b.win);
  }
  b.done();
}

void start_dragging(BuiltinCall& b) {
  // The drag is started without a GDK event at hand, so the position comes from the pointer
  // device, in the root coordinates that the move request expects. Button 1 is taken to be the one
  // held down.
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(b.win))));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(b.win, 1, x, y, GDK_CURRENT_TIME);
  b.done();
}

void set_title(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    // A failed TRY leaves the lambda before GTK is called, so the old title stays.
    gtk_window_set_title(b.win, TRY(b.args.text("value")).c_str());
    return json();
  }());
}

// Both numbers are read before the window is touched: a valid x with a bad y moves nothing. Sizes
// start at 1, while positions may be negative.
void set_geometry(BuiltinCall& b) {
  b.reply([&]() -> base::Result<json> {
    if (b.op == "set_position") {
      int x = TRY(b.args.pixels("x", -MAX_COORD, MAX_COORD));
      int y = TRY(b.args.pixels("y", -MAX_COORD, MAX_COORD));
      gtk_window_move(b.win, x, y);
    } else {
      int w = TRY(b.args.pixels("width", 1, MAX_COORD));
      int h = TRY(b.args.pixels("height", 1, MAX_COORD));
      gtk_window_resize(b.win, w, h);
    }
    return json();
  }());
}

void geometry(BuiltinCall& b) {
  // The operation name carries both choices: its start selects frame or content, its end selects
  // size or position. `outer_size` gives the frame's width and height, `inner_position` the
  // content's x and y.
  WindowRect r = gtk::window_rect(b.win, b.op.starts_with("outer"));
  if (b.op.ends_with("size")) {
    b.done({{"width", r.width}, {"height", r.height}});
  } else {
    b.done({{"x", r.x}, {"y", r.y}});
  }
}

void state_flag(BuiltinCall& b) {
  // A name that matches neither comparison is read as always-on-top, so another state command
  // needs its own case here before it is added to the table.
  GdkWindowState flag = b.op == "is_minimized"    ? GDK_WINDOW_STATE_ICONIFIED
                        : b.op == "is_fullscreen" ? GDK_WINDOW_STATE_FULLSCREEN
                                                  : GDK_WINDOW_STATE_ABOVE;
  b.done(bool(window_state(b.win) & flag));
}

// Names are matched whole. Where several entries share a handler, that handler branches on the
// part after the bar, so renaming an entry can change what it does.
constexpr Builtin BUILTINS[] = {
    {"plugin:event|listen", false, listen_event},
    {"plugin:event|unlisten", false, listen_event},
    {"plugin:event|emit", false, emit_event},
    {"plugin:event|emit_to", false, emit_event},
    {"plugin:window|get_all_windows", false, all_windows},
    {"plugin:webview|get_all_webviews", false, all_windows},
    {"plugin:webview|create_webview_window", false, create_window},
    {"plugin:window|available_monitors", false, monitors},
    {"plugin:window|primary_monitor", false, monitors},
    {"plugin:window|monitor_from_point", false, monitors},
    {"plugin:window|cursor_position", false, monitors},
    {"plugin:menu|new", false, menu_new},
    {"plugin:menu|popup", true, menu_popup},
    {"plugin:resources|close", false, close_resource},
    {"plugin:window|show", true,
     [](BuiltinCall& b) {
       gtk_widget_show(GTK_WIDGET(b.win));
       b.done();
     }},
    {"plugin:window|hide", true,
     [](BuiltinCall& b) {
       gtk_widget_hide(GTK_WIDGET(b.win));
       b.done();
     }},
    {"plugin:window|set_focus", true,
     [](BuiltinCall& b) {
       gtk_window_present(b.win);
       b.done();
     }},
    {"plugin:window|unminimize", true,
     [](BuiltinCall& b) {
       gtk_window_deiconify(b.win);
       b.done();
     }},
    {"plugin:window|close", true,
     [](BuiltinCall& b) {
       // Answered before the close request, since the window being closed may be the one that
       // waits for the answer.
       b.done();
       b.target->request_close();
     }},
    {"plugin:window|internal_toggle_maximize", true, toggle_maximize},
    {"plugin:window|start_dragging", true, start_dragging},
    {"plugin:window|set_title", true, set_title},
    {"plugin:window|set_position", true, set_geometry},
    {"plugin:window|set_size", true, set_geometry},
    {"plugin:window|outer_position", true, geometry},
    {"plugin:window|inner_position", true, geometry},
    {"plugin:window|outer_size", true, geometry},
    {"plugin:window|inner_size", true, geometry},
    {"plugin:window|scale_factor", true,
     [](BuiltinCall& b) { b.done(gtk_widget_get_scale_factor(GTK_WIDGET(b.win))); }},
    {"plugin:window|current_monitor", true, [](BuiltinCall& b) { b.done(monitor_json(monitor_of(b.win))); }},
    {"plugin:window|title", true,
     [](BuiltinCall& b) { b.done(gtk_window_get_title(b.win) ? gtk_window_get_title(b.win) : ""); }},
    {"plugin:window|is_visible", true,
     [](BuiltinCall& b) { b.done(bool(gtk_widget_get_visible(GTK_WIDGET(b.win)))); }},
    {"plugin:window|is_focused", true, [](BuiltinCall& b) { b.done(bool(gtk_window_is_active(b.win))); }},
    {"plugin:window|is_decorated", true,
     [](BuiltinCall& b) { b.done(bool(gtk_window_get_decorated(b.win))); }},
    {"plugin:window|is_resizable", true,
     [](BuiltinCall& b) { b.done(bool(gtk_window_get_resizable(b.win))); }},
    {"plugin:window|is_maximizable", true,
     [](BuiltinCall& b) { b.done(bool(gtk_window_get_resizable(b.win))); }},
    {"plugin:window|is_closable", true,
     [](BuiltinCall& b) { b.done(bool(gtk_window_get_deletable(b.win))); }},
    {"plugin:window|is_minimizable", true, [](BuiltinCall& b) { b.done(true); }},
    {"plugin:window|is_enabled", true, [](BuiltinCall& b) { b.done(true); }},
    {"plugin:window|is_maximized", true,
     [](BuiltinCall& b) { b.done(bool(gtk_window_is_maximized(b.win))); }},
    {"plugin:window|is_minimized", true, state_flag},
    {"plugin:window|is_fullscreen", true, state_flag},
    {"plugin:window|is_always_on_top", true, state_flag},
};

}  // namespace

// False means the command is not in the table and nothing was answered, so the caller still has to
// deal with it. True means it was taken here, even if the answer was an error or comes later from
// a callback.
bool GtkApp::Core::builtin_plugin(IpcCall& call, GtkWindowImpl& caller) {
  const std::string_view cmd = call.command;
  const auto* found =
      std::find_if(std::begin(BUILTINS), std::end(BUILTINS), [&](const Builtin& b) { return b.name == cmd; });
  if (found == std::end(BUILTINS)) return false;
  // `op` is a view into the call's command text: `plugin:window|show` gives `show`. The bar is
  // sure to be found, because each name in the table has one.
  BuiltinCall b{*this, call, caller, Args(call), cmd.substr(cmd.find('|') + 1)};
  if (found->on_window) {
    auto target_label = b.args.opt_text("label");
    if (!target_label) {
      call.respond(error_answer(target_label.error().message));
      return true;
    }
    // A missing or null label means the calling window; one of the wrong type was refused above.
    std::string label = target_label->value_or(caller.label());
    b.target = find(label);
    b.win = b.target ? b.target->gtk_window() : nullptr;
    // An unknown label and a window whose GTK window is gone get the same error, and no handler
    // runs with a null `win`.
    if (!b.win) {
      call.respond(error_answer(fmt::format("window `{}` not found", label)));
      return true;
    }
  }
  found->run(b);
  return true;
}

}  // namespace shell::gtk
