// Opening URLs, files and folders in their default applications: GIO's handler for the URI
// first; when no desktop entry claims it, xdg-open, which also knows the desktop's own settings.
#include <gio/gio.h>

#include <memory>

#include "base/log.h"
#include "base/url.h"
#include "shell/gtk/acl.h"
#include "shell/gtk/extensions.h"

namespace shell::gtk {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

base::Result<void> launch(const std::string& uri, const std::string& shown) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string why = error ? error->message : "no application opens it";
  if (error) g_error_free(error);
  GText xdg_open(g_find_program_in_path("xdg-open"));
  if (!xdg_open) return base::failf("open {}: {}", shown, why);
  // An argument vector, never a command line; the URI starts with its scheme or "file:".
  gchar* argv[] = {xdg_open.get(), const_cast<gchar*>(uri.c_str()), nullptr};
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &error)) {
    std::string spawn_error = error ? error->message : "failed";
    if (error) g_error_free(error);
    return base::failf("open {}: {}; xdg-open: {}", shown, why, spawn_error);
  }
  return {};
}

base::Result<std::string> file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) return base::failf("open {}: the path is not absolute", path.string());
  GError* error = nullptr;
  GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) {
    std::string why = error ? error->message : "not a file name";
    if (error) g_error_free(error);
    return base::failf("open {}: {}", path.string(), why);
  }
  return std::string(uri.get());
}

class GioOpener final : public Opener {
 public:
  base::Result<void> open_url(std::string_view url) override {
    auto parsed = base::Url::parse(url);
    if (!parsed) return base::failf("Not allowed to open url {}", url);
    std::string href = parsed->href();
    // Every opener rule, the sms numbers included: the permission lists already decided which
    // caller may use which.
    if (!opener_url_allowed(href, true)) return base::failf("Not allowed to open url {}", url);
    return launch(href, href);
  }

  base::Result<void> open_path(const std::filesystem::path& path) override {
    return launch(TRY(file_uri(path)), path.string());
  }

  base::Result<void> reveal_item_in_dir(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return base::failf("reveal {}: the path is not absolute", path.string());
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return base::failf("reveal {}: no such file or folder", path.string());
    std::filesystem::path folder = path.parent_path();
    return launch(TRY(file_uri(folder)), folder.string());
  }
};

}  // namespace

std::shared_ptr<Opener> make_opener() { return std::make_shared<GioOpener>(); }

}  // namespace shell::gtk
