// The device commands that reach the extension. Each checks its input first and answers its
// fallback (false or null) without a call when a check fails; only the widget snapshot and the
// activity start fail with texts of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "device/plugin.h"
#include "shell/shell.h"

namespace device {

// The answer of "device_capabilities" when the extension gives no usable reply. "platform" names
// the operating system this binary was built for.
struct DeviceCapabilities {
  std::string platform;
  bool available = false;
  bool haptics = false;
  bool authentication = false;
  DeviceJson biometry;  // null
  bool posture = false;
  bool live_activities = false;
  bool widgets = false;
  bool notifications = false;

  static DeviceCapabilities fallback();
  DeviceJson to_json() const;  // the nine members in this order
};

// The operating-system part of the signals' platform tag ("linux" of "linux-x86_64").
std::string_view build_platform();

inline constexpr std::string_view ACTIVITY_ALL = "*";
inline constexpr std::size_t ACTIVITY_ID_MAX_BYTES = 128;
inline constexpr std::uint32_t ACTIVITY_STEPS_MAX = 1'000;
inline constexpr std::uint32_t BADGE_COUNT_MAX = 9'999;
inline constexpr std::size_t OPEN_LINK_MAX_BYTES = 256;
inline constexpr std::size_t AUTH_REASON_CHARS = 160;

bool is_activity_phase(std::string_view phase);
bool is_haptic_kind(std::string_view kind);

// Part of the call path: no UI arguments.
DeviceJson device_capabilities(shell::App& app);
bool device_reset(shell::App& app);
bool device_watch_sync();

bool device_haptic(shell::App& app, const std::string& kind);
bool device_talk_audio(shell::App& app, bool active);
bool device_open_settings(shell::App& app);
DeviceJson device_posture(shell::App& app);  // the reply as it came, null without one

base::Result<bool> device_widget_snapshot(shell::App& app, const std::optional<std::string>& json);

base::Result<std::optional<std::string>> device_activity_start(shell::App& app, const std::string& agent,
                                                               const std::string& name,
                                                               const std::string& cast_seed,
                                                               const std::string& title);
bool device_activity_update(shell::App& app, const std::string& id, const std::string& phase,
                            std::optional<std::uint32_t> step, std::optional<std::uint32_t> steps);
bool device_activity_end(shell::App& app, const std::string& id, const std::optional<std::string>& phase);

bool device_set_badge(shell::App& app, std::uint32_t count, std::optional<bool> clear_alerts);
std::optional<std::string> device_take_open_link(shell::App& app);
bool device_authenticate(shell::App& app, const std::string& reason);

}  // namespace device
