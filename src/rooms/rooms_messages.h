// Acting inside a room: messages, stopping a turn, obligations, members, presence, typing and the
// pause and archive switches. Each is one POST to the account's cell route, answered with the
// service's JSON unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace rooms {

// The address and body of a turn stop: "{base}/rooms/{roomId}/turns/{turnSeq}/cancel" with the
// room id as one percent-encoded segment, and {"speaker_id": speakerId}.
struct RoomTurnCancel {
  std::string url;
  base::Json body;
};

// Refuses a room id of exactly "." or ".." (it cannot be one path segment); nothing else fails.
base::Result<RoomTurnCancel> room_turn_cancel_url(std::string_view base, std::string_view room_id,
                                                  std::uint64_t turn_seq, std::string speaker_id);

base::Result<base::Json> post_room_message(shell::App& app, std::string room_id, std::string text);
base::Result<base::Json> cancel_room_turn(shell::App& app, std::string room_id, std::uint64_t turn_seq,
                                          std::string speaker_id);
base::Result<base::Json> update_room_obligation(shell::App& app, std::string room_id,
                                                std::string obligation_id, std::string action,
                                                std::optional<std::uint64_t> expected_version,
                                                std::optional<std::string> reason,
                                                std::optional<std::string> assignee_id);

base::Result<base::Json> room_presence(shell::App& app, std::string room_id, bool focused,
                                       std::optional<std::string> device_id);
base::Result<base::Json> room_typing(shell::App& app, std::string room_id, bool typing,
                                     std::optional<std::string> device_id);
base::Result<base::Json> edit_room_members(shell::App& app, std::string room_id, std::vector<std::string> add,
                                           std::vector<std::string> remove);

base::Result<base::Json> unarchive_room(shell::App& app, std::string room_id);
base::Result<base::Json> pause_room(shell::App& app, std::string room_id);
base::Result<base::Json> unpause_room(shell::App& app, std::string room_id);

}  // namespace rooms
