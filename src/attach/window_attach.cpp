/*
 * Requests a grant on a window by two routes, split by the drop's share flag. window_attach uses
 * up an ordinary drop and asks at once; window_share_confirm uses up the record that
 * window_share_prepare stored and asks for the panel named in the caller's label. Both take their
 * input out of shared state before the later checks, so a failed try can't be repeated with it,
 * and both fetch the window list anew before asking.
 */
#include "attach/window_attach.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "attach/attachments.h"
#include "attach/share_prepare.h"
#include "desktop/host_client.h"
#include "desktop/windows.h"

namespace attach {
namespace {

// Turns an exception from the lookup into an ordinary error, so callers can pass it on with TRY.
base::Result<desktop::HostWindows> current_windows(const GrantEnvironment& env) {
  try {
    return desktop::host_windows(env.host ? *env.host : platform::host_socket());
  } catch (const std::exception& e) {
    return base::failf("the window list failed: {}", e.what());
  }
}

}  // namespace

base::Result<ipc::Json> window_share_confirm(std::string_view caller_label, Attach& attach,
                                             const std::optional<std::string>& agent_label,
                                             const GrantEnvironment& env) {
  if (!caller_label.starts_with(ATTACHED_PANEL_PREFIX)) return base::fail(std::string(WINDOW_CLOSED));
  // What follows the prefix must equal the attachment_key under which the share was prepared.
  const std::string key(caller_label.substr(ATTACHED_PANEL_PREFIX.size()));
  // Found, moved out and erased under one lock, so of two confirmations at once only one gets the
  // record.
  auto share = attach.share_records.with([&](auto& records) -> std::optional<ShareRecord> {
    auto it = records.find(key);
    if (it == records.end()) return std::nullopt;
    ShareRecord taken = std::move(it->second);
    records.erase(it);
    return taken;
  });
  if (!share) return base::fail(std::string(DROP_EXPIRED));
  // Both times come from the Attach clock. A record exactly at the maximum age still passes.
  if (attach.now() - share->prepared_at > PENDING_SHARE_MAX_AGE) return base::fail(std::string(DROP_EXPIRED));
  // The panel may have changed since the record was made, so its window, its registration and its
  // agent must all still agree with it.
  const auto window = attached_panel_window_id(caller_label);
  if (!window || *window != share->window.id || !is_attached_panel(attach, caller_label) ||
      shared_panel_agent(attach, caller_label) != share->agent_name)
    return base::fail(std::string(DROP_EXPIRED));

  const desktop::HostWindows windows = TRY(current_windows(env));
  // An outdated list can't show that the window is still open, so it counts as closed.
  if (windows.stale) return base::fail(std::string(WINDOW_CLOSED));
  // The title may change while the person decides; the application may not.
  const bool still_there =
      std::any_of(windows.windows.begin(), windows.windows.end(), [&](const WindowRow& row) {
        // An id alone is not enough: if another application's window now carries it, the names
        // differ and the share is refused.
        return row.id == share->window.id && row.app == share->window.app &&
               row.application_id == share->window.application_id;
      });
  if (!still_there) return base::fail(std::string(WINDOW_CLOSED));
  return request_window_grant(share->window.id, agent_label, share->agent_name, false, env);
}

base::Result<WindowAttachAnswer> window_attach(shell::App& app, std::string_view caller_label, Attach& attach,
                                               std::uint64_t generation, const std::string& agent_id,
                                               const std::optional<std::string>& agent_label,
                                               std::optional<std::uint64_t> from_window,
                                               const GrantEnvironment& env) {
  if (caller_label != desktop::MAIN_WINDOW) return base::fail(std::string(ATTACH_REFUSED));
  auto drop = take_pending_drop(attach, generation);
  // A share is finished by its panel's confirmation.
  if (!drop || drop->share) return base::fail(std::string(DROP_EXPIRED));

  const std::vector<std::uint64_t> exclude = drag_overlay_handles(app);
  const desktop::HostWindows windows = TRY(current_windows(env));
  WindowHit hit = window_at_point(windows, drop->point.x, drop->point.y, exclude);
  // The list is newer than the drop, so another window may lie under the point by now.
  if (hit.kind != WindowHit::Kind::Window || hit.window.id != drop->window.id)
    return base::fail(std::string(WINDOW_MOVED));
  if (from_window && *from_window == hit.window.id) return base::fail(std::string(SAME_WINDOW));

  const std::string key = attachment_key(agent_id, hit.window.id);
  stop_follower(attach, key);
  // From here on nothing fails outright: the window stays attached, and a missing grant is
  // explained in the answer's reason.
  mark_attached(attach, key, hit.window.id);
  // Moves the row out of hit, so the key and the mark had to be made first; later lines read
  // answer.window.
  WindowAttachAnswer answer{std::move(hit.window), std::nullopt, std::nullopt};
  if (is_sensitive_window(answer.window)) {
    answer.reason = std::string(SENSITIVE_WINDOW);
    return answer;
  }
  if (!drop->hardware) {
    answer.reason = std::string(NOT_HARDWARE);
    return answer;
  }
  auto granted = request_window_grant(answer.window.id, agent_label, drop->agent_name, true, env);
  if (!granted) {
    answer.reason = std::move(granted).error().message;
    return answer;
  }
  // Each level's type is checked before it is read. {"grant":{"token":"t"}} gives "t"; a reply of
  // another shape leaves both grant and reason empty.
  const ipc::Json& body = *granted;
  if (body.is_object()) {
    auto grant = body.find("grant");
    if (grant != body.end() && grant->is_object()) {
      auto token = grant->find("token");
      if (token != grant->end() && token->is_string()) answer.grant = token->get<std::string>();
    }
  }
  return answer;
}

}  // namespace attach
