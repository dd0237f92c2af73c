// A window of ours starts in the background its pages last painted (their theme colour, which
// follows the appearance choice), so a dark choice never flashes GTK's light default while the
// page loads. The picture taken as the window maps is kept with the end-to-end pictures.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "checkout/checkout.h"
#include "gtk_support.h"
#include "shell/gtk/core.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* DARK_PAGE = R"(<!doctype html><html><head><meta name="theme-color" content="#101114">
<style>html{background:#101114}</style></head><body></body></html>)";

class FirstPaint : public ext_test::GtkTest {
 protected:
  // An app over `data_dir` whose only page is `page` (none: every page is missing).
  void start(const fs::path& data_dir, std::optional<std::string> page) {
    app_.reset();
    shell::gtk::GtkAppOptions options;
    options.data_dir = data_dir.string();
    options.assets = [page](std::string_view path) -> std::optional<shell::gtk::Asset> {
      if (!page || path != "/index.html") return std::nullopt;
      return shell::gtk::Asset{"text/html", *page, {}};
    };
    auto app = shell::gtk::GtkApp::create(std::move(options));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
  }
};

TEST_F(FirstPaint, ADarkChoiceIsTheBackgroundBeforeThePagePaints) {
  ext_test::TempDir dir;
  const fs::path data = dir.path() / "webview";

  // A page that paints dark: its theme colour is kept for the next start.
  start(data, DARK_PAGE);
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "index.html"}));
  ASSERT_TRUE(pump([&] { return fs::exists(data / "page-background"); }, std::chrono::seconds(20)));

  // The next start, with a page that never paints anything of its own.
  start(data, std::nullopt);
  auto made = app_->create_window({.label = "main", .url = "index.html", .width = 320, .height = 240});
  ASSERT_TRUE(made) << made.error().message;
  auto window = std::static_pointer_cast<shell::gtk::GtkWindowImpl>(*made);
  GtkWidget* widget = GTK_WIDGET(window->gtk_window());
  bool drawn = false;
  g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(widget) && drawn; }));
  gdk_display_sync(gdk_display_get_default());

  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  int width = gdk_window_get_width(gdk_window);
  int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
  ASSERT_NE(shot, nullptr);
  fs::path shots = checkout::source("build/e2e");
  std::error_code ec;
  fs::create_directories(shots, ec);
  gdk_pixbuf_save(shot, (shots / "first-paint-dark.png").c_str(), "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const guchar* centre =
      pixels + (height / 2) * gdk_pixbuf_get_rowstride(shot) + (width / 2) * gdk_pixbuf_get_n_channels(shot);
  EXPECT_LT(centre[0] + centre[1] + centre[2], 3 * 64)
      << "rgb(" << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]) << ") as the window maps";
  g_object_unref(shot);
}

}  // namespace
