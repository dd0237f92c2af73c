// Desktop notifications over libnotify. Bodies are plain text: a notification service that reads
// markup in bodies gets them escaped, so "<b>" shows as written.
#include <libnotify/notify.h>

#include <memory>
#include <mutex>

#include "shell/gtk/extensions.h"

namespace shell::gtk {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name)
      : app_name_(app_name.empty() ? std::string("vantor") : std::move(app_name)) {}

  base::Result<void> notify(const Notification& n) override {
    // libnotify keeps one proxy to the service for the process; it is not safe to race on it.
    std::lock_guard lock(mu_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
      return base::fail("notification: the notification library did not start");
    }
    // D-Bus carries UTF-8 only.
    GText title(g_utf8_make_valid(n.title.c_str(), static_cast<gssize>(n.title.size())));
    GText body(g_utf8_make_valid(n.body.c_str(), static_cast<gssize>(n.body.size())));
    if (server_reads_markup()) body.reset(g_markup_escape_text(body.get(), -1));
    NotifyNotification* note = notify_notification_new(title.get(), body.get(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (shown) return {};
    std::string why = error ? error->message : "the notification service refused it";
    if (error) g_error_free(error);
    return base::failf("notification: {}", why);
  }

 private:
  std::string app_name_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::string app_name) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace shell::gtk
