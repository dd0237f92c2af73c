/*
 * Binds the command names that callers use to the chat functions behind them. Each entry gives a
 * name, a function and a list of argument sources: the app handle, the calling window, shared
 * state looked up by name, or a keyed value from the request. The sources match the function's
 * parameters by position. Most functions are registered directly; the send commands go through
 * lambdas that gather their many values into one struct, and pass the shared app state and the
 * attachment grants beside it.
 */
#include "chat/commands.h"

#include "attach/commands.h"
#include "chat/context.h"
#include "chat/download.h"
#include "chat/file_dialogs.h"
#include "chat/relays.h"
#include "chat/send.h"
#include "state/app_state.h"

namespace chat {
// Registration only stores the bindings in `r`; the lambdas capture nothing, so they depend on no
// local of this function. The command names and keys are a contract with the callers: renaming one
// here without them breaks the command.
void register_commands(ipc::Registry& r) {
  using ipc::Json;
  // Sources of the same kind can be swapped without a compile error, so their order has to be
  // checked by hand against the function's parameters.
  r.task("archive_thread", &archive_thread, ipc::app_handle, ipc::text("agent"), ipc::text("sessionId"));
  r.task("chat_live_turns", &chat_live_turns, ipc::app_handle, ipc::opt_text("agent"));
  r.task("chat_resumable", &chat_resumable, ipc::app_handle, ipc::text("agent"));
  // The agent's key is "agentId" here, in the send commands and in set_context, but "agent" in the
  // other commands that take one.
  r.task("download_file", &download_file, ipc::app_handle, ipc::calling_window,
         ipc::state<state::AppState>("AppState"), ipc::text("agentId"), ipc::text("uri"), ipc::text("name"));
  r.task(
      "fetch_inbox", [](shell::App& app) { return fetch_inbox(app); }, ipc::app_handle);
  r.task("list_archived_threads", &list_archived_threads, ipc::app_handle, ipc::opt_text("agent"));
  r.task("mark_inbox_read", &mark_inbox_read, ipc::app_handle, ipc::opt_text("agent"),
         ipc::opt_text("roomId"));
  // Only the device and the focus flag are required; the `opt_` sources let a caller leave out the
  // rest.
  r.task("me_presence", &me_presence, ipc::app_handle, ipc::text("deviceId"), ipc::flag("focused"),
         ipc::opt_text("agent"), ipc::opt_text("contextId"), ipc::opt_text("platform"), ipc::opt_text("view"),
         ipc::opt_json_value("setup"));
  r.task("me_typing", &me_typing, ipc::app_handle, ipc::text("deviceId"), ipc::text("agent"),
         ipc::flag("typing"), ipc::opt_text("contextId"));
  r.task("pick_attachments", &pick_attachments, ipc::app_handle, ipc::calling_window,
         ipc::state<attach::AttachmentGrants>("AttachmentGrants"));
  r.task(
      "send_message",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::vector<std::string> attachments, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<std::string> origin_message_id, std::optional<Json> voice_context,
         std::optional<Json> view_context) {
        // SendArgs is filled by position. The two nullopt values are the fields that
        // send_message_stream fills from "resumeOfMessageId" and "strongerAnswerOfMessageId"; this
        // command does not accept those keys. A field added to the struct in the middle shifts all
        // that follow, here and in the streaming command.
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
        return send_message(app, state, grants, args);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text_list("attachments"), ipc::opt_text("contextId"), ipc::opt_text("deviceId"),
      ipc::opt_text("locale"), ipc::opt_text("originMessageId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_json_value("viewContext"));
  // Unlike the other two sends, this one takes no attachment list but at most one view frame, and
  // it requires the id of the running task and a message id chosen by the client. Its optional
  // values also come in another order, with the voice context ahead of the context id.
  r.task(
      "send_message_during_task",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::string active_task_id, std::string client_msg_id,
         std::optional<Json> voice_context, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<Json> view_context, std::optional<std::string> view_frame) {
        // The first four fields are all plain strings, so a mix-up among them would compile and go
        // unnoticed. Keep this list, the lambda's parameters and the sources below in the same
        // order.
        a2a::MidTaskMessage message{std::move(agent_id),       std::move(text),
                                    std::move(active_task_id), std::move(client_msg_id),
                                    std::move(voice_context),  std::move(context_id),
                                    std::move(device_id),      std::move(locale),
                                    std::move(view_context),   std::move(view_frame)};
        return send_message_during_task(app, state, grants, message);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text("activeTaskId"), ipc::text("clientMsgId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_text("contextId"), ipc::opt_text("deviceId"), ipc::opt_text("locale"),
      ipc::opt_json_value("viewContext"), ipc::opt_text("viewFrame"));
  // Takes what send_message takes plus two optional message ids. They are not both at the end:
  // "resumeOfMessageId" sits before "viewContext", in line with the field order of SendArgs.
  r.task(
      "send_message_stream",
      [](shell::App& app, state::AppState& state, attach::AttachmentGrants& grants, std::string agent_id,
         std::string text, std::vector<std::string> attachments, std::optional<std::string> context_id,
         std::optional<std::string> device_id, std::optional<std::string> locale,
         std::optional<std::string> origin_message_id, std::optional<Json> voice_context,
         std::optional<std::string> resume_of_message_id, std::optional<Json> view_context,
         std::optional<std::string> stronger_answer_of_message_id) {
        // The parameters are taken by value and each is moved exactly once, so the text and the
        // JSON values are not copied again. They are empty or unspecified after this point; use
        // `args` instead.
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
        return send_message_stream(app, state, grants, args);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"),
      ipc::state<attach::AttachmentGrants>("AttachmentGrants"), ipc::text("agentId"), ipc::text("text"),
      ipc::text_list("attachments"), ipc::opt_text("contextId"), ipc::opt_text("deviceId"),
      ipc::opt_text("locale"), ipc::opt_text("originMessageId"), ipc::opt_json_value("voiceContext"),
      ipc::opt_text("resumeOfMessageId"), ipc::opt_json_value("viewContext"),
      ipc::opt_text("strongerAnswerOfMessageId"));
  // Nothing is gathered into a struct here, so the lambda takes its values by const reference and
  // passes them straight on.
  r.task(
      "set_context",
      [](shell::App& app, state::AppState& state, const std::string& agent_id,
         const std::optional<std::string>& context_id, const std::optional<std::string>& reason) {
        return set_context(app, state, agent_id, context_id, reason);
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
      ipc::opt_text("contextId"), ipc::opt_text("reason"));
  r.task("stop_chat_turn", &stop_chat_turn, ipc::app_handle, ipc::text("agent"), ipc::text("contextId"),
         ipc::text("messageId"));
  // The answer is a required JSON value, unlike the optional contexts of the send commands, while
  // the step travels as text.
  r.task("ui_drive_answer", &ui_drive_answer, ipc::app_handle, ipc::text("session"), ipc::text("step"),
         ipc::json_value("answer"), ipc::text("deviceId"));
  r.task("ui_drive_offer_answer", &ui_drive_offer_answer, ipc::app_handle, ipc::text("offerId"),
         ipc::text("how"));
  r.task("ui_drive_offers", &ui_drive_offers, ipc::app_handle);
  r.task("ui_drive_stop", &ui_drive_stop, ipc::app_handle, ipc::text("session"), ipc::text("deviceId"));
  r.task("unarchive_thread", &unarchive_thread, ipc::app_handle, ipc::text("agent"), ipc::text("sessionId"));
}

}  // namespace chat
