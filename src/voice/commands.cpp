#include "voice/commands.h"

#include "state/app_state.h"

namespace voice {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  r.quick("cancel_voice_request", ipc::not_built_yet<void>, ipc::state<state::AppState>("AppState"),
          ipc::text("id"));
  r.task("recording_device", ipc::not_built_yet<Json>, ipc::text("operation"), ipc::json_value("payload"));
  r.task("recording_download", ipc::not_built_yet<void>, ipc::text("sessionId"), ipc::text("kind"));
  r.task("recording_request", ipc::not_built_yet<Json>, ipc::text("operation"), ipc::json_value("payload"),
         ipc::opt_json_value("context"));
  r.task("recording_request_status", ipc::not_built_yet<Json, RecordingError>, ipc::text("operation"),
         ipc::json_value("payload"), ipc::opt_json_value("context"));
  r.task("transcript_request", ipc::not_built_yet<Json>, ipc::text("roomId"), ipc::text("path"),
         ipc::opt_json_value("body"));
  r.task("voice_request", ipc::not_built_yet<Json>, ipc::state<state::AppState>("AppState"), ipc::text("id"),
         ipc::text("operation"), ipc::json_value("payload"), ipc::opt_json_value("context"),
         ipc::channel("onChunk"));
  r.task("warm_voice", ipc::not_built_yet<void>, ipc::text("agent"), ipc::text("contextId"));
}

}  // namespace voice
