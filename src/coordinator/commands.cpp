/*
 * Registers the "set_ui_locale" command, which hands its optional "locale" text to
 * set_ui_locale_value and then reports success.
 */
#include "coordinator/commands.h"

#include "coordinator/urls.h"

namespace coordinator {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick(
      "set_ui_locale",
      [](std::optional<std::string> locale) -> base::Result<void> {
        set_ui_locale_value(locale);
        return {};
      },
      ipc::opt_text("locale"));
}

}  // namespace coordinator
