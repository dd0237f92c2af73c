/*
 * Binds the command names of voice and recording to the functions that do the work. Each
 * registration pairs a lambda with a list of argument sources in the order of the lambda's
 * parameters, so a parameter added or moved in one must be added or moved in the other. The
 * lambdas only forward their arguments; voice_request and cancel_voice_request work on the same
 * request table, held by AppState.
 */
#include "voice/commands.h"

#include "state/app_state.h"
#include "voice/download.h"
#include "voice/recording_device.h"
#include "voice/recordings.h"
#include "voice/request.h"
#include "voice/transcripts.h"

namespace voice {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick(
      "cancel_voice_request",
      [](state::AppState& state, const std::string& id) { cancel_voice_entry(state.voice_requests(), id); },
      ipc::state<state::AppState>("AppState"), ipc::text("id"));
  r.task(
      "recording_device",
      [](shell::App& app, const std::string& operation, const Json& payload) {
        return recording_device(app, operation, payload);
      },
      ipc::app_handle, ipc::text("operation"), ipc::json_value("payload"));
  r.task(
      "recording_download",
      [](shell::App& app, const ipc::CallingWindow& window, const std::string& session_id,
         const std::string& kind) { return download_recording(app, window, session_id, kind); },
      ipc::app_handle, ipc::calling_window, ipc::text("sessionId"), ipc::text("kind"));
  // Takes the same arguments as recording_request_status and differs in the function it calls;
  // download_recording gets its recording through this same function.
  r.task(
      "recording_request",
      [](shell::App& app, const std::string& operation, const Json& payload,
         const std::optional<Json>& context) {
        return send_recording_request_text(app, operation, payload, context);
      },
      ipc::app_handle, ipc::text("operation"), ipc::json_value("payload"), ipc::opt_json_value("context"));
  r.task(
      "recording_request_status",
      [](shell::App& app, const std::string& operation, const Json& payload,
         const std::optional<Json>& context) {
        return send_recording_request(app, operation, payload, context);
      },
      ipc::app_handle, ipc::text("operation"), ipc::json_value("payload"), ipc::opt_json_value("context"));
  r.task(
      "transcript_request",
      [](shell::App& app, const std::string& room_id, const std::string& path,
         const std::optional<Json>& body) { return transcript_request(app, room_id, path, body); },
      ipc::app_handle, ipc::text("roomId"), ipc::text("path"), ipc::opt_json_value("body"));
  r.task(
      "voice_request",
      [](shell::App& app, state::AppState& state, std::string id, const std::string& operation,
         const Json& payload, const std::optional<Json>& context, const ipc::Channel& on_chunk) {
        // The result of send_text becomes the sink's answer; in SpeechStream a false one ends the
        // speech with "Voice window closed". The lambda captures `on_chunk` by reference, so it
        // must not be called after this handler has returned.
        return voice_request(
            app, state.voice_requests(), std::move(id), operation, payload, context,
            [&on_chunk](std::string message) { return on_chunk.send_text(std::move(message)); });
      },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("id"), ipc::text("operation"),
      ipc::json_value("payload"), ipc::opt_json_value("context"), ipc::channel("onChunk"));
  r.task(
      "warm_voice",
      [](shell::App& app, const std::string& agent, const std::string& context_id) {
        return warm_voice(app, agent, context_id);
      },
      ipc::app_handle, ipc::text("agent"), ipc::text("contextId"));
}

}  // namespace voice
