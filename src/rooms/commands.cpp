/*
 * Binds the names of the room and meeting commands to the functions that carry them out. The
 * functions are passed directly, without lambdas, so the readers after each name have to fit the
 * whole parameter list, beginning with ipc::app_handle. Keys are in camel case while the C++
 * parameters use snake case; the position of a reader links the two.
 */
#include "rooms/commands.h"

#include "rooms/meetings.h"
#include "rooms/rooms.h"
#include "rooms/rooms_messages.h"

namespace rooms {

// A new parameter on one of these functions, even one with a default, needs a reader here too,
// because a function pointer does not carry default arguments.
void register_commands(ipc::Registry& r) {
  // Both ids are plain text, so swapping their readers would compile and put the session id where
  // the room id belongs.
  r.task("admit_room_session", admit_room_session, ipc::app_handle, ipc::text("roomId"),
         ipc::text("sessionId"));
  r.task("approve_room_session_capture", approve_room_session_capture, ipc::app_handle, ipc::text("roomId"),
         ipc::text("sessionId"), ipc::text("eventUid"));
  r.task("archive_room", archive_room, ipc::app_handle, ipc::text("roomId"));
  r.task("cancel_room_turn", cancel_room_turn, ipc::app_handle, ipc::text("roomId"), ipc::u64("turnSeq"),
         ipc::text("speakerId"));
  r.task("close_room", close_room, ipc::app_handle, ipc::text("roomId"));
  r.task("create_room", create_room, ipc::app_handle, ipc::text("title"), ipc::text_list("agents"));
  // Both lists are read in the same way; just their position tells the members to add from those
  // to remove.
  r.task("edit_room_members", edit_room_members, ipc::app_handle, ipc::text("roomId"), ipc::text_list("add"),
         ipc::text_list("remove"));
  r.task("end_room_session", end_room_session, ipc::app_handle, ipc::text("roomId"), ipc::text("sessionId"));
  r.task("get_room", get_room, ipc::app_handle, ipc::text("roomId"));
  r.task("get_room_decisions", get_room_decisions, ipc::app_handle, ipc::text("roomId"),
         ipc::opt_u32("limit"));
  // "before" may be left out here, whereas room_catchup requires its "since".
  r.task("get_room_messages", get_room_messages, ipc::app_handle, ipc::text("roomId"), ipc::opt_i64("before"),
         ipc::opt_u32("limit"));
  r.task("get_room_session_capabilities", get_room_session_capabilities, ipc::app_handle,
         ipc::text("roomId"));
  r.task("hard_delete_room", hard_delete_room, ipc::app_handle, ipc::text("roomId"));
  r.task("list_room_sessions", list_room_sessions, ipc::app_handle, ipc::text("roomId"));
  r.task("list_rooms", list_rooms, ipc::app_handle, ipc::opt_flag("includeArchived"));
  r.task("pause_room", pause_room, ipc::app_handle, ipc::text("roomId"));
  r.task("post_room_message", post_room_message, ipc::app_handle, ipc::text("roomId"), ipc::text("text"));
  // The body is taken as one JSON value, and preview_meeting_plan passes it on as the request
  // body; send_agent_to_meeting below works the same way.
  r.task("preview_meeting_plan", preview_meeting_plan, ipc::app_handle, ipc::json_value("body"));
  r.task("rename_room", rename_room, ipc::app_handle, ipc::text("roomId"), ipc::text("title"));
  r.task("room_catchup", room_catchup, ipc::app_handle, ipc::text("roomId"), ipc::i64("since"));
  r.task("room_presence", room_presence, ipc::app_handle, ipc::text("roomId"), ipc::flag("focused"),
         ipc::opt_text("deviceId"));
  r.task("room_typing", room_typing, ipc::app_handle, ipc::text("roomId"), ipc::flag("typing"),
         ipc::opt_text("deviceId"));
  r.task("send_agent_to_meeting", send_agent_to_meeting, ipc::app_handle, ipc::json_value("body"));
  // The mode arrives as free text; set_room_session_mode turns away a value that
  // parse_meeting_mode does not know.
  r.task("set_room_session_mode", set_room_session_mode, ipc::app_handle, ipc::text("roomId"),
         ipc::text("sessionId"), ipc::text("mode"));
  r.task("unarchive_room", unarchive_room, ipc::app_handle, ipc::text("roomId"));
  r.task("unpause_room", unpause_room, ipc::app_handle, ipc::text("roomId"));
  // Version, reason and assignee may each be absent on their own, so the readers demand just the
  // room, the obligation and the action.
  r.task("update_room_obligation", update_room_obligation, ipc::app_handle, ipc::text("roomId"),
         ipc::text("obligationId"), ipc::text("action"), ipc::opt_u64("expectedVersion"),
         ipc::opt_text("reason"), ipc::opt_text("assigneeId"));
}

}  // namespace rooms
