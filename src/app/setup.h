// The setup hook: once, on the main thread, when the event loop is ready (the main window exists,
// hidden) and before any command is served. Nothing in it fails; a step that cannot do its work
// goes on with less or writes one line to standard error.
#pragma once

#include "app/application.h"

namespace app {

void setup_app(Application& app);

}  // namespace app
