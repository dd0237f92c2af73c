// Notifications through libnotify to a notification service on a private session bus: a small
// service of the test's own, on a connection and a thread of its own, records what arrives.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2e/notifications_interface.h"
#include "shell/gtk/extensions.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// Plays the desktop's notification daemon. The constructor returns once the name is owned, has
// failed or 10 seconds have passed, so a test checks ready() before it sends anything.
class NotificationService {
 public:
  struct Received {
    std::string app_name, summary, body;
    bool operator==(const Received&) const = default;
  };

  // A service that reads markup in bodies, until told otherwise.
  explicit NotificationService(const std::string& address) {
    // The address is captured by value because the thread may still need it after the
    // constructor's argument is gone. Starting the thread in the body means that all members, the
    // mutex included, exist by then.
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return state_ != State::starting; });
  }
  ~NotificationService() {
    if (loop_) g_main_loop_quit(loop_);
    // Once joined, the thread has given up the name and closed its connection, so the bus has no
    // notification service left when the destructor returns.
    thread_.join();
  }
  void set_markup(bool markup) { markup_ = markup; }
  bool ready() {
    std::lock_guard lock(mu_);
    return state_ == State::owned;
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  enum class State { starting, owned, failed };

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when the object and
    // name are registered. With this one pushed they run in loop_ on this thread, and the service
    // can answer while the test's thread is blocked in a call.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // The message bus flag makes GDBus send the Hello call that a bus expects before it gives a
    // connection its unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint object = 0, name = 0;
    if (connection) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(NOTIFICATIONS_INTROSPECTION, nullptr);
      static const GDBusInterfaceVTable vtable = {&NotificationService::method, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that finds the name
      // also finds something that answers.
      object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                 node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // The first callback runs when the name is acquired, the second when it is lost or cannot be
      // had.
      name = g_bus_own_name_on_connection(
          connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotificationService*>(self)->set(State::owned);
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotificationService*>(self)->set(State::failed);
          },
          this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(connection, object);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    } else {
      set(State::failed);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // A failure overrides every state, while owned only replaces starting: owned then failed ends as
  // failed, and failed then owned stays failed.
  void set(State s) {
    std::lock_guard lock(mu_);
    if (state_ == State::starting || s == State::failed) state_ = s;
    cv_.notify_all();
  }

  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The & in the format borrows pointers into params instead of copying, so the strings are
      // copied into Received before params goes away. The null arguments skip the actions, hints
      // and timeout.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard lock(self->mu_);
        // Stored before the reply is sent, so a caller that has its reply already finds the entry
        // in received().
        self->received_.push_back({app, summary, body});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (m == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      // This capability tells a client that bodies are parsed as markup, and so that plain text
      // has to be escaped.
      if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "vantor", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Atomic because the test's thread sets it while the service's thread reads it.
  std::atomic<bool> markup_{true};
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  std::vector<Received> received_;
};

class Notifier : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto bus = ext_test::session_bus(&why);
    if (!bus) GTEST_SKIP() << "no session bus: " << why;
    // session_bus() also exports the address to the environment; this copy is for the service's
    // own connection.
    address_ = *bus;
  }
  std::string address_;
};

TEST_F(Notifier, BodiesArePlainTextWhateverTheServiceReads) {
  auto notifier = shell::gtk::make_notifier("Vantor Chat");
  std::string body = "a <b>bold</b> & \"quoted\" claim";
  // A lone 0xE9 byte is not valid UTF-8. The notifier is expected to put U+FFFD in its place, the
  // bytes EF BF BD.
  std::string invalid_utf8 = "caf\xe9";
  {
    NotificationService service(address_);
    ASSERT_TRUE(service.ready());
    auto shown = notifier->notify({"Reply from <Ada>", body});
    ASSERT_TRUE(shown) << shown.error().message;
    ASSERT_TRUE(notifier->notify({invalid_utf8, invalid_utf8}));
    // The same notifier must now send the same body unescaped, so it cannot rely on the
    // capabilities it saw for the first message. The summary is expected unescaped in both cases.
    service.set_markup(false);
    ASSERT_TRUE(notifier->notify({"Reply from <Ada>", body}));
    EXPECT_EQ(
        service.received(),
        (std::vector<NotificationService::Received>{
            {"Vantor Chat", "Reply from <Ada>", "a &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; claim"},
            {"Vantor Chat", "caf\xef\xbf\xbd", "caf\xef\xbf\xbd"},
            {"Vantor Chat", "Reply from <Ada>", body}}));
  }
  // With no service on the bus the failure comes back as a value.
  auto gone = notifier->notify({"t", "b"});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("notification: ")) << gone.error().message;
}

}  // namespace
