// A room's meeting sessions and the meeting plans that send an agent to a meeting. Each is one
// request to the account's cell route, answered with the service's JSON unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace rooms {

enum class MeetingMode { Notes, TakePart };

// Byte for byte: "notes" or "take_part", nothing trimmed, no other spelling.
std::optional<MeetingMode> parse_meeting_mode(std::string_view text);

inline constexpr std::string_view UNKNOWN_MEETING_MODE = "unknown meeting mode";

// The organizer's approval of capture, as the user confirmed it here.
struct ConsentEvent {
  std::string event_uid;
};
// {"event_kind":"organizer_approved","event_uid":…,"evidence":{"confirmed_in_vantor":true}}
base::Json consent_event_json(const ConsentEvent& event);

base::Result<base::Json> list_room_sessions(shell::App& app, std::string room_id);
base::Result<base::Json> get_room_session_capabilities(shell::App& app, std::string room_id);
base::Result<base::Json> end_room_session(shell::App& app, std::string room_id, std::string session_id);
base::Result<base::Json> admit_room_session(shell::App& app, std::string room_id, std::string session_id);
base::Result<base::Json> set_room_session_mode(shell::App& app, std::string room_id, std::string session_id,
                                               std::string mode);
base::Result<base::Json> approve_room_session_capture(shell::App& app, std::string room_id,
                                                      std::string session_id, std::string event_uid);

// The plan is the UI's and goes out as it came, whatever JSON it is.
base::Result<base::Json> preview_meeting_plan(shell::App& app, base::Json body);
base::Result<base::Json> send_agent_to_meeting(shell::App& app, base::Json body);

}  // namespace rooms
