/*
 * Keeps an attachment's badge and panel windows beside the window of another application.
 * attachment_follow registers a stop flag under the attachment's key and starts a thread; that
 * thread reads the screen each tick and places, hides, shows or raises the two windows until the
 * target is gone, one of its windows is missing or the flag is set. The flag's identity also tells
 * who cleans up: a follower whose flag is no longer registered touches neither the records nor the
 * windows. detach_attachment ends an attachment from outside.
 */
#include "attach/follower.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "attach/attachments.h"
#include "desktop/highlight.h"
#include "rt/rt.h"

namespace attach {
namespace {

// Logical pixels: the first badge's nominal right edge lies this far inside the target's.
constexpr double BADGE_RIGHT_INSET = 176;
constexpr double BADGE_MIN_INSET = 8;  // no badge starts further left than this inside the target
constexpr double BADGE_LIFT = 18;      // the badge sits this far above the target's top
constexpr double PANEL_GAP = 10;       // between the target and a panel beside it
constexpr double PANEL_MIN_HEIGHT = 200;
constexpr double PANEL_MAX_HEIGHT = 540;
constexpr double PANEL_MAX_TOP_OFFSET = 60;

// The part of the target's geometry that decides whether the windows must move; compared exactly.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

Frame frame_of(const TargetGeometry& g) { return {g.x, g.y, g.width, g.height}; }

template <class T>
nlohmann::json payload(const T& record) {
  nlohmann::ordered_json j;
  to_json(j, record);
  // The conversion to plain json sorts the keys by name, so the order written by to_json does not
  // survive here.
  return nlohmann::json(j);
}

std::string panel_label(std::string_view key) {
  return std::string(ATTACHED_PANEL_PREFIX) + std::string(key);
}
std::string badge_label(std::string_view key) { return std::string(BADGE_PREFIX) + std::string(key); }

void close_window(shell::App& app, const std::string& label) {
  if (auto w = app.window(label)) w->close();
}

void send_front(shell::App& app, std::string_view badge, std::string_view panel, bool front) {
  auto body = payload(desktop::FrontPayload{front});
  app.emit_to(badge, ATTACHMENT_FRONT_EVENT, body);
  app.emit_to(panel, ATTACHMENT_FRONT_EVENT, body);
}

}  // namespace

const FollowerEnvironment& default_follower_environment() {
  static const FollowerEnvironment env;
  return env;
}

// Works in logical pixels and returns physical ones. `s` must be finite and above zero, which
// follow_attachment ensures before the call.
Placement place_attachment(const TargetGeometry& g, double s, double badge_width, std::uint64_t slot) {
  double x = g.x / s, t = g.y / s, w = g.width / s, h = g.height / s, r = x + w;
  double wx = g.work_x / s, wy = g.work_y / s, ww = g.work_width / s, wh = g.work_height / s;

  // Each further slot moves the badge BADGE_SPACING to the left. On a narrow target the x + 8
  // bound wins, so badges of higher slots may end at the same place.
  double left = std::round(std::max(
      r - BADGE_RIGHT_INSET - BADGE_SIZE - BADGE_SPACING * static_cast<double>(slot), x + BADGE_MIN_INSET));
  double top = std::round(t - BADGE_LIFT);

  // At most 540 high and less on a low work area, but never under 200, even if that no longer
  // fits.
  double panel_height = std::max(std::min(wh - 2 * WORK_AREA_MARGIN, PANEL_MAX_HEIGHT), PANEL_MIN_HEIGHT);
  double span = PANEL_WIDTH + WORK_AREA_MARGIN;
  // `high` is never below `low`, so the clamp further down stays valid on a work area too small
  // for the panel; it then sits at the left margin. `upper` and `lower` do the same for the
  // height.
  double low = wx + WORK_AREA_MARGIN, high = std::max(wx + ww - span, low);
  double upper = wy + WORK_AREA_MARGIN, lower = std::max(wy + wh - panel_height - WORK_AREA_MARGIN, upper);
  double px = 0;
  // Right of the target if the panel fits there, else left of it, else over it.
  if (r + PANEL_GAP + PANEL_WIDTH <= wx + ww - WORK_AREA_MARGIN) {
    px = r + PANEL_GAP;
  } else if (x - PANEL_GAP - PANEL_WIDTH >= low) {
    px = x - PANEL_GAP - PANEL_WIDTH;
  } else {
    px = r - span;  // over the target, inside its right edge
  }
  // Centred on the target's height but no more than 60 below its top. With a panel height of 540,
  // a target 600 high gives 30, one 900 high gives 180 and so 60, and one 400 high gives 0.
  double py = t + std::min(PANEL_MAX_TOP_OFFSET, std::max(0.0, (h - panel_height) / 2));
  px = std::round(std::min(std::max(px, low), high));
  py = std::round(std::min(std::max(py, upper), lower));

  // Holds the badge's right edge in place: a badge wider than BADGE_SIZE * s grows to the left. At
  // exactly that width the term reduces to left * s.
  return {desktop::position_of(left * s + BADGE_SIZE * s - badge_width), desktop::position_of(top * s),
          desktop::position_of(px * s), desktop::position_of(py * s)};
}

void follow_attachment(shell::App& app, Attach& attach, const FollowerInputs& in,
                       const FollowerEnvironment& env) {
  using Kind = TargetGeometry::Kind;
  const std::string panel_name = panel_label(in.key), badge_name = badge_label(in.key);
  auto screen = app.screen_queries();

  // Starting as visible makes a first hidden reading hide the windows.
  Kind previous = Kind::visible;
  std::optional<bool> reported_front;
  bool placed = false;
  std::uint64_t round = 0;
  std::optional<Frame> last_frame;
  double last_badge_width = 0;
  std::optional<std::uint64_t> last_slot;

  while (!in.stop->load(std::memory_order_seq_cst)) {
    // Looked up afresh each round, so a window closed during the sleep ends the loop here.
    auto panel = app.window(panel_name);
    auto badge = app.window(badge_name);
    if (!panel || !badge) return;

    // A screen that cannot be read at all tells nothing about the target: it counts as hidden.
    shell::FollowReading reading;
    if (screen) {
      auto read = screen->follow(in.window_id, in.own, badge->native_handle(), panel->native_handle());
      if (read) reading = *std::move(read);
    }
    const TargetGeometry& g = reading.target;

    if (g.kind == Kind::gone) {
      app.emit_to("main", ATTACHMENT_GONE_EVENT, payload(desktop::DetachPayload{in.agent_id, in.window_id}));
      app.emit_to(badge_name, ATTACHMENT_GONE_EVENT, nullptr);
      // The pause lies between the two events and the return, after which run_attachment_follower
      // closes the windows.
      env.sleep(GONE_PAUSE);
      return;
    }
    if (g.kind == Kind::hidden) {
      // Hidden again only when something showed the badge meanwhile.
      if (previous != Kind::hidden || reading.badge.visible) {
        badge->hide();
        panel->hide();
      }
    } else {
      if (previous == Kind::hidden) {
        (void)badge->show();  // the panel waits for the UI
        // Forces a new placement even if the target comes back with the same frame.
        placed = false;
      }
      double s = reading.badge.scale.value_or(1.0);
      // A zero or non-finite scale would spoil the divisions in place_attachment.
      if (!std::isfinite(s) || s <= 0) s = 1.0;
      double badge_width = reading.badge.outer_width.value_or(BADGE_SIZE * s);
      std::uint64_t slot = follower_slot(attach, in.key);
      Frame frame = frame_of(g);
      // Windows are moved only when something changed. The slot is asked for each round because it
      // can change while the target stands still.
      if (!placed || last_frame != frame ||
          std::abs(badge_width - last_badge_width) > BADGE_WIDTH_TOLERANCE || last_slot != slot) {
        Placement p = place_attachment(g, s, badge_width, slot);
        (void)badge->set_physical_position(p.badge_x, p.badge_y);
        (void)panel->set_physical_position(p.panel_x, p.panel_y);
        last_frame = frame;
        last_badge_width = badge_width;
        last_slot = slot;
      }
      // Raises at once when the target comes to the front and then again every RAISE_EVERY rounds
      // while it stays there. This must run before reported_front is updated below, or the change
      // would already look reported. An empty reported_front also counts as not true.
      if (g.front && (reported_front != true || round % RAISE_EVERY == 0) && screen) {
        if (auto handle = badge->native_handle()) screen->raise_above(*handle, in.window_id);
        if (reading.panel.visible) {
          if (auto handle = panel->native_handle()) screen->raise_above(*handle, in.window_id);
        }
      }
      placed = true;
      // Sent on a change only; the first round that finds the target not hidden always sends,
      // since reported_front is still empty.
      if (reported_front != g.front) {
        send_front(app, badge_name, panel_name, g.front);
        reported_front = g.front;
      }
    }
    // Dropped before the sleep, so the thread holds on to neither window while it waits.
    badge.reset();
    panel.reset();
    env.sleep(FOLLOW_TICK);
    ++round;
    previous = g.kind;
  }
}

void run_attachment_follower(shell::App& app, Attach& attach, std::string key, std::string agent_id,
                             std::uint64_t window_id, StopFlag stop, const FollowerEnvironment& env) {
  // `own` is filled once, before the loop, with the handles of the attachment's own windows, and
  // passed along with every screen reading.
  FollowerInputs in{std::move(key), std::move(agent_id), window_id, std::move(stop), {}};
  const std::string panel_name = panel_label(in.key), badge_name = badge_label(in.key);
  for (const auto& label : {panel_name, badge_name}) {
    if (auto w = app.window(label)) {
      if (auto handle = w->native_handle()) in.own.push_back(*handle);
    }
  }
  follow_attachment(app, attach, in, env);

  // Only the follower still registered under the key ends the attachment; one that was stopped
  // or replaced leaves the windows to whoever did that.
  bool registered = attach.followers.with([&](auto& followers) {
    auto it = followers.find(in.key);
    // Compares the flag pointers, not their values: a later attachment_follow under the same key
    // has put in a different flag.
    if (it == followers.end() || it->second != in.stop) return false;
    followers.erase(it);
    // The records are erased while the followers lock is held, so no new follower can register
    // under the key halfway through. Code that takes these locks nested must take followers first.
    attach.attached.with([&](auto& attached) { attached.erase(in.key); });
    attach.shared_agents.with([&](auto& shared) { shared.erase(in.key); });
    attach.share_records.with([&](auto& records) { records.erase(in.key); });
    return true;
  });
  // Closing waits until the locks are released.
  if (registered) {
    close_window(app, panel_name);
    close_window(app, badge_name);
  }
  // Called however the follower ended, also when it was stopped or replaced.
  if (env.ended) env.ended();
}

base::Result<void> attachment_follow(shell::App& app, Attach& attach, const std::string& agent_id,
                                     std::uint64_t window_id, const FollowerEnvironment& env) {
  std::string key = attachment_key(agent_id, window_id);
  if (!app.window(panel_label(key)) || !app.window(badge_label(key)))
    return base::fail(std::string(ATTACHMENT_WINDOWS_MISSING));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The new flag is in place before the old one is set, so the earlier follower finds itself
  // replaced when it stops and leaves the windows open. With no earlier follower the map yields a
  // null flag.
  StopFlag earlier =
      attach.followers.with([&](auto& followers) { return std::exchange(followers[key], stop); });
  if (earlier) earlier->exchange(true, std::memory_order_seq_cst);
  // The thread keeps references to app and attach, so both must outlive it; the other values are
  // copied.
  rt::spawn_thread(
      "",
      [&app, &attach, key, agent_id, window_id, stop, env] {
        run_attachment_follower(app, attach, key, agent_id, window_id, stop, env);
      },
      "failed to start an attachment follower");
  return {};
}

// Takes each lock on its own, unlike the nested locks in run_attachment_follower. The windows are
// closed here because a stopped follower may leave them alone.
void detach_attachment(shell::App& app, Attach& attach, const std::string& key) {
  attach.attached.with([&](auto& attached) { attached.erase(key); });
  attach.shared_agents.with([&](auto& shared) { shared.erase(key); });
  attach.share_records.with([&](auto& records) { records.erase(key); });
  stop_follower(attach, key);
  close_window(app, panel_label(key));
  close_window(app, badge_label(key));
}

base::Result<void> attachment_detach(shell::App& app, Attach& attach, const std::string& agent_id,
                                     std::uint64_t window_id, const std::optional<std::string>& token,
                                     const GrantEnvironment& env) {
  detach_attachment(app, attach, attachment_key(agent_id, window_id));
  // The attachment is gone whatever the Host says about the grant.
  if (token) (void)revoke_window_grant(*token, env);
  return {};
}

}  // namespace attach
