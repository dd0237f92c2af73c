// The follower of an attachment: one thread per agent on a native window that keeps the agent's
// badge and attached panel on that window, hides them while it is minimised, tells them whether
// it is in front, and ends the attachment when the window goes. Detaching ends it on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "attach/states.h"
#include "attach/window_grants.h"
#include "base/result.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace attach {

using shell::TargetGeometry;

inline constexpr std::chrono::milliseconds FOLLOW_TICK{50};
inline constexpr std::chrono::milliseconds GONE_PAUSE{600};  // between "attachment-gone" and closing
// Logical pixels.
inline constexpr double BADGE_SIZE = 48;
inline constexpr double BADGE_SPACING = 54;
inline constexpr double PANEL_WIDTH = 360;
inline constexpr double WORK_AREA_MARGIN = 12;
inline constexpr std::uint64_t RAISE_EVERY = 10;      // rounds, while the target stays in front
inline constexpr double BADGE_WIDTH_TOLERANCE = 0.5;  // physical pixels

inline constexpr std::string_view ATTACHMENT_WINDOWS_MISSING = "attachment windows missing";
inline constexpr std::string_view ATTACHMENT_FRONT_EVENT = "attachment-front";
inline constexpr std::string_view ATTACHMENT_GONE_EVENT = "attachment-gone";

// Where the badge and the panel go, in physical pixels.
struct Placement {
  std::int32_t badge_x = 0, badge_y = 0;
  std::int32_t panel_x = 0, panel_y = 0;
  bool operator==(const Placement&) const = default;
};

// The badge at the target's top right (each further slot one spacing to the left, never left of
// the target), the panel beside the target where the work area has room, else over it. `scale`
// is the badge's; `badge_width` its physical width, which grows it to the left.
Placement place_attachment(const TargetGeometry& target, double scale, double badge_width,
                           std::uint64_t slot);

// How a follower keeps time; tests step it.
struct FollowerEnvironment {
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // On the follower's thread once it has ended and let go of the attachment.
  std::function<void()> ended;
};
const FollowerEnvironment& default_follower_environment();

// What one follower follows, fixed for its life.
struct FollowerInputs {
  std::string key;
  std::string agent_id;  // as the UI sent it
  std::uint64_t window_id = 0;
  StopFlag stop;
  std::vector<std::uint64_t> own;  // the panel's and the badge's native handles at the start
};

// Rounds until the stop flag is up, the badge or the panel has gone, or the target has gone.
void follow_attachment(shell::App& app, Attach& attach, const FollowerInputs& in,
                       const FollowerEnvironment& env = default_follower_environment());
// The thread's body: the own handles, the rounds, then, while still registered under the key,
// the end of the attachment (its entries, then the panel and the badge).
void run_attachment_follower(shell::App& app, Attach& attach, std::string key, std::string agent_id,
                             std::uint64_t window_id, StopFlag stop,
                             const FollowerEnvironment& env = default_follower_environment());

// The command: starts the follower (ending any earlier one for the key, which leaves the windows
// alone) once both windows are open.
base::Result<void> attachment_follow(shell::App& app, Attach& attach, const std::string& agent_id,
                                     std::uint64_t window_id,
                                     const FollowerEnvironment& env = default_follower_environment());

// Forgets the attachment, stops its follower and closes its panel and badge.
void detach_attachment(shell::App& app, Attach& attach, const std::string& key);
// The command: detaches, then revokes the grant when a token is given, whatever that answers.
base::Result<void> attachment_detach(shell::App& app, Attach& attach, const std::string& agent_id,
                                     std::uint64_t window_id, const std::optional<std::string>& token,
                                     const GrantEnvironment& env = default_grant_environment());

}  // namespace attach
