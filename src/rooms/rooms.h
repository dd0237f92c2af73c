// The room list, lifecycle and history reads: each is one request to the account's cell route,
// answered with the service's JSON unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace rooms {

// Creates, changes, removes and reads rooms through free functions that take the app and a room
// id, hold no state, and hand back either JSON or an error.
base::Result<base::Json> list_rooms(shell::App& app, std::optional<bool> include_archived);
base::Result<base::Json> create_room(shell::App& app, std::string title, std::vector<std::string> agents);
base::Result<base::Json> get_room(shell::App& app, std::string room_id);
base::Result<base::Json> rename_room(shell::App& app, std::string room_id, std::string title);
base::Result<base::Json> archive_room(shell::App& app, std::string room_id);
base::Result<base::Json> close_room(shell::App& app, std::string room_id);
// Differs from close_room() only by a query flag on the same DELETE, so take care not to swap
// them.
base::Result<base::Json> hard_delete_room(shell::App& app, std::string room_id);

// Without `before` no such bound is sent; without `limit` 50 is asked for.
base::Result<base::Json> get_room_messages(shell::App& app, std::string room_id,
                                           std::optional<std::int64_t> before,
                                           std::optional<std::uint32_t> limit);
// Without `limit` 20 is asked for.
base::Result<base::Json> get_room_decisions(shell::App& app, std::string room_id,
                                            std::optional<std::uint32_t> limit);
// Succeeds with null when a 2xx answer holds no "bullets" array, so callers must handle null.
base::Result<base::Json> room_catchup(shell::App& app, std::string room_id, std::int64_t since);

}  // namespace rooms
