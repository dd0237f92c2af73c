// Received files dragged out of a client window on a real X server: the real shell as the drag
// source, the pointer pressed and moved by xdotool, the drop taken by a plain GTK window of this
// process.
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "attach/commands.h"
#include "attach/remote_files.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "shell/gtk/gtk_app.h"
#include "x_window_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Used both as the folder name below the remote drops directory and as the "id" argument. The two
// must match for the command to find the file.
constexpr char ID[] = "drag-out-1";

// GTK returns null when the selection holds no URIs; the loop then does nothing, and g_strfreev
// accepts null. The target is set up with GTK_DEST_DEFAULT_ALL, so GTK finishes the drag itself
// and the handler doesn't have to.
void take_uris(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
  auto* got = static_cast<std::vector<std::string>*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) got->emplace_back(*u);
  g_strfreev(uris);
}

class FileDragOut : public ext_test::XWindowTest {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp and the test body isn't run, but TearDown still is. It
    // therefore has to cope with app_ and target_ being null.
    if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwininfo"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool << " (packages xdotool, x11-utils)";
    }
    shell::gtk::GtkAppOptions options;
    options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
      if (path == "/index.html") return shell::gtk::Asset{"text/html", "<!doctype html><body></body>", {}};
      return std::nullopt;
    };
    auto app = shell::gtk::GtkApp::create(std::move(options));
    if (!app) GTEST_SKIP() << "GTK does not start: " << app.error().message;
    app_ = std::move(*app);
  }
  void TearDown() override {
    if (target_) gtk_widget_destroy(target_);
    // The button state belongs to the X server and would outlive this process. Releasing it here
    // covers a test that stopped between mousedown and mouseup.
    tool({"/usr/bin/xdotool", "mouseup", "1"}, false);
    app_.reset();
  }

  // The answer to a drag arrives long after dispatch has returned. The box is shared so that it
  // can outlive this function, and the caller watches count() while it pumps.
  std::shared_ptr<ipc_test::AnswerBox> send(const std::string& command, const json& args) {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    EXPECT_TRUE(ipc_test::registry_of<attach::register_commands>().dispatch(box->call(command, args), *app_,
                                                                            states_));
    return box;
  }
  void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    tool(std::move(args));
    // The condition is never true, so this turns the GTK loop for the full 150 ms. Source and
    // target both live in this process and see the pointer events only while its loop runs.
    pump([] { return false; }, 150ms);
  }

  // Declared before the two environment settings because their initialisers use its path. They
  // keep both the received files and the log inside the temporary directory.
  test_files::TempDir files_;
  test_files::ScopedEnv cache_{"XDG_CACHE_HOME", (files_.path() / "cache").string()};
  test_files::ScopedEnv data_{"XDG_DATA_HOME", (files_.path() / "data").string()};
  shell::States states_;
  GtkWidget* target_ = nullptr;
};

TEST_F(FileDragOut, TheDropGetsTheFilesAndTheCallIsAnsweredAfterIt) {
  auto drops = attach::remote_drops_dir();
  ASSERT_TRUE(drops);
  // The space in the name makes the test cover URI escaping, as it has to arrive as %20.
  const fs::path file = *drops / ID / "report one.txt";
  fs::create_directories(file.parent_path());
  test_files::write_file(file, "received");

  ASSERT_TRUE(app_->create_window(
      {.label = "main", .url = "index.html", .width = 300, .height = 200, .x = 40, .y = 40}));
  const std::uint64_t main_id = handle_of("main");
  ASSERT_NE(main_id, 0u);
  ext_test::XGeometry from;
  ASSERT_TRUE(pump([&] {
    from = geometry(main_id);
    return from.viewable;
  }));

  std::vector<std::string> got;
  target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(target_), 300, 200);
  // Placed 100 pixels to the right of the source so that the windows don't overlap and the pointer
  // really leaves one before it enters the other.
  gtk_window_move(GTK_WINDOW(target_), from.x + from.width + 100, from.y);
  GtkTargetEntry uri_list[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(target_, GTK_DEST_DEFAULT_ALL, uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(target_, "drag-data-received", G_CALLBACK(take_uris), &got);
  gtk_widget_show(target_);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(target_); }));
  ext_test::XGeometry to;
  // Waits for the requested width too, since the drop point is computed from this geometry.
  ASSERT_TRUE(pump([&] {
    to = geometry(gdk_x11_window_get_xid(gtk_widget_get_window(target_)));
    return to.viewable && to.width == 300;
  }));

  const int x = from.x + from.width / 2, y = from.y + from.height / 2;
  // A drag that can't start still answers null to the page. The message on stderr is what tells it
  // apart from a completed one, so stderr is captured.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_test::describe(
                *send("start_file_drag", {{"id", ID}, {"names", json::array({"report one.txt"})}})->wait()),
            "json null")
      << "no button held: answered at once";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_file_drag failed\n");

  xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  xdo({"mousedown", "1"});
  // "gone.txt" was never created. The final comparison expects one URI, so a name without a file
  // is left out and doesn't stop the drag.
  auto drag = send("start_file_drag", {{"id", ID}, {"names", json::array({"report one.txt", "gone.txt"})}});
  EXPECT_EQ(drag->count(), 0u) << "no answer while the drag goes on";
  auto other = send("desktop_files_log", {{"line", "during the drag"}});
  EXPECT_EQ(other->count(), 1u) << "other calls are answered meanwhile";
  // Moves in five equal parts, the last landing on the target's centre. With centres at x = 190
  // and x = 590 the stops are 270, 350, 430, 510 and 590.
  for (int step = 1; step <= 5; ++step) {
    const int tx = x + (to.x + to.width / 2 - x) * step / 5, ty = y + (to.y + to.height / 2 - y) * step / 5;
    xdo({"mousemove", "--sync", std::to_string(tx), std::to_string(ty)});
  }
  EXPECT_EQ(drag->count(), 0u) << "still held";
  xdo({"mouseup", "1"});
  // Waits for both the answer and the data, so the test doesn't depend on which comes first.
  ASSERT_TRUE(pump([&] { return drag->count() > 0 && !got.empty(); })) << "the drop did not complete";
  EXPECT_EQ(ipc_test::describe(*drag->wait()), "json null");
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(got, std::vector<std::string>{uri});
  g_free(uri);
}

}  // namespace
