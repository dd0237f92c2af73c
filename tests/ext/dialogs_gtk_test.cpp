/*
 * Drives the real GTK dialogs from the thread that runs the main loop and checks what is on screen
 * and what is answered. Each test opens a dialog, pumps the loop until the toplevel list shows it,
 * ends it by closing it or destroying its parent, and pumps again until the callback has stored
 * the answer. The callbacks write into locals of the test, so an answer has to arrive before the
 * test returns.
 */
#include "gtk_support.h"
#include "shell/gtk/core.h"
#include "shell/gtk/extensions.h"

namespace {

using shell::DialogButtons;
using shell::DialogChoice;

// Returns the last visible message dialog among GTK's toplevels, or null when there is none, which
// lets the tests wait for opening and closing alike.
GtkMessageDialog* open_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_MESSAGE_DIALOG(l->data);
  }
  // The caller owns the list but not the windows in it, so only the list is freed.
  g_list_free(all);
  return found;
}

bool chooser_open() {
  bool found = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = true;
  }
  g_list_free(all);
  return found;
}

class Dialogs : public ext_test::GtkTest {};

TEST_F(Dialogs, OutsideTextIsShownAsWrittenAndTheAnswerComesLater) {
  auto dialogs = shell::gtk::make_dialogs();
  std::optional<DialogChoice> got;
  // Holds printf directives, markup, an entity and a mnemonic underscore. Text used as a format or
  // as markup would come out different.
  std::string text = "50% done: %s %n <b>bold</b> &amp; _under";
  dialogs->message(
      {text, "Title <i>x</i>", shell::DialogKind::warning, {DialogButtons::Set::ok_cancel, "", {}}},
      std::nullopt, [&](DialogChoice c) { got = c; });
  ASSERT_TRUE(pump([] { return open_dialog() != nullptr; }));
  GtkMessageDialog* d = open_dialog();
  gchar* shown = nullptr;
  // Starts as the opposite of the expected value, as `type` does with another message type, so a
  // property that was not read fails the checks.
  gboolean markup = TRUE;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(d, "text", &shown, "use-markup", &markup, "message-type", &type, nullptr);
  EXPECT_EQ(std::string(shown), text);
  g_free(shown);
  EXPECT_FALSE(markup);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Title <i>x</i>");
  EXPECT_FALSE(got) << "no answer before a choice";

  // Closing it from the title bar is the negative button.
  gtk_window_close(GTK_WINDOW(d));
  ASSERT_TRUE(pump([&] { return got.has_value(); }));
  EXPECT_EQ(*got, (DialogChoice{false, "Cancel"}));
  EXPECT_TRUE(pump([] { return open_dialog() == nullptr; }));
}

TEST_F(Dialogs, DialogOverAWindowThatClosesAnswersTheNegativeButton) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The label stored under this key is how the dialog finds its parent from "desktop-x". The copy
  // is freed along with the window's data.
  g_object_set_data_full(G_OBJECT(parent), shell::gtk::WINDOW_LABEL_KEY, g_strdup("desktop-x"), g_free);
  gtk_window_set_title(GTK_WINDOW(parent), "Agent window");
  gtk_widget_show(parent);

  auto dialogs = shell::gtk::make_dialogs();
  std::optional<DialogChoice> got;
  dialogs->message(
      {"Install now?", {}, shell::DialogKind::info, {DialogButtons::Set::custom, "Install", "Later"}},
      "desktop-x", [&](DialogChoice c) { got = c; });
  ASSERT_TRUE(pump([] { return open_dialog() != nullptr; }));
  GtkMessageDialog* d = open_dialog();
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), GTK_WINDOW(parent));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Agent window") << "no title: the parent's";

  // GTK takes the dialog down with its parent, so `d` must not be used from here on.
  gtk_widget_destroy(parent);
  ASSERT_TRUE(pump([&] { return got.has_value(); }));
  EXPECT_EQ(*got, (DialogChoice{false, "Later"}));
}

TEST_F(Dialogs, FileDialogsOverAWindowThatClosesAnswerCancel) {
  // The chooser would start a session bus of its own and keep it, and that bus going away at the
  // end of the process ends the process; it works as well without one.
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied to a string because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> bus_address;
  if (before) bus_address = before;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantor-no-bus", 1);
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "pick");
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(parent), shell::gtk::WINDOW_LABEL_KEY, g_strdup("desktop-files"), g_free);
    gtk_widget_show(parent);

    auto dialogs = shell::gtk::make_dialogs();
    // The outer optional tells whether an answer came, the inner one whether files were chosen. A
    // cancelled dialog is an outer value holding an empty inner one.
    std::optional<std::optional<std::vector<shell::ChosenFile>>> got;
    auto answer = [&](std::optional<std::vector<shell::ChosenFile>> files) { got = std::move(files); };
    if (save) {
      dialogs->save_file({"desktop-files", "report.txt"}, answer);
    } else {
      dialogs->open_files({"desktop-files"}, answer);
    }
    ASSERT_TRUE(pump(chooser_open));
    EXPECT_FALSE(got) << "no answer before the window goes";

    gtk_widget_destroy(parent);
    ASSERT_TRUE(pump([&] { return got.has_value(); })) << "the command is answered";
    EXPECT_EQ(*got, std::nullopt) << "as cancelled";
    // The chooser must be gone before the next round, or its wait for an open chooser would be met
    // by this one.
    EXPECT_TRUE(pump([] { return !chooser_open(); }));
  }
  // A variable that was unset before is unset again, since an empty value is not the same as none.
  if (bus_address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
