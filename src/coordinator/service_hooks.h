// The bodies of the three process-wide service hooks, installed once by the setup steps.
#pragma once

#include "account/session.h"

namespace coordinator {

inline constexpr char APP_NEEDS_UPDATE_EVENT[] = "coord://app-needs-update";

// Sets the step-up, session-expired and app-needs-update hooks, in that order, each with its own
// copy of `app`: a step-up demand and an expired session end the session (the UI hears
// "coord://session-ended"), a too-old client sends "coord://app-needs-update" (null) to every
// window. A hook already set stays; the new one is dropped without a word.
void install_service_hooks(const account::AppHandle& app);

}  // namespace coordinator
