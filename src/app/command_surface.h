// The one place that gathers every module's commands into the registry the shell dispatches to.
#pragma once

#include <memory>

#include "base/result.h"
#include "ipc/registry.h"

namespace app {

// Registers the commands of every owning module and freezes the registry; fails when a name is
// bad or registered twice.
base::Result<std::shared_ptr<const ipc::Registry>> build_command_surface();

}  // namespace app
