#include "coordinator/hooks.h"

namespace coordinator {

ServiceHooks& service_hooks() {
  // Never destroyed: a hook may run on a task thread while the process exits.
  static auto* hooks = new ServiceHooks();
  return *hooks;
}

}  // namespace coordinator
