#include "coordinator/commands.h"

namespace coordinator {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick("set_ui_locale", ipc::not_built_yet<void>, ipc::opt_text("locale"));
}

}  // namespace coordinator
