// Global shortcuts: keybinder grabs the key on the X root window and reports presses; releases
// come from a filter of our own on the same window, since keybinder reports none.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <keybinder.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "shell/gtk/ext_internal.h"
#include "shell/gtk/extensions.h"

namespace shell::gtk {

namespace {

class KeybinderHotkeys;

struct Binding {
  Accelerator accelerator;
  std::string text;       // as registered
  std::string keystring;  // "<Alt><Shift>g"
  // One key symbol can sit on several physical keys, so the release of any of them has to be
  // recognised.
  std::vector<guint> keycodes;
  // Set from the first press to the release, so that repeats in between are not reported.
  bool down = false;
  KeybinderHotkeys* owner = nullptr;
};

class KeybinderHotkeys final : public Hotkeys {
 public:
  explicit KeybinderHotkeys(ShortcutHandler handler) : handler_(std::move(handler)) {}

  ~KeybinderHotkeys() override {
    // Keybinder and GDK hold bare pointers to the bindings and to this object, so both let go
    // before the bindings are freed.
    on_main_wait([this] {
      for (const auto& b : bindings_) keybinder_unbind_all(b->keystring.c_str());
      if (filtering_) gdk_window_remove_filter(nullptr, &KeybinderHotkeys::filter, this);
      std::lock_guard lock(mu_);
      bindings_.clear();
    });
  }

  base::Result<void> register_shortcut(std::string_view text) override {
    auto accelerator = TRY(parse_accelerator(text));
    // Waiting makes the captures by reference valid. A text that does not parse has already failed
    // on the calling thread.
    return on_main_wait([&] { return bind(std::move(accelerator), std::string(text)); });
  }

  // Compares parsed accelerators, not text. Removing a shortcut that is not registered succeeds.
  base::Result<void> unregister_shortcut(std::string_view text) override {
    auto accelerator = TRY(parse_accelerator(text));
    on_main_wait([&] {
      std::unique_ptr<Binding> gone;
      {
        std::lock_guard lock(mu_);
        auto it = std::find_if(bindings_.begin(), bindings_.end(),
                               [&](const auto& b) { return b->accelerator == accelerator; });
        if (it == bindings_.end()) return;
        // Taken out of the list but kept alive until keybinder has dropped its pointer; the lock
        // is released before that call.
        gone = std::move(*it);
        bindings_.erase(it);
      }
      keybinder_unbind_all(gone->keystring.c_str());
    });
    return {};
  }

  bool is_registered(std::string_view text) const override {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return false;
    std::lock_guard lock(mu_);
    return std::any_of(bindings_.begin(), bindings_.end(),
                       [&](const auto& b) { return b->accelerator == *accelerator; });
  }

 private:
  // Main thread.
  base::Result<void> bind(Accelerator accelerator, std::string text) {
    {
      std::lock_guard lock(mu_);
      for (const auto& b : bindings_) {
        // A duplicate succeeds without a second grab, and the text of the first registration
        // remains the one reported.
        if (b->accelerator == accelerator) return {};
      }
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return base::fail("global shortcuts need a display");
    if (!GDK_IS_X11_DISPLAY(display)) return base::fail("global shortcuts need an X11 display");
    static bool initialised = false;  // once per process, on the main thread
    if (!initialised) {
      keybinder_init();
      // Keys as pressed: "Alt+Shift+G" is the G key with Alt and Shift, not the keysym "G".
      keybinder_set_use_cooked_accelerators(FALSE);
      initialised = true;
    }
    auto b = std::make_unique<Binding>();
    b->accelerator = std::move(accelerator);
    b->text = std::move(text);
    b->keystring = gtk_accelerator(b->accelerator);
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(b->keystring.c_str(), &keyval, &mods);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    // The keyval is 0 when GTK cannot parse the string; otherwise the keymap must have at least
    // one key for it.
    if (keyval == 0 ||
        !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys)) {
      return base::failf("invalid shortcut `{}`: no key of this keyboard makes it", b->text);
    }
    for (gint i = 0; i < n_keys; ++i) b->keycodes.push_back(keys[i].keycode);
    g_free(keys);
    // Keybinder keeps the bare pointer. It stays valid when b moves into the list, because only
    // the unique_ptr moves. If the grab fails, b is freed on return.
    if (!keybinder_bind_full(b->keystring.c_str(), &KeybinderHotkeys::pressed, b.get(), nullptr)) {
      return std::unexpected(shortcut_in_use(fmt::format("the X server refused to grab {}", b->keystring)));
    }
    if (!filtering_) {
      // A null window makes the filter see events of all windows. It is added once, after the
      // first successful grab.
      gdk_window_add_filter(nullptr, &KeybinderHotkeys::filter, this);
      filtering_ = true;
    }
    b->owner = this;
    std::lock_guard lock(mu_);
    bindings_.push_back(std::move(b));
    return {};
  }

  static void pressed(const char*, void* data) {
    auto* b = static_cast<Binding*>(data);
    if (b->down) return;  // auto-repeat
    b->down = true;
    b->owner->report(b->text, ShortcutState::pressed);
  }

  // Every X event our display gets, before GDK turns it into its own.
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<KeybinderHotkeys*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Collected first and reported after the loop, since a handler may register or unregister
    // shortcuts and so change bindings_.
    std::vector<std::string> released;
    for (const auto& b : self->bindings_) {
      // Only the keycode is compared, not the modifiers: for Alt+Shift+G, letting go of Alt first
      // still leaves the release of G to be reported.
      if (b->down &&
          std::find(b->keycodes.begin(), b->keycodes.end(), ev->xkey.keycode) != b->keycodes.end()) {
        b->down = false;
        released.push_back(b->text);
      }
    }
    for (const auto& text : released) self->report(text, ShortcutState::released);
    // The event is only observed, so GDK goes on handling it as usual.
    return GDK_FILTER_CONTINUE;
  }

  void report(const std::string& text, ShortcutState state) {
    if (!handler_) return;
    // The callers are callbacks from C libraries, so a handler's exception is reported here
    // instead of unwinding through them.
    try {
      handler_(text, state);
    } catch (const std::exception& e) {
      rt::report_panic({fmt::format("global shortcut handler: {}", e.what()), {}, {}});
    }
  }

  ShortcutHandler handler_;
  bool filtering_ = false;
  mutable std::mutex mu_;  // bindings_ is changed on the main thread, read anywhere under it
  // Held by pointer so that a Binding keeps its address when the vector grows.
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace

std::shared_ptr<Hotkeys> make_hotkeys(ShortcutHandler handler) {
  return std::make_shared<KeybinderHotkeys>(std::move(handler));
}

}  // namespace shell::gtk
