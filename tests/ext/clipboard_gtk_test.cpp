// Copied text outlives the client: when the event loop ends, the clipboard goes to the clipboard
// manager (a stand-in of ours on the test display).
#include <fstream>
#include <sstream>

#include "checkout/checkout.h"
#include "gtk_support.h"
#include "shell/gtk/extensions.h"

namespace {

class ClipboardAtExit : public ext_test::GtkTest {};

TEST_F(ClipboardAtExit, CopiedTextGoesToTheClipboardManager) {
  ext_test::TempDir dir;
  const auto saved = dir.path() / "saved";
  std::string ready;
  auto manager = ext_test::Daemon::start(
      {checkout::built(VANTOR_CLIPBOARD_MANAGER).string(), "{fd}", saved.string()}, &ready);
  ASSERT_TRUE(manager) << "the stand-in clipboard manager did not start";

  auto window = app_->create_window({.label = "main"});
  ASSERT_TRUE(window) << window.error().message;
  const std::string text = "copy, then quit ✓";
  ASSERT_TRUE(shell::gtk::make_clipboard()->write_text(text));
  // The last window closes inside the loop, which then ends as a quit would.
  g_timeout_add(
      50,
      [](gpointer w) {
        static_cast<shell::Window*>(w)->close();
        return G_SOURCE_REMOVE;
      },
      window->get());
  EXPECT_EQ(app_->run(), 0);

  std::ifstream in(saved, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), text) << "the manager holds the text before the loop's end returns";
}

}  // namespace
