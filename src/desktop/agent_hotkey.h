// The agent hotkey: a system-wide key combination for the agent the local Host runs for this
// person. It is registered only while the Host reports that agent, checked again every minute,
// and each press and release goes to the focused popped-out agent window, else to "main".
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/background.h"
#include "shell/extensions.h"
#include "shell/shell.h"
#include "shell/states.h"

namespace desktop {

inline constexpr std::chrono::seconds AGENT_HOTKEY_RETRY{60};
inline constexpr std::string_view AGENT_HOTKEY_EVENT = "agent-hotkey";
inline constexpr std::string_view DESKTOP_WINDOW_PREFIX = "desktop-";
inline constexpr std::string_view UNKNOWN_SHORTCUT = "unknown shortcut";

// Whether the local Host reports an installed agent for this person. Blocks for up to the Host's
// limit, so never on the UI thread.
using HostAgentProbe = std::function<bool()>;
// The Host client's answer.
bool host_agent_installed();

// Sleeps for the time unless the stop comes first; false when it did.
using RetrySleep = std::function<bool(std::chrono::nanoseconds, std::stop_token)>;

struct AgentHotkeySettings {
  AgentHotkeyChoice choice = AgentHotkeyChoice::alt_shift_space;
  bool active = false;  // a combination is registered right now
};
void to_json(nlohmann::ordered_json& j, const AgentHotkeySettings& settings);

// Start-up hands over the application's states, once; the commands and the shortcut handler find
// `Background` and `Registered` there. Without them there is no agent hotkey.
void install_agent_hotkey_states(shell::States* states);

// Brings the registration in line with the choice and the Host; two runs never overlap.
void register_agent_hotkey(const HostAgentProbe& host_agent);

// Runs `register_agent_hotkey` at once and then after every AGENT_HOTKEY_RETRY, until `stop`.
void agent_hotkey_loop(const HostAgentProbe& host_agent, const RetrySleep& sleep, std::stop_token stop);

// Installs the states and starts the agent-hotkey thread, which nobody joins.
void start_agent_hotkey_thread(shell::States& states, HostAgentProbe host_agent);

// Whether `accelerator` is the same shortcut as the agent hotkey registered now.
bool is_agent_hotkey(std::string_view accelerator);
// The agent hotkey went down or up: "agent-hotkey" {down} to the press target. Main thread.
void forward_agent_hotkey(shell::App& app, shell::ShortcutState state);

AgentHotkeySettings agent_hotkey_settings_reply();
// "unknown shortcut" for anything but the four choices, with nothing changed; the save's error
// when the settings file cannot be written (the choice stays in memory, unregistered until the
// next run of the thread).
base::Result<AgentHotkeySettings> set_agent_hotkey(std::string_view choice, const HostAgentProbe& host_agent);

}  // namespace desktop
