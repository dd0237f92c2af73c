// The window shell of the executable: the GTK/WebKitGTK shell with the single-instance guard,
// the embedded assets, the command dispatcher and the tray.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/run.h"
#include "desktop/tray.h"

namespace app::gtk {

class GtkShellBuilder final : public ShellBuilder {
 public:
  base::Result<std::unique_ptr<Shell>> build(context::AppContext context, Application& app,
                                             ShellAssembly assembly) override;
};

inline constexpr int TRAY_ICON_SIZE = 36;
inline constexpr int DRAG_ICON_SIZE = 128;
// The application's icon in `size` x `size` RGBA pixels, row by row.
std::vector<std::uint8_t> app_icon_pixels(int size);
// The tray icon's 36 x 36 RGBA pixels (5,184 bytes).
std::vector<std::uint8_t> tray_icon_pixels();

// Whether the window with this label is the active one of the window manager (the input focus
// where the manager names none); on the main thread.
base::Result<bool> window_has_focus(std::string_view label);

// The tray icon through the desktop's status-notifier host. Refused when no host is on the session
// bus: an icon nobody shows would hide the client for good.
std::shared_ptr<desktop::TrayHost> make_tray_host(std::optional<std::filesystem::path> icon_dir);

}  // namespace app::gtk
