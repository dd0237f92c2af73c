#include "chat/commands.h"

#include "attach/commands.h"
#include "chat/context.h"
#include "chat/download.h"
#include "chat/file_dialogs.h"
#include "chat/relays.h"
#include "chat/send.h"
#include "state/app_state.h"

namespace chat {
namespace {

account::AppHandle handle(shell::App& app, state::AppState& state) {
  return account::AppHandle{&app, &state, std::nullopt};
}

// The relays reach only the service; no state of the process.
account::AppHandle shell_handle(shell::App& app) { return account::AppHandle{&app, nullptr, std::nullopt}; }

}  // namespace

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.task(
      "archive_thread",
      [](shell::App& app, std::string agent, std::string session_id) {
        return archive_thread(shell_handle(app), std::move(agent), std::move(session_id));
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("sessionId"));
  r.task(
      "chat_live_turns",
      [](shell::App& app, std::optional<std::string> agent) {
        return chat_live_turns(shell_handle(app), std::move(agent));
      },
      ipc::app_handle, ipc::opt_text("agent"));
  r.task(
      "chat_resumable",
      [](shell::App& app, std::string agent) { return chat_resumable(shell_handle(app), std::move(agent)); },
      ipc::app_handle, ipc::text("agent"));
  r.task("download_file", &download_file, ipc::app_handle, ipc::calling_window,
         ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("uri"), ipc::text("name"));
  r.task(
      "fetch_inbox", [](shell::App& app) { return fetch_inbox(shell_handle(app)); }, ipc::app_handle);
  r.task(
      "list_archived_threads",
      [](shell::App& app, std::optional<std::string> agent) {
        return list_archived_threads(shell_handle(app), std::move(agent));
      },
      ipc::app_handle, ipc::opt_text("agent"));
  r.task(
      "mark_inbox_read",
      [](shell::App& app, std::optional<std::string> agent, std::optional<std::string> room_id) {
        return mark_inbox_read(shell_handle(app), std::move(agent), std::move(room_id));
      },
      ipc::app_handle, ipc::opt_text("agent"), ipc::opt_text("roomId"));
  r.task(
      "me_presence",
      [](shell::App& app, std::string device_id, bool focused, std::optional<std::string> agent,
         std::optional<std::string> context_id, std::optional<std::string> platform,
         std::optional<std::string> view, std::optional<Json> setup) {
        return me_presence(shell_handle(app), std::move(device_id), focused, std::move(agent),
                           std::move(context_id), std::move(platform), std::move(view), std::move(setup));
      },
      ipc::app_handle, ipc::text("deviceId"), ipc::flag("focused"), ipc::opt_text("agent"),
      ipc::opt_text("contextId"), ipc::opt_text("platform"), ipc::opt_text("view"),
      ipc::opt_json_value("setup"));
  r.task(
      "me_typing",
      [](shell::App& app, std::string device_id, std::string agent, bool typing,
         std::optional<std::string> context_id) {
        return me_typing(shell_handle(app), std::move(device_id), std::move(agent), typing,
                         std::move(context_id));
      },
      ipc::app_handle, ipc::text("deviceId"), ipc::text("agent"), ipc::flag("typing"),
      ipc::opt_text("contextId"));
  r.task("pick_attachments", &pick_attachments, ipc::app_handle, ipc::calling_window,
         ipc::state<attach::AttachmentGrants>("AttachmentGrants"));
  r.task(
      "send_message",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::vector<std::string> attachments, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<std::string> origin_message_id, std::optional<Json> voice_context,
         std::optional<Json> view_context) {
        SendArgs args{std::move(agent_id),
                      std::move(text),
                      std::move(attachments),
                      std::move(context_id),
                      std::move(device_id),
                      std::move(locale),
                      std::move(origin_message_id),
                      std::move(voice_context),
                      std::nullopt,
                      std::move(view_context),
                      std::nullopt};
        return send_message(handle(app, state), state, grants, args);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text_list("attachments"), ipc::opt_text("contextId"), ipc::opt_text("deviceId"),
      ipc::opt_text("locale"), ipc::opt_text("originMessageId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_json_value("viewContext"));
  r.task(
      "send_message_during_task",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::string active_task_id, std::string client_msg_id,
         std::optional<Json> voice_context, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<Json> view_context, std::optional<std::string> view_frame) {
        a2a::MidTaskMessage message{std::move(agent_id),       std::move(text),
                                    std::move(active_task_id), std::move(client_msg_id),
                                    std::move(voice_context),  std::move(context_id),
                                    std::move(device_id),      std::move(locale),
                                    std::move(view_context),   std::move(view_frame)};
        return send_message_during_task(handle(app, state), state, grants, message);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text("activeTaskId"), ipc::text("clientMsgId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_text("contextId"), ipc::opt_text("deviceId"), ipc::opt_text("locale"),
      ipc::opt_json_value("viewContext"), ipc::opt_text("viewFrame"));
  r.task(
      "send_message_stream",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::vector<std::string> attachments, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<std::string> origin_message_id, std::optional<Json> voice_context,
         std::optional<std::string> resume_of_message_id, std::optional<Json> view_context,
         std::optional<std::string> stronger_answer_of_message_id) {
        SendArgs args{std::move(agent_id),
                      std::move(text),
                      std::move(attachments),
                      std::move(context_id),
                      std::move(device_id),
                      std::move(locale),
                      std::move(origin_message_id),
                      std::move(voice_context),
                      std::move(resume_of_message_id),
                      std::move(view_context),
                      std::move(stronger_answer_of_message_id)};
        return send_message_stream(handle(app, state), state, grants, args);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text_list("attachments"), ipc::opt_text("contextId"), ipc::opt_text("deviceId"),
      ipc::opt_text("locale"), ipc::opt_text("originMessageId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_text("resumeOfMessageId"), ipc::opt_json_value("viewContext"),
      ipc::opt_text("strongerAnswerOfMessageId"));
  r.task(
      "set_context",
      [](shell::App& app, state::AppState& state, const std::string& agent_id,
         const std::optional<std::string>& context_id, const std::optional<std::string>& reason) {
        return set_context(handle(app, state), state, agent_id, context_id, reason);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
      ipc::opt_text("contextId"), ipc::opt_text("reason"));
  r.task(
      "stop_chat_turn",
      [](shell::App& app, std::string agent, std::string context_id, std::string message_id) {
        return stop_chat_turn(shell_handle(app), std::move(agent), std::move(context_id),
                              std::move(message_id));
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("contextId"), ipc::text("messageId"));
  r.task(
      "ui_drive_answer",
      [](shell::App& app, std::string session, std::string step, Json answer, std::string device_id) {
        return ui_drive_answer(shell_handle(app), std::move(session), std::move(step), std::move(answer),
                               std::move(device_id));
      },
      ipc::app_handle, ipc::text("session"), ipc::text("step"), ipc::json_value("answer"),
      ipc::text("deviceId"));
  r.task(
      "ui_drive_offer_answer",
      [](shell::App& app, std::string offer_id, std::string how) {
        return ui_drive_offer_answer(shell_handle(app), std::move(offer_id), std::move(how));
      },
      ipc::app_handle, ipc::text("offerId"), ipc::text("how"));
  r.task(
      "ui_drive_offers", [](shell::App& app) { return ui_drive_offers(shell_handle(app)); }, ipc::app_handle);
  r.task(
      "ui_drive_stop",
      [](shell::App& app, std::string session, std::string device_id) {
        return ui_drive_stop(shell_handle(app), std::move(session), std::move(device_id));
      },
      ipc::app_handle, ipc::text("session"), ipc::text("deviceId"));
  r.task(
      "unarchive_thread",
      [](shell::App& app, std::string agent, std::string session_id) {
        return unarchive_thread(shell_handle(app), std::move(agent), std::move(session_id));
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("sessionId"));
}

}  // namespace chat
