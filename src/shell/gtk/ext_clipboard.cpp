// The clipboard's text through GTK (the CLIPBOARD selection, what copy and paste use).
#include <memory>

#include "shell/gtk/ext_internal.h"
#include "shell/gtk/extensions.h"

namespace shell::gtk {

namespace {

using TextDone = std::function<void(base::Result<std::string>)>;

class GtkClipboardText final : public Clipboard {
 public:
  void read_text(TextDone done) override {
    // GTK is called on the main thread only; the answer comes later through done, which the
    // mutable lambda can move out.
    rt::run_on_main([done = std::move(done)]() mutable {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // The C callback carries one pointer, so the heap copy of done travels in it and is
            // taken back and freed here after its one call. A clipboard without text answers an
            // empty string, not an error.
            std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
            (*done)(std::string(text ? text : ""));
          },
          new TextDone(std::move(done)));
    });
  }

  base::Result<void> write_text(std::string_view text) override {
    // GTK takes the length as a gint, so a longer text would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(G_MAXINT))
      return base::fail("write the clipboard: the text is too long");
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return base::fail("write the clipboard: the text is not valid UTF-8");
    }
    std::string copy(text);
    // Capturing copy by reference holds because on_main_wait returns only after the lambda has
    // run.
    on_main_wait([&copy] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.data(),
                             static_cast<gint>(copy.size()));
    });
    return {};
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<GtkClipboardText>(); }

}  // namespace shell::gtk
