/*
 * Follows an agent dragged across the screen and decides what a drop means. A poller thread keeps
 * copying the Host's window list into a shared DragState; hovers test the pointer against that
 * list and drive the highlight and the ghost. The drop asks the Host afresh, falls back to the
 * polled list, and leaves a hit window behind as the pending drop. Host requests run outside the
 * drag lock, so the poller and the drop compare generations after each one and discard the result
 * when the drag has changed.
 */
#include "attach/drag.h"

#include <fmt/format.h>

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "attach/attachments.h"
#include "attach/window_rules.h"
#include "base/record.h"
#include "desktop/drag.h"
#include "desktop/highlight.h"
#include "desktop/host_client.h"
#include "rt/rt.h"
#include "shell/extensions.h"

// Must stand before to_json below, whose call to base::record::write relies on this
// specialisation.
template <>
struct base::record::Fields<attach::DropAnswer> {
  using T = attach::DropAnswer;
  static constexpr std::string_view NAME = "DropAnswer";
  static constexpr std::array LIST = {field<&T::target>("target"), field<&T::generation>("generation")};
};

namespace attach {
namespace {

// Bytes outside A-Z pass unchanged, so accented letters in agent names match only when their bytes
// are identical.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

platform::HostSocket host_of(const DragEnvironment& env) {
  return env.host ? *env.host : platform::host_socket();
}

// A Host exchange that throws (a thread that cannot start) counts as a failed one.
std::optional<std::string> guarded_host_agent(const platform::HostSocket& host) {
  try {
    return desktop::host_agent_name(host);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The exception becomes an ordinary error, so the poller keeps its old list and a drop can fall
// back to it.
base::Result<desktop::HostWindows> guarded_host_windows(const platform::HostSocket& host) {
  try {
    return desktop::host_windows(host);
  } catch (const std::exception& e) {
    return base::failf("the Host request failed: {}", e.what());
  }
}

base::Result<shell::ScreenReading> read_screen(shell::App& app, bool with_monitors) {
  auto screen = app.screen_queries();
  if (!screen) return base::fail(std::string(shell::SCREEN_UNAVAILABLE));
  return screen->read(with_monitors);
}

desktop::ScreenRect rect_of(const WindowRow& row) { return {row.x, row.y, row.width, row.height}; }

desktop::ScreenRect rect_of(const shell::ScreenArea& a) {
  return {static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.width),
          static_cast<double>(a.height)};
}

bool same_rect(const desktop::ScreenRect& a, const desktop::ScreenRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The work area of the first monitor whose whole rectangle holds the point, so a point on a
// taskbar still picks its monitor.
std::optional<desktop::ScreenRect> monitor_under(
    const std::optional<std::vector<shell::MonitorArea>>& monitors, double px, double py) {
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors) {
    desktop::ScreenRect r = rect_of(m.rect);
    // Right and bottom edges are excluded: a monitor at x 0 with width 1920 holds 1919, while 1920
    // belongs to its neighbour.
    if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) return rect_of(m.work_area);
  }
  return std::nullopt;
}

// Under the drag lock, so no hover can show the highlight after it: a hover recorded as shown
// since the drop hid the highlight is hidden again.
void forget_hover(shell::App& app, DragState& drag) {
  if (drag.hover_state == DragState::HOVER_SHOWN) desktop::hide_agent_highlight(app);
  drag.hover_target.reset();
  drag.hover_state = DragState::HOVER_UNSEEN;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DropAnswer& a) { j = base::record::write(a); }

const DragEnvironment& default_drag_environment() {
  static const DragEnvironment env;
  return env;
}

// A missing name on either side means no match, so an unreachable Host makes the agent count as
// not the Host's.
bool is_host_agent(const std::optional<std::string>& fleet_name, const std::optional<std::string>& host) {
  if (!fleet_name || !host || fleet_name->size() != host->size()) return false;
  for (std::size_t i = 0; i < host->size(); ++i) {
    if (ascii_lower((*fleet_name)[i]) != ascii_lower((*host)[i])) return false;
  }
  return true;
}

void start_drag_window_poller(Attach& attach, std::uint64_t generation,
                              const std::optional<std::string>& fleet_name, bool share,
                              const DragEnvironment& env) {
  DragState fresh;
  fresh.generation = generation;
  fresh.agent_name = fleet_name;
  // What is not set here takes DragState's defaults, so the swap also drops the previous drag's
  // window list and hover.
  fresh.share = share;
  // The old list and names are released after the lock, not under it.
  attach.drag->with([&](DragState& drag) { std::swap(drag, fresh); });
  // The thread holds its own reference to the drag state and copies of the rest, so it does not
  // depend on the caller's Attach staying alive.
  rt::spawn_thread("drag-poller", [drag = attach.drag, fleet_name, generation, share, env] {
    drag_window_poller(fleet_name, drag, generation, share, env);
  });
}

void drag_window_poller(std::optional<std::string> fleet_name, std::shared_ptr<Locked<DragState>> drag,
                        std::uint64_t generation, bool share, DragEnvironment env) {
  const platform::HostSocket host = host_of(env);
  const bool host_agent = is_host_agent(fleet_name, guarded_host_agent(host));
  // "ready" says that host_agent is now known. Until it is set, hovers do nothing and a drop
  // answers "unknown", so both fields must change under one lock.
  bool live = drag->with([&](DragState& d) {
    if (d.generation != generation) return false;
    d.host_agent = host_agent;
    d.ready = true;
    return true;
  });
  // An agent that is neither shared nor the Host's needs no window list: its hovers show "remote"
  // and its drop answers "away".
  if (!live || (!share && !host_agent)) return;
  for (;;) {
    auto fetched = guarded_host_windows(host);
    // Swapped out under the lock, released after it.
    desktop::HostWindows old;
    live = drag->with([&](DragState& d) {
      // Checked again after the request, so a slow answer for an old drag is not written into the
      // new one.
      if (d.generation != generation) return false;
      // A failed request leaves the last list and its flags in place for hovers and the drop's
      // fallback.
      if (fetched) {
        old.windows = std::exchange(d.windows, std::move(fetched->windows));
        d.order_known = fetched->order_known;
        d.stale = fetched->stale;
      }
      return true;
    });
    if (!live) return;
    // Emptied before the wait; otherwise the replaced list would stay in memory for the whole
    // interval.
    old.windows.clear();
    if (env.sleep) {
      env.sleep(DRAG_POLL_INTERVAL);
    } else {
      std::this_thread::sleep_for(DRAG_POLL_INTERVAL);
    }
  }
}

void drag_hover_target(shell::App& app, Attach& attach) {
  auto reading = read_screen(app, true);
  if (!reading) return;
  const double px = reading->x, py = reading->y;
  // The pointer and the overlay handles are read before the lock is taken. The ghost and highlight
  // lie under the pointer, so they are handed over to be left out of the hit test.
  const std::vector<std::uint64_t> exclude = drag_overlay_handles(app);
  attach.drag->with([&](DragState& drag) {
    if (!drag.ready) return;
    WindowHit hit = drag.host_agent || drag.share
                        ? window_at_point(drag.windows, drag.order_known, drag.stale, px, py, exclude)
                        : WindowHit::nothing();
    std::optional<desktop::ScreenRect> found;
    if (hit.kind == WindowHit::Kind::Window) {
      found = rect_of(hit.window);
    } else if (hit.kind == WindowHit::Kind::Nothing && drag.host_agent) {
      // Only the Host's agent can be given a whole screen; a share over no window stays without a
      // target.
      found = monitor_under(reading->monitors, px, py);
    }
    // Skips the redraw when neither the hit nor the rectangle changed. The rectangle is compared
    // too because it can change while the hit stays equal, as when the pointer crosses to another
    // monitor.
    if (drag.hover_state != DragState::HOVER_UNSEEN && drag.hover_target == hit) {
      if (drag.hover_state == DragState::HOVER_SHOWN && found && same_rect(*found, drag.hover_rect)) return;
      if (drag.hover_state == DragState::HOVER_NONE && !found) return;
    }
    switch (hit.kind) {
      case WindowHit::Kind::Window: {
        std::string kind = drag.host_agent ? "window" : "share";
        desktop::show_agent_highlight(app, *found, {kind, hit.window.app});
        desktop::emit_agent_ghost_event(app, kind, hit.window.app);
        break;
      }
      case WindowHit::Kind::Nothing:
        if (found) {
          desktop::show_agent_highlight(app, *found, {"screen", ""});
          desktop::emit_agent_ghost_event(app, "screen", "");
        } else {
          desktop::hide_agent_highlight(app);
          desktop::emit_agent_ghost_event(app, "remote", "");
        }
        break;
      case WindowHit::Kind::Own:
        desktop::hide_agent_highlight(app);
        desktop::emit_agent_ghost_event(app, "none", "");
        break;
    }
    // The hit is moved only after its window's app name has been used. Recording under the same
    // lock as the drawing lets forget_hover trust the state it finds.
    drag.hover_target = std::move(hit);
    drag.hover_state = found ? DragState::HOVER_SHOWN : DragState::HOVER_NONE;
    drag.hover_rect = found.value_or(desktop::ScreenRect{});
  });
}

base::Result<DropAnswer> drag_drop_target(shell::App& app, Attach& attach,
                                          const desktop::AgentDrag& agent_drag, const DragEnvironment& env) {
  // Hidden before the screen is read, so the highlight goes even when that reading fails.
  desktop::hide_agent_highlight(app);
  // Read at once: no wait and no retry for the button.
  const shell::ScreenReading reading = TRY(read_screen(app, false));
  std::uint64_t g = 0;
  auto early = attach.drag->with([&](DragState& drag) -> std::optional<DropAnswer> {
    forget_hover(app, drag);
    g = drag.generation;
    // Generation 0 never counts as a drag, and Attach and AgentDrag must agree on the number. The
    // order of these tests matters: "unknown" and "away" are answered even while the button is
    // still down.
    if (g == 0 || g != agent_drag.generation()) return DropAnswer{"none", g};
    if (!drag.ready) return DropAnswer{"unknown", g};
    if (!drag.host_agent && !drag.share) return DropAnswer{"away", g};
    if (reading.left_button_down) return DropAnswer{"none", g};
    return std::nullopt;
  });
  if (early) return *early;

  // The Host may take its whole limit; hovers, the poller and a new drag go on meanwhile.
  const std::vector<std::uint64_t> exclude = drag_overlay_handles(app);
  auto fresh = guarded_host_windows(host_of(env));
  return attach.drag->with([&](DragState& drag) -> DropAnswer {
    // A hover that ran during the Host's answer may have shown the highlight again.
    forget_hover(app, drag);
    // A new drag may have begun during the request; the answer then carries the old generation and
    // no pending drop is stored.
    if (drag.generation != g || agent_drag.generation() != g) return {"none", g};
    // The fallback copies the polled list and leaves the original in the drag state.
    desktop::HostWindows windows =
        fresh ? std::move(*fresh)
              : desktop::fallback_host_windows({drag.windows, drag.order_known, drag.stale},
                                               fresh.error().message);
    WindowHit hit = window_at_point(windows, reading.x, reading.y, exclude);
    switch (hit.kind) {
      case WindowHit::Kind::Window:
        // Stored while the drag lock is held, so the drag cannot change between the check and the
        // store. It takes the pending-drop lock inside the drag lock; code that needs both must
        // keep that order. When the agent is the Host's, share is false even if the drag was
        // started as a share.
        set_pending_drop(attach, PendingDrop{.window = std::move(hit.window),
                                             .agent_name = drag.agent_name,
                                             .dropped_at = attach.now(),
                                             .generation = g,
                                             .point = {reading.x, reading.y},
                                             .hardware = true,
                                             .share = !drag.host_agent});
        return {drag.host_agent ? "window" : "share", g};
      case WindowHit::Kind::Nothing:
        // Over no window, the Host's agent gets the screen, while a shared one has nothing to
        // share.
        return {drag.host_agent ? "screen" : "away", g};
      case WindowHit::Kind::Own:
        break;
    }
    return {"none", g};
  });
}

void agent_drag_hover(shell::App& app, Attach& attach, const AttachTargetText&) {
  // The UI hears null whatever became of the hover.
  try {
    // Catching outside drag_hover_target means an exception skips the final recording, so the next
    // hover compares with the last completed one.
    drag_hover_target(app, attach);
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("agent_drag_hover: {}", e.what()), {}, {}});
  }
}

base::Result<DropAnswer> agent_drag_drop(shell::App& app, const ipc::CallingWindow& caller, Attach& attach,
                                         const desktop::AgentDrag& agent_drag) {
  // Refused before anything is touched: the highlight, the hover and any pending drop stay as they
  // were.
  if (!desktop::drag_may_start_in(caller.label)) return base::fail(std::string(DROP_REFUSED));
  return drag_drop_target(app, attach, agent_drag);
}

}  // namespace attach
