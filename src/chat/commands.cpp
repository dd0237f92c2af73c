#include "chat/commands.h"

#include "attach/commands.h"
#include "state/app_state.h"

namespace chat {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task("archive_thread", ipc::not_built_yet<Json>, ipc::text("agent"), ipc::text("sessionId"));
  r.task("chat_live_turns", ipc::not_built_yet<Json>, ipc::opt_text("agent"));
  r.task("chat_resumable", ipc::not_built_yet<Json>, ipc::text("agent"));
  r.task("download_file", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("uri"), ipc::text("name"));
  r.task("fetch_inbox", ipc::not_built_yet<Json>);
  r.task("list_archived_threads", ipc::not_built_yet<Json>, ipc::opt_text("agent"));
  r.task("mark_inbox_read", ipc::not_built_yet<Json>, ipc::opt_text("agent"), ipc::opt_text("roomId"));
  r.task("me_presence", ipc::not_built_yet<Json>, ipc::text("deviceId"), ipc::flag("focused"),
         ipc::opt_text("agent"), ipc::opt_text("contextId"), ipc::opt_text("platform"), ipc::opt_text("view"),
         ipc::opt_json_value("setup"));
  r.task("me_typing", ipc::not_built_yet<Json>, ipc::text("deviceId"), ipc::text("agent"),
         ipc::flag("typing"), ipc::opt_text("contextId"));
  r.task("pick_attachments", ipc::not_built_yet<Json>,
         ipc::state<attach::AttachmentGrants>("AttachmentGrants"));
  r.task("send_message", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("text"), ipc::text_list("attachments"), ipc::opt_text("contextId"),
         ipc::opt_text("deviceId"), ipc::opt_text("locale"), ipc::opt_text("originMessageId"),
         ipc::opt_json_value("voiceContext"), ipc::opt_json_value("viewContext"));
  r.task("send_message_during_task", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("text"), ipc::text("activeTaskId"), ipc::text("clientMsgId"),
         ipc::opt_json_value("voiceContext"), ipc::opt_text("contextId"), ipc::opt_text("deviceId"),
         ipc::opt_text("locale"), ipc::opt_json_value("viewContext"), ipc::opt_text("viewFrame"));
  r.task("send_message_stream", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::text("text"), ipc::text_list("attachments"), ipc::opt_text("contextId"),
         ipc::opt_text("deviceId"), ipc::opt_text("locale"), ipc::opt_text("originMessageId"),
         ipc::opt_json_value("voiceContext"), ipc::opt_text("resumeOfMessageId"),
         ipc::opt_json_value("viewContext"), ipc::opt_text("strongerAnswerOfMessageId"));
  r.task("set_context", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::opt_text("contextId"), ipc::opt_text("reason"));
  r.task("stop_chat_turn", ipc::not_built_yet<void>, ipc::text("agent"), ipc::text("contextId"),
         ipc::text("messageId"));
  r.task("ui_drive_answer", ipc::not_built_yet<Json>, ipc::text("session"), ipc::text("step"),
         ipc::json_value("answer"), ipc::text("deviceId"));
  r.task("ui_drive_offer_answer", ipc::not_built_yet<Json>, ipc::text("offerId"), ipc::text("how"));
  r.task("ui_drive_offers", ipc::not_built_yet<Json>);
  r.task("ui_drive_stop", ipc::not_built_yet<Json>, ipc::text("session"), ipc::text("deviceId"));
  r.task("unarchive_thread", ipc::not_built_yet<Json>, ipc::text("agent"), ipc::text("sessionId"));
}

}  // namespace chat
