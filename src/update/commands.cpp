#include "update/commands.h"

namespace update {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task("check_for_update", ipc::not_built_yet<Json>, ipc::opt_flag("quiet"));
  r.task("install_update", ipc::not_built_yet<void>);
}

}  // namespace update
