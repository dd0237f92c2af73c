// A stand-in for the desktop's status-notifier host, for the end-to-end tests: it owns
// org.kde.StatusNotifierWatcher on the session bus, takes the registration of tray icons and, on a
// line "click LABEL" on standard input, clicks the first menu item of the last registered icon
// whose label begins with LABEL, as a panel would. With --notifications it also plays the
// desktop's notification service (org.freedesktop.Notifications, plain-text bodies) and reports
// each notification it is asked to show. It reports on standard output:
//   ready | item SENDER PATH | clicked ID | notify APP<tab>SUMMARY<tab>BODY | error TEXT
// (line feeds and tabs inside a notification's texts as "\n" and "\t").
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "notifications_interface.h"

namespace {

// GDBus checks incoming calls against this XML before on_call runs, so unknown methods and wrong
// argument types never reach it. Changing a signature here means changing the matching format
// string in the handler.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
// Both stay empty until the first registration and are overwritten together by each later one. An
// empty item_sender is the test for "nothing registered" in on_property and click.
std::string item_sender, item_path;
GMainLoop* loop = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output to a pipe is block buffered, so without the flush a test waiting for "ready"
  // would hang.
  std::fflush(stdout);
}

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // The service is a bus name or an object path on the caller's connection.
    if (service[0] == '/') {
      // A path alone names no bus connection, so the caller's unique name fills in: "/Item" from
      // ":1.42" gives ":1.42" and "/Item".
      item_sender = sender;
      item_path = service;
    } else {
      item_sender = service;
      item_path = "/StatusNotifierItem";
    }
    // Returning a value gives up the invocation, which owns the strings behind service and sender.
    // They are used only before this point, and the copies in item_sender and item_path serve
    // afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string full = item_sender + item_path;
    // The null destination broadcasts the signal to every listener. Its argument joins name and
    // path without a separator, such as ":1.42/StatusNotifierItem".
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", full.c_str()), nullptr);
    say("item " + item_sender + " " + item_path);
    return;
  }
  // Registering a host needs only an empty reply, as IsStatusNotifierHostRegistered is true from
  // the start.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    // The list holds one entry at most, because only the last registration is kept.
    if (!item_sender.empty()) g_variant_builder_add(&b, "s", (item_sender + item_path).c_str());
    return g_variant_builder_end(&b);
  }
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

// Keeps each report on one output line and leaves real tabs free to separate the fields of a
// notify line.
std::string one_line(const gchar* text) {
  std::string out;
  for (const gchar* c = text; *c; ++c) {
    if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\t') {
      out += "\\t";
    } else {
      out += *c;
    }
  }
  return out;
}

void on_notification_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  // Incremented before use, so the first notification gets id 1; the protocol does not allow 0.
  // The replaces id in the request is ignored, so a replacement also gets a new id.
  static guint32 shown = 0;
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // The "&s" strings are borrowed from params, and a null skips a field. The line is therefore
    // printed before the reply gives up the invocation.
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    say("notify " + one_line(app) + "\t" + one_line(summary) + "\t" + one_line(body));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++shown));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // Leaving out "body-markup" tells applications to send the body as plain text.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "vantor-e2e", "vantor", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Depth first through a dbusmenu layout (ia{sv}av): the id of the first item whose label, with
// its mnemonic underscores removed, begins with `prefix`.
int find_item(GVariant* layout, const std::string& prefix) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" formats hand over new references to props and children, released at the end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  int found = -1;
  const gchar* label = nullptr;
  // An item without a label, such as a separator, cannot match, but its children are still
  // searched.
  if (g_variant_lookup(props, "label", "&s", &label)) {
    std::string plain;
    for (const gchar* c = label; *c; ++c) {
      if (*c != '_') plain += *c;
    }
    // Searching backwards from position 0 can only match at the start: "_Quit now" becomes "Quit
    // now" and matches "Quit". An empty prefix matches the first labelled item.
    if (plain.rfind(prefix, 0) == 0) found = id;
  }
  // A negative found means no match yet, so a matching parent wins over its children and the first
  // match ends the search.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child in the "av" array is wrapped in a variant and must be unwrapped before it has the
    // layout type.
    GVariant* child = g_variant_get_variant(boxed);
    found = find_item(child, prefix);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

// Makes up to three blocking calls: read the icon's menu path, fetch the layout, send the event.
// Handlers on the main loop wait meanwhile, so the registered item cannot change halfway.
void click(const std::string& prefix) {
  if (item_sender.empty()) return say("error no item registered");
  // Shared by all three calls. GLib requires it to be null before each, which holds because every
  // failure returns at once.
  GError* error = nullptr;
  GVariant* menu = g_dbus_connection_call_sync(
      bus, item_sender.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!menu) {
    say(std::string("error menu property: ") + error->message);
    g_error_free(error);
    return;
  }
  GVariant* inner = nullptr;
  g_variant_get(menu, "(v)", &inner);
  // Copied into a std::string because the next lines release the variant that owns the text.
  std::string menu_path = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(menu);

  const gchar* no_props[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for all levels, and an empty property list asks for all
  // properties, labels included.
  GVariant* layout = g_dbus_connection_call_sync(
      bus, item_sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_props), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (!layout) {
    say(std::string("error layout: ") + error->message);
    g_error_free(error);
    return;
  }
  // Child 0 of the reply is the layout's revision number; child 1 is the root item.
  GVariant* root = g_variant_get_child_value(layout, 1);
  int id = find_item(root, prefix);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0) return say("error no item labelled " + prefix);
  GVariant* done =
      g_dbus_connection_call_sync(bus, item_sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                  "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!done) {
    say(std::string("error event: ") + error->message);
    g_error_free(error);
    return;
  }
  g_variant_unref(done);
  say("clicked " + std::to_string(id));
}

gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  // Carries an unfinished line between reads. After "click Qu" and then "it\nclick S", click gets
  // "Quit" and "click S" stays pending.
  static std::string pending;
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  // End of input or a read error stops the program, so a test ends it by closing standard input.
  // An unfinished line is dropped.
  if (n <= 0) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  pending.append(buf, static_cast<std::size_t>(n));
  for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    // The prefix "click " is six characters long; the rest may contain spaces. Other lines are
    // ignored.
    if (line.rfind("click ", 0) == 0) click(line.substr(6));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The notification service's object and name, on the watcher's connection.
bool serve_notifications() {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(NOTIFICATIONS_INTROSPECTION, nullptr);
  static const GDBusInterfaceVTable vtable = {on_notification_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                         nullptr, nullptr, &error)) {
    say(std::string("error register notifications: ") + error->message);
    return false;
  }
  // The outcome arrives later through the main loop, so returning true means only that the name
  // was requested. The callback runs if the name is taken or lost.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer) {
        say("error the notification service's name is taken");
        g_main_loop_quit(loop);
      },
      nullptr, nullptr);
  return true;
}

int main(int argc, char** argv) {
  const bool notifications = argc > 1 && g_strcmp0(argv[1], "--notifications") == 0;
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    say(std::string("error session bus: ") + error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  // The object is exported before the name is requested, so whoever sees the name appear can call
  // it immediately.
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                         nullptr, &error)) {
    say(std::string("error register: ") + error->message);
    return 1;
  }
  // Must exist before any name is requested, since the name-lost callbacks quit it.
  loop = g_main_loop_new(nullptr, FALSE);
  if (notifications && !serve_notifications()) return 1;
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      +[](GDBusConnection*, const gchar*, gpointer) {
        say("error the watcher name is taken");
        g_main_loop_quit(loop);
      },
      nullptr, nullptr);
  // G_IO_HUP wakes on_stdin when the writer closes the pipe without sending data.
  g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  g_main_loop_run(loop);
  return 0;
}
