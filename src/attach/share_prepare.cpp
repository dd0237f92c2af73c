/*
 * Turns a pending drop into a prepared share. The drop is consumed first, then the window under
 * its point is looked up again in a newly fetched list, and only after all checks is shared state
 * changed. The panel and the record are stored under one key made from the agent and window ids,
 * the same key window_share_confirm reads from the panel's label.
 */
#include "attach/share_prepare.h"

#include <exception>
#include <utility>

#include "attach/attachments.h"
#include "desktop/host_client.h"
#include "desktop/windows.h"

namespace attach {

base::Result<SharePrepareAnswer> window_share_prepare(shell::App& app, const ipc::CallingWindow& caller,
                                                      Attach& attach, std::uint64_t generation,
                                                      const std::string& agent_id,
                                                      const DragEnvironment& env) {
  if (caller.label != desktop::MAIN_WINDOW) return base::fail(std::string(SHARE_REFUSED));
  auto drop = take_pending_drop(attach, generation);
  // One answer for every reason a drop can't be used: the host agent's own drop included.
  if (!drop || !drop->share || !drop->agent_name || !validate_agent_name(*drop->agent_name))
    return base::fail(std::string(DROP_EXPIRED));

  const std::vector<std::uint64_t> exclude = drag_overlay_handles(app);
  const desktop::HostWindows windows =
      TRY(desktop::host_windows(env.host ? *env.host : platform::host_socket()));
  WindowHit hit = window_at_point(windows, drop->point.x, drop->point.y, exclude);
  // Compared by id, so a window that shifted a little still passes as long as it is the one found
  // under the drop point.
  if (hit.kind != WindowHit::Kind::Window || hit.window.id != drop->window.id)
    return base::fail(std::string(WINDOW_MOVED));
  if (is_sensitive_window(hit.window)) return base::fail(std::string(SENSITIVE_WINDOW));
  if (!drop->hardware) return base::fail(std::string(NOT_HARDWARE));

  const std::string key = attachment_key(agent_id, hit.window.id);
  stop_follower(attach, key);
  register_shared_panel(attach, key, hit.window.id, *drop->agent_name);
  ShareRecord record{hit.window, *drop->agent_name, attach.now()};
  // The record it replaces goes after the lock.
  attach.share_records.with([&](auto& records) { std::swap(records[key], record); });
  return SharePrepareAnswer{std::move(hit.window)};
}

}  // namespace attach
