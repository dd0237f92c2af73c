#include "voice/commands.h"

#include "state/app_state.h"
#include "voice/request.h"

namespace voice {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick(
      "cancel_voice_request",
      [](state::AppState& state, const std::string& id) { cancel_voice_entry(state.voice_requests(), id); },
      ipc::state<state::AppState>("AppState"), ipc::text("id"));
  r.task("recording_device", ipc::not_built_yet<Json>, ipc::text("operation"), ipc::json_value("payload"));
  r.task("recording_download", ipc::not_built_yet<void>, ipc::text("sessionId"), ipc::text("kind"));
  r.task("recording_request", ipc::not_built_yet<Json>, ipc::text("operation"), ipc::json_value("payload"),
         ipc::opt_json_value("context"));
  r.task("recording_request_status", ipc::not_built_yet<Json, RecordingError>, ipc::text("operation"),
         ipc::json_value("payload"), ipc::opt_json_value("context"));
  r.task("transcript_request", ipc::not_built_yet<Json>, ipc::text("roomId"), ipc::text("path"),
         ipc::opt_json_value("body"));
  r.task(
      "voice_request",
      [](shell::App& app, state::AppState& state, std::string id, const std::string& operation,
         const Json& payload, const std::optional<Json>& context, const ipc::Channel& on_chunk) {
        return voice_request(signin::AppHandle{&app, &state, std::nullopt}, state.voice_requests(),
                             std::move(id), operation, payload, context, [&on_chunk](std::string message) {
                               return on_chunk.send_text(std::move(message));
                             });
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("id"), ipc::text("operation"),
      ipc::json_value("payload"), ipc::opt_json_value("context"), ipc::channel("onChunk"));
  r.task(
      "warm_voice",
      [](shell::App& app, const std::string& agent, const std::string& context_id) {
        return warm_voice(signin::AppHandle{&app, nullptr, std::nullopt}, agent, context_id);
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("contextId"));
}

}  // namespace voice
