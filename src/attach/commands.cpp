/*
 * Binds the command names the UI calls to the functions that carry them out. Each entry gives a
 * name, a callable and one descriptor for each parameter, in parameter order; the text inside a
 * descriptor names the argument or the managed state to fetch. Small lambdas stand between where a
 * function needs something the call does not carry, such as a directory, or wants just the
 * caller's label, or returns a value that must be wrapped for the answer.
 */
#include "attach/commands.h"

#include "attach/drag.h"
#include "attach/dropped_files.h"
#include "attach/follower.h"
#include "attach/host_grants.h"
#include "attach/live_media.h"
#include "attach/panel_suggestions.h"
#include "attach/remembered.h"
#include "attach/remote_files.h"
#include "attach/share_prepare.h"
#include "attach/view_frames.h"
#include "attach/window_attach.h"
#include "attach/window_grants.h"
#include "desktop/states.h"
#include "state/app_state.h"

namespace attach {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  // The check on which window may drop is made inside agent_drag_drop, before it touches the
  // highlight or the drag.
  r.task("agent_drag_drop", &agent_drag_drop, ipc::app_handle, ipc::calling_window,
         ipc::state<Attach>("Attach"), ipc::state<desktop::AgentDrag>("AgentDrag"));
  // The function returns nothing and catches standard exceptions itself, so a failed hover does
  // not reach the UI as an error.
  r.task("agent_drag_hover", &agent_drag_hover, ipc::app_handle, ipc::state<Attach>("Attach"),
         ipc::record<AttachTargetText>("text"));
  // A call may leave the token out; attachment_detach then gets an empty optional and decides what
  // that means.
  r.task(
      "attachment_detach",
      [](shell::App& app, Attach& attach, const std::string& agent_id, std::uint64_t window_id,
         const std::optional<std::string>& token) {
        return attachment_detach(app, attach, agent_id, window_id, token);
      },
      ipc::app_handle, ipc::state<Attach>("Attach"), ipc::text("agentId"), ipc::u64("windowId"),
      ipc::opt_text("token"));
  r.task(
      "attachment_follow",
      [](shell::App& app, Attach& attach, const std::string& agent_id, std::uint64_t window_id) {
        return attachment_follow(app, attach, agent_id, window_id);
      },
      ipc::app_handle, ipc::state<Attach>("Attach"), ipc::text("agentId"), ipc::u64("windowId"));
  // The "window" argument is decoded as a whole into the WindowRow that the desktop module
  // defines, so a change to that record changes this command's input too.
  r.quick("attachment_remember", &attachment_remember, ipc::app_handle, ipc::state<Attach>("Attach"),
          ipc::text("agentId"), ipc::text("name"), ipc::text("castId"), ipc::record<WindowRow>("window"),
          ipc::flag("keep"));
  // The label comes from the calling window and not from an argument, so a page has no way to log
  // under another window's name.
  r.quick(
      "desktop_files_log",
      [](const ipc::CallingWindow& caller, const std::string& line) {
        append_desktop_files_log(desktop_files_log_dir(), caller.label, line);
      },
      ipc::calling_window, ipc::text("line"));
  // The same ipc::app_handle descriptor fills an account::AppHandle here and a shell::App&
  // elsewhere; the callable's parameter type decides which.
  r.task(
      "desktop_recovery",
      [](const account::AppHandle& app, state::AppState& state, const std::string& agent_id,
         const std::optional<Json>& body) { return desktop_recovery(app, state, agent_id, body); },
      ipc::app_handle, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
      ipc::opt_json_value("body"));
  // Reads the DropGrants that on_window_event filled under the window's label. The label must be
  // passed in the same form there, here and in "file_drop_read", or a window would not find its
  // own drops.
  r.quick(
      "file_drop_manifest",
      [](const ipc::CallingWindow& caller, DropGrants& grants) {
        return build_drop_manifest(grants, desktop_files_log_dir(), caller.label);
      },
      ipc::calling_window, ipc::state<DropGrants>("DropGrants"));
  // The offset is 64-bit and the length 32-bit, so one call asks for at most 4294967295 bytes, but
  // from any place in a larger file.
  r.task(
      "file_drop_read",
      [](const ipc::CallingWindow& caller, DropGrants& grants, const std::string& source,
         std::uint64_t offset, std::uint32_t len) -> base::Result<ipc::Bytes> {
        // TRY returns a failed read as the command's error; only a successful one is wrapped as
        // raw bytes.
        return ipc::Bytes{TRY(read_dropped_file(grants, caller.label, source, offset, len))};
      },
      ipc::calling_window, ipc::state<DropGrants>("DropGrants"), ipc::text("source"), ipc::u64("offset"),
      ipc::u32("len"));
  r.task(
      "host_front_window", [](const ipc::CallingWindow& caller) { return host_front_window(caller.label); },
      ipc::calling_window);
  r.task(
      "host_window_grants",
      [](const ipc::CallingWindow& caller, Attach& attach) {
        return host_window_grants(caller.label, attach);
      },
      ipc::calling_window, ipc::state<Attach>("Attach"));
  // The livekit commands come in two sets of four. Those taking "agentId" work through AppState,
  // those taking "hostId" through the app handle; a change to the arguments of one set usually has
  // its twin in the other.
  r.task("livekit_diagnostics", &livekit_diagnostics, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"), ipc::json_value("payload"));
  r.task("livekit_direct", &livekit_direct, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
         ipc::text("grant"), ipc::text("offer"));
  r.task("livekit_fallback", &livekit_fallback, ipc::state<state::AppState>("AppState"),
         ipc::text("agentId"));
  r.task("livekit_host_diagnostics", &livekit_host_diagnostics, ipc::app_handle, ipc::text("hostId"),
         ipc::json_value("payload"));
  r.task("livekit_host_direct", &livekit_host_direct, ipc::app_handle, ipc::text("hostId"),
         ipc::text("grant"), ipc::text("offer"));
  r.task("livekit_host_fallback", &livekit_host_fallback, ipc::app_handle, ipc::text("hostId"));
  // The last three arguments are all optional texts, so exchanging two descriptors would still
  // compile and hand the values to the wrong parameters. Keep them in the order of the function's
  // declaration, here and in "livekit_token".
  r.task("livekit_host_token", &livekit_host_token, ipc::app_handle, ipc::text("hostId"),
         ipc::text_list("videoCodecs"), ipc::opt_text("e2eeEpk"), ipc::opt_text("directDtls"),
         ipc::opt_text("directRenew"));
  r.task("livekit_token", &livekit_token, ipc::state<state::AppState>("AppState"), ipc::text("agentId"),
         ipc::text_list("videoCodecs"), ipc::opt_text("e2eeEpk"), ipc::opt_text("directDtls"),
         ipc::opt_text("directRenew"));
  // Either name, both or neither may be given; no state is passed along.
  r.task("local_desktop_route", &local_desktop_route, ipc::opt_text("hostId"), ipc::opt_text("agentName"));
  r.task(
      "panel_suggestions",
      [](shell::App& app, const ipc::CallingWindow& caller, Attach& attach, const std::string& agent,
         const std::string& app_name, const std::string& title, const std::optional<std::string>& token) {
        return panel_suggestions(app, caller.label, attach, agent, app_name, title, token);
      },
      ipc::app_handle, ipc::calling_window, ipc::state<Attach>("Attach"), ipc::text("agent"),
      ipc::text("appName"), ipc::text("title"), ipc::opt_text("token"));
  // The root directory is supplied here. The UI sends just the id and a path, and
  // create_remote_drop_dir has to fit them together.
  r.quick(
      "remote_dir_create",
      [](const std::string& id, const std::string& path) {
        return create_remote_drop_dir(remote_drops_dir(), id, path);
      },
      ipc::text("id"), ipc::text("path"));
  // The request is passed on undecoded, so write_remote_chunk must find its own parameters in it;
  // no named descriptor checks them first.
  r.task(
      "remote_file_write",
      [](RemoteDrops& drops, const ipc::RawRequest& request) {
        return write_remote_chunk(drops, remote_drops_dir(), request);
      },
      ipc::state<RemoteDrops>("RemoteDrops"), ipc::raw_request);
  // Works on the same AttachmentGrants that on_window_event hands to grant_attachment_paths for
  // dropped files.
  r.task(
      "stage_view_frame",
      [](AttachmentGrants& grants, const std::string& jpeg_base64) -> base::Result<Json> {
        return Json(TRY(stage_view_frame(grants, jpeg_base64)));
      },
      ipc::state<AttachmentGrants>("AttachmentGrants"), ipc::text("jpegBase64"));
  r.quick("start_file_drag", &start_file_drag, ipc::app_handle, ipc::calling_window, ipc::answer_later,
          ipc::text("id"), ipc::text_list("names"));
  // "agentName" and "fromWindow" may be missing, while the generation and agent id are required.
  r.task(
      "window_attach",
      [](shell::App& app, const ipc::CallingWindow& caller, Attach& attach, std::uint64_t generation,
         const std::string& agent_id, const std::optional<std::string>& agent_name,
         std::optional<std::uint64_t> from_window) {
        return window_attach(app, caller.label, attach, generation, agent_id, agent_name, from_window);
      },
      ipc::app_handle, ipc::calling_window, ipc::state<Attach>("Attach"), ipc::u64("generation"),
      ipc::text("agentId"), ipc::opt_text("agentName"), ipc::opt_u64("fromWindow"));
  r.task(
      "window_grant_control",
      [](const ipc::CallingWindow& caller, Attach& attach, const std::string& token, bool on,
         const std::optional<std::string>& agent) {
        return window_grant_control(caller.label, attach, token, on, agent);
      },
      ipc::calling_window, ipc::state<Attach>("Attach"), ipc::text("token"), ipc::flag("on"),
      ipc::opt_text("agent"));
  r.task(
      "window_grant_create",
      [](const ipc::CallingWindow& caller, Attach& attach, std::uint64_t window_id,
         const std::optional<std::string>& agent) {
        return window_grant_create(caller.label, attach, window_id, agent);
      },
      ipc::calling_window, ipc::state<Attach>("Attach"), ipc::u64("windowId"), ipc::opt_text("agent"));
  r.task(
      "window_grant_frame",
      [](AttachmentGrants& grants, const std::string& token) -> base::Result<Json> {
        return Json(TRY(window_grant_frame(grants, token)));
      },
      ipc::state<AttachmentGrants>("AttachmentGrants"), ipc::text("token"));
  // The token alone identifies the grant to revoke: neither the caller's label nor Attach is
  // passed, unlike the create and control commands.
  r.task(
      "window_grant_revoke", [](const std::string& token) { return window_grant_revoke(token); },
      ipc::text("token"));
  // Neither a generation nor an agent id is sent, so what is being confirmed has to be found
  // through Attach and the caller's label.
  r.task(
      "window_share_confirm",
      [](const ipc::CallingWindow& caller, Attach& attach, const std::optional<std::string>& agent_name) {
        return window_share_confirm(caller.label, attach, agent_name);
      },
      ipc::calling_window, ipc::state<Attach>("Attach"), ipc::opt_text("agentName"));
  // Passes the whole calling window on, where window_attach gets its label only.
  r.task(
      "window_share_prepare",
      [](shell::App& app, const ipc::CallingWindow& caller, Attach& attach, std::uint64_t generation,
         const std::string& agent_id) {
        return window_share_prepare(app, caller, attach, generation, agent_id);
      },
      ipc::app_handle, ipc::calling_window, ipc::state<Attach>("Attach"), ipc::u64("generation"),
      ipc::text("agentId"));
}

}  // namespace attach
