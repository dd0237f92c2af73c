/*
 * Binds the named arguments of one IPC command to report_ui_signal, the last three of them
 * optional.
 */
#include "signals/commands.h"

#include "signals/ui_signal.h"

namespace signals {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick("report_ui_signal", &report_ui_signal, ipc::text("code"), ipc::text("severity"),
          ipc::opt_text("errorClass"), ipc::opt_json_value("frames"), ipc::opt_json_value("attrs"));
}

}  // namespace signals
