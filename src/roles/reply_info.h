// The reply information of one chat turn, named by its turn id, the id of the message that
// started it, or both.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "roles/cell_requests.h"
#include "shell/shell.h"

namespace roles {

base::Result<base::Json> chat_reply_info(shell::App& app, std::string agent,
                                         std::optional<std::string> turn_id,
                                         std::optional<std::string> origin_message_id,
                                         const CellTimeouts& timeouts = {});

}  // namespace roles
