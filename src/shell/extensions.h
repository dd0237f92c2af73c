// The shell's extensions as the core sees them: global shortcuts, the opener, native message and
// file dialogs, desktop notifications, the clipboard and drags of files out of a window. The GTK
// implementations live in shell/gtk (extensions.h there), the recording ones for tests in shell/fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

// ---------------------------------------------------------------- global shortcuts

// An accelerator text such as "Alt+Shift+G": modifiers (Control or Ctrl, Alt, Shift, Super;
// CommandOrControl and CmdOrCtrl mean Control here), then one key, joined by "+". Names are
// matched without regard to case.
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the X key name: "g", "space", "F5", "Return"
  bool operator==(const Accelerator&) const = default;
};

base::Result<Accelerator> parse_accelerator(std::string_view text);
// GTK's form of the same accelerator: "<Alt><Shift>g".
std::string gtk_accelerator(const Accelerator& accelerator);

// "shortcut.in_use: That shortcut is already used by another app ({platform_error})."
std::string shortcut_in_use_text(std::string_view platform_error);
// That text as an error of the kind is_shortcut_in_use() tells apart.
base::Error shortcut_in_use(std::string_view platform_error);
bool is_shortcut_in_use(const base::Error& error);

enum class ShortcutState { pressed, released };
// Called on the main thread, with the accelerator text as it was registered.
using ShortcutHandler = std::function<void(const std::string& shortcut, ShortcutState state)>;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Registering a shortcut that is registered already succeeds (and keeps the first text). One
  // that another program holds fails with shortcut_in_use_text(). Callable from any thread.
  virtual base::Result<void> register_shortcut(std::string_view accelerator) = 0;
  // Unregistering one that is not registered succeeds.
  virtual base::Result<void> unregister_shortcut(std::string_view accelerator) = 0;
  virtual bool is_registered(std::string_view accelerator) const = 0;
};

// ---------------------------------------------------------------- opener

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL in its default application. Only URLs the opener's rules admit (http, https,
  // mailto, tel, and North American sms numbers) are opened; anything else is refused.
  virtual base::Result<void> open_url(std::string_view url) = 0;
  // Opens a local file or folder in its default application.
  virtual base::Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows the folder that holds `path`.
  virtual base::Result<void> reveal_item_in_dir(const std::filesystem::path& path) = 0;
};

// ---------------------------------------------------------------- message dialogs

enum class DialogKind { info, warning, error };

struct DialogButtons {
  enum class Set { ok, ok_cancel, yes_no, custom };
  Set set = Set::ok;
  // custom: the labels, plain text; without a cancel label the dialog has one button.
  std::string ok_label;
  std::optional<std::string> cancel_label;
  bool operator==(const DialogButtons&) const = default;
};

struct MessageDialog {
  std::string message;  // plain text, never markup or a format
  std::optional<std::string> title;
  DialogKind kind = DialogKind::info;
  DialogButtons buttons;
  bool operator==(const MessageDialog&) const = default;
};

struct DialogChoice {
  bool confirmed = false;  // the OK, Yes or custom OK button
  // "Ok", "Cancel", "Yes", "No", or the custom label of the button chosen. Closing the dialog
  // without a button counts as the negative one ("Ok" when there is only one).
  std::string button;
  bool operator==(const DialogChoice&) const = default;
};

// The choice for a button, by whether it was the affirmative one.
DialogChoice dialog_choice(const DialogButtons& buttons, bool affirmative);

using DialogAnswer = std::function<void(DialogChoice)>;

// ---------------------------------------------------------------- file dialogs

// One file a file dialog answered: its local path (native bytes), or, for an entry with none,
// the URI the dialog gave.
struct ChosenFile {
  std::optional<std::string> path;
  std::string uri;
  bool operator==(const ChosenFile&) const = default;
};

// Each dialog sets only what is named here; title, filters and folder are the platform's own.
struct OpenFilesDialog {
  std::optional<std::string> parent;  // the label of the window it is modal to
  bool operator==(const OpenFilesDialog&) const = default;
};

// Asks before replacing an existing file.
struct SaveFileDialog {
  std::optional<std::string> parent;
  std::string suggested_name;
  bool operator==(const SaveFileDialog&) const = default;
};

// The files in the dialog's order, or none when the person cancelled or the parent window went.
// Runs at most once; when the dialog goes without an answer the callback is dropped uncalled,
// which callers read as cancel.
using FilesAnswer = std::function<void(std::optional<std::vector<ChosenFile>>)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the dialog over the window labelled `parent` (or none) and returns at once; `answer`
  // runs on the main thread when the person has chosen. Callable from any thread.
  virtual void message(MessageDialog dialog, std::optional<std::string> parent, DialogAnswer answer) = 0;
  // Several files (never folders); same threading as message().
  virtual void open_files(OpenFilesDialog dialog, FilesAnswer answer) = 0;
  // At most one file.
  virtual void save_file(SaveFileDialog dialog, FilesAnswer answer) = 0;
};

// ---------------------------------------------------------------- screen

// A rectangle of the desktop in physical pixels.
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenArea&) const = default;
};

struct MonitorArea {
  ScreenArea rect;
  ScreenArea work_area;  // the part panels and docks leave free
  bool operator==(const MonitorArea&) const = default;
};

// The pointer in physical root coordinates, its left button, and the monitors in the system's
// order (none when they were not asked for or cannot be read).
struct ScreenReading {
  double x = 0;
  double y = 0;
  bool left_button_down = false;
  std::optional<std::vector<MonitorArea>> monitors;
};

// The answer where the window system offers no pointer or monitors to read.
inline constexpr std::string_view SCREEN_UNAVAILABLE = "unavailable";

// Another application's top-level window as one of ours that follows it sees it; physical pixels.
struct TargetGeometry {
  // gone: no such window any more; hidden: minimised, or its frame cannot be read.
  enum class Kind : std::uint8_t { visible, hidden, gone };
  Kind kind = Kind::hidden;
  bool front = false;  // the active window is the target or one of the follower's own
  // Set when visible: the frame as drawn (the manager's decorations in, a client-drawn shadow
  // out), and the work area of the monitor it lies on most.
  double x = 0, y = 0, width = 0, height = 0;
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  bool operator==(const TargetGeometry&) const = default;
};

// One of our own windows as the same visit read it; none where it could not be read (a handle
// that names none of ours, or none given).
struct OwnWindowReading {
  std::optional<double> scale;
  std::optional<double> outer_width;  // physical pixels, frame included
  bool visible = false;
};

struct FollowReading {
  TargetGeometry target;
  OwnWindowReading badge;
  OwnWindowReading panel;
};

class ScreenQueries {
 public:
  virtual ~ScreenQueries() = default;
  // One reading, made on the main thread: inline there, carried there and awaited from any other
  // thread. Fails when the pointer cannot be read.
  virtual base::Result<ScreenReading> read(bool with_monitors) = 0;

  // The target window (front counts `own` too) and two of our windows, by native handle, in one
  // visit to the main thread, awaited as read() is. Fails where windows cannot be read at all.
  virtual base::Result<FollowReading> follow(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                             std::optional<std::uint64_t> badge,
                                             std::optional<std::uint64_t> panel) {
    (void)target, (void)own, (void)badge, (void)panel;
    return base::fail(std::string(SCREEN_UNAVAILABLE));
  }
  // Stacks our window `window` directly above `target`, never activating it. Posted; failures are
  // dropped.
  virtual void raise_above(std::uint64_t window, std::uint64_t target) { (void)window, (void)target; }
};

// ---------------------------------------------------------------- notifications

struct Notification {
  std::string title;  // plain text
  std::string body;   // plain text; whatever looks like markup is shown as written
  bool operator==(const Notification&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands the notification to the desktop's notification service; returns once it took it (or
  // refused). Blocks on the session bus: call it from a task, not the main thread.
  virtual base::Result<void> notify(const Notification& notification) = 0;
};

// ---------------------------------------------------------------- clipboard

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, "" when it holds none. `done` runs on the main thread.
  virtual void read_text(std::function<void(base::Result<std::string>)> done) = 0;
  // Callable from any thread.
  virtual base::Result<void> write_text(std::string_view text) = 0;
};

// ---------------------------------------------------------------- dragging files out

class FileDrags {
 public:
  virtual ~FileDrags() = default;
  // On the main thread, while the primary button is held down (the press that began the drag in
  // the page): starts dragging these local files and folders out of the window labelled `label`,
  // as a copy only. Returns at once; `ended` runs once, on the main thread, when the drag is over,
  // however it ended. Fails, and never calls `ended`, when no drag can start.
  virtual base::Result<void> drag_files(std::string_view label,
                                        const std::vector<std::filesystem::path>& paths,
                                        std::function<void()> ended) = 0;
};

}  // namespace shell
