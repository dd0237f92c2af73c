// The window shell of the executable: the GTK/WebKitGTK shell with the single-instance guard,
// the embedded assets, the command dispatcher and the tray.
#pragma once

#include <memory>

#include "app/run.h"
#include "desktop/tray.h"

namespace app::gtk {

class GtkShellBuilder final : public ShellBuilder {
 public:
  base::Result<std::unique_ptr<Shell>> build(context::AppContext context, Application& app,
                                             ShellAssembly assembly) override;
};

// The tray icon through the desktop's status-notifier host. Refused when no host is on the session
// bus: an icon nobody shows would hide the client for good.
std::shared_ptr<desktop::TrayHost> make_tray_host(std::optional<std::filesystem::path> icon_dir);

}  // namespace app::gtk
