// A model-change offer that the service makes for some of the user's agents: reading its current
// document and accepting or dismissing it. Both hand the answer back as text for the UI to parse.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"

namespace agents {

// Where the card is shown: "room" for exactly that text, "direct" for anything else.
std::string_view proposal_surface(std::string_view surface);

// GET {route}/me/model-proposals/{id}?surface=...
base::Result<std::string> model_proposal(const account::AppHandle& app, std::string_view proposal_id,
                                         std::string_view surface);

// POST {route}/me/model-proposals/{id}/{accept|dismiss} {"surface"}; any other decision is
// "unknown decision".
base::Result<std::string> decide_model_proposal(const account::AppHandle& app, std::string_view proposal_id,
                                                std::string_view decision, std::string_view surface);

}  // namespace agents
