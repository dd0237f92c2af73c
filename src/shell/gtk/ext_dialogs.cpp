// Native message and file dialogs, answered asynchronously. Every outside text is shown as plain text:
// the message goes through "%s", never as the format, markup is never enabled, and button
// labels are set as labels, so an underscore is not a mnemonic.
#include <memory>

#include "shell/gtk/core.h"
#include "shell/gtk/ext_internal.h"
#include "shell/gtk/extensions.h"

namespace shell::gtk {

// Walks GTK's list of toplevels and stops at the first match. The window returned is borrowed: the
// caller gets no reference to it.
GtkWindow* toplevel_by_label(std::string_view label) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    // Toplevels that carry no label give null here, which must be ruled out before the comparison
    // with a string_view.
    auto* label_of = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), WINDOW_LABEL_KEY));
    if (label_of && label == label_of) found = GTK_WINDOW(l->data);
  }
  // Frees the list cells only; the windows belong to GTK.
  g_list_free(all);
  return found;
}

namespace {

// The state of one open message dialog, shared by its two signal handlers and deleted with the
// "destroy" connection.
struct Pending {
  DialogButtons buttons;
  DialogAnswer answer;
  bool answered = false;

  void finish(bool affirmative) {
    // The first call wins. A click on OK calls finish(true), then destroying the dialog calls
    // finish(false), which must not answer a second time.
    if (answered) return;
    answered = true;
    if (answer) answer(dialog_choice(buttons, affirmative));
  }
};

void add_button(GtkWidget* dialog, const std::string& label, GtkResponseType response) {
  GtkWidget* button = gtk_button_new_with_label(label.c_str());
  // A button has to be able to be the default before gtk_dialog_set_default_response can pick it.
  gtk_widget_set_can_default(button, TRUE);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
  // Showing the dialog later does not show children added to it, so each button is shown by
  // itself.
  gtk_widget_show(button);
}

// Only OK and Yes are affirmative; Cancel, No and closing the window count as negative. Destroying
// the dialog can free data, so it comes last.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Pending*>(data)->finish(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog that goes without an answer (its parent closed) answers the negative button.
void on_destroy(GtkWidget*, gpointer data) { static_cast<Pending*>(data)->finish(false); }

// Main thread only. It returns as soon as the dialog is shown; the answer comes through the
// signals connected at the end.
void show_dialog(const MessageDialog& d, const std::optional<std::string>& parent_label,
                 DialogAnswer answer) {
  // A label that matches no window leaves parent null, and the dialog then opens on its own and
  // not modal.
  GtkWindow* parent = parent_label ? toplevel_by_label(*parent_label) : nullptr;
  GtkMessageType type = d.kind == DialogKind::error     ? GTK_MESSAGE_ERROR
                        : d.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
  int flags = GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0);
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(flags), type,
                                             GTK_BUTTONS_NONE, "%s", d.message.c_str());
  const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
  // The title is the dialog's own, else the parent window's, else empty; GTK may return null for a
  // window without a title.
  gtk_window_set_title(GTK_WINDOW(dialog), d.title ? d.title->c_str() : parent_title ? parent_title : "");

  // The negative button is added first, so the affirmative one comes after it in each set.
  switch (d.buttons.set) {
    case DialogButtons::Set::ok:
      add_button(dialog, "OK", GTK_RESPONSE_OK);
      break;
    case DialogButtons::Set::ok_cancel:
      add_button(dialog, "Cancel", GTK_RESPONSE_CANCEL);
      add_button(dialog, "OK", GTK_RESPONSE_OK);
      break;
    case DialogButtons::Set::yes_no:
      add_button(dialog, "No", GTK_RESPONSE_NO);
      add_button(dialog, "Yes", GTK_RESPONSE_YES);
      break;
    case DialogButtons::Set::custom:
      if (d.buttons.cancel_label) add_button(dialog, *d.buttons.cancel_label, GTK_RESPONSE_CANCEL);
      add_button(dialog, d.buttons.ok_label, GTK_RESPONSE_OK);
      break;
  }
  // The default must be a response that was added above, and the yes-no set has no OK button.
  gtk_dialog_set_default_response(
      GTK_DIALOG(dialog), d.buttons.set == DialogButtons::Set::yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);

  auto* pending = new Pending{d.buttons, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // The closure's notify is the one place that deletes pending, so the "response" handler uses the
  // same pointer without owning it.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(on_destroy), pending,
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

// The platform's own file chooser (a portal where there is one), answered by its response
// signal: no nested main loop. The pending answer lives as long as the chooser. A chooser whose
// parent window goes answers as cancelled, so the command that opened it is answered.
struct PendingFiles {
  FilesAnswer answer;
  GtkWindow* parent = nullptr;
  // The signal handler's id; 0 means not connected.
  gulong parent_destroyed = 0;

  // Stops listening to the parent; the answer, if still due, is the caller's.
  void forget_parent() {
    if (parent && parent_destroyed) g_signal_handler_disconnect(parent, parent_destroyed);
    parent = nullptr;
    parent_destroyed = 0;
  }
};

constexpr const char* PENDING_KEY = "vantor-pending";

PendingFiles* pending_files(GtkNativeDialog* dialog) {
  return static_cast<PendingFiles*>(g_object_get_data(G_OBJECT(dialog), PENDING_KEY));
}

std::vector<ChosenFile> chosen_files(GtkFileChooser* chooser) {
  std::vector<ChosenFile> out;
  GSList* uris = gtk_file_chooser_get_uris(chooser);
  for (GSList* l = uris; l; l = l->next) {
    auto* uri = static_cast<const char*>(l->data);
    ChosenFile file{std::nullopt, uri};
    GFile* gfile = g_file_new_for_uri(uri);
    if (char* path = g_file_get_path(gfile)) {
      file.path = path;
      g_free(path);
    }
    g_object_unref(gfile);
    out.push_back(std::move(file));
  }
  g_slist_free_full(uris, g_free);
  return out;
}

void on_files_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* pending = pending_files(dialog);
  if (pending) pending->forget_parent();
  if (pending && pending->answer) {
    // The answer is taken out and the field cleared before the call, so it cannot be given twice;
    // a moved-from callable is not guaranteed to be empty.
    FilesAnswer answer = std::move(pending->answer);
    pending->answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The choice is read from the chooser itself, so its reference is released only after this.
      answer(chosen_files(GTK_FILE_CHOOSER(dialog)));
    } else {
      answer(std::nullopt);
    }
  }
  g_object_unref(dialog);  // the reference show_files_dialog kept for the response
}

void on_files_parent_destroyed(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<GtkNativeDialog*>(data);
  // No response comes after this: the chooser is hidden and answers as the person's cancel.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_files_response), nullptr);
  auto* pending = pending_files(dialog);
  FilesAnswer answer;
  if (pending) {
    // Disconnects the very handler that is running, which GLib allows.
    pending->forget_parent();
    answer = std::move(pending->answer);
    pending->answer = nullptr;
  }
  gtk_native_dialog_hide(dialog);
  if (answer) answer(std::nullopt);
  // Releases the reference that on_files_response would have released, had it not been
  // disconnected above. Only one of the two paths may do so.
  g_object_unref(dialog);
}

void show_files_dialog(GtkFileChooserAction action, const std::optional<std::string>& parent_label,
                       const std::optional<std::string>& suggested_name, FilesAnswer answer) {
  GtkWindow* parent = parent_label ? toplevel_by_label(*parent_label) : nullptr;
  // The reference returned here is kept past the end of this function, until the response or the
  // loss of the parent releases it.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Opening allows several files. Saving asks before overwriting and may suggest a name, which GTK
  // accepts only in the save modes.
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
  } else {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name ? suggested_name->c_str() : "");
  }
  auto* pending = new PendingFiles{std::move(answer)};
  // Tied to the chooser, so pending is deleted when the chooser is finalized.
  g_object_set_data_full(G_OBJECT(dialog), PENDING_KEY, pending,
                         [](gpointer data) { delete static_cast<PendingFiles*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_files_response), nullptr);
  if (parent) {
    pending->parent = parent;
    // The handler holds a bare pointer to the chooser. Both ends call forget_parent before
    // releasing the chooser, or a later "destroy" of the parent would reach freed memory.
    pending->parent_destroyed =
        g_signal_connect(parent, "destroy", G_CALLBACK(on_files_parent_destroyed), dialog);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Each method moves its arguments into a task for the main thread, where the dialog is built, so
// the caller need not keep them alive.
class GtkDialogs final : public Dialogs {
 public:
  void message(MessageDialog dialog, std::optional<std::string> parent, DialogAnswer answer) override {
    rt::run_on_main([dialog = std::move(dialog), parent = std::move(parent), answer = std::move(answer)] {
      show_dialog(dialog, parent, answer);
    });
  }

  void open_files(OpenFilesDialog dialog, FilesAnswer answer) override {
    rt::run_on_main([dialog = std::move(dialog), answer = std::move(answer)]() mutable {
      show_files_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, dialog.parent, std::nullopt, std::move(answer));
    });
  }

  void save_file(SaveFileDialog dialog, FilesAnswer answer) override {
    rt::run_on_main([dialog = std::move(dialog), answer = std::move(answer)]() mutable {
      show_files_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, dialog.parent, dialog.suggested_name,
                        std::move(answer));
    });
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace shell::gtk
