/*
 * Keeps one global shortcut in step with the stored choice and the Host's answer, and passes its
 * presses on to a window. The background thread and the settings command both go through
 * register_agent_hotkey, which a gate in the shared `Registered` state serialises. That state also
 * holds the current combination, against which a fired shortcut is compared, and the window that
 * got the last press, so that the release can follow it. The states must be installed first; until
 * then the functions do nothing or answer with defaults.
 */
#include "desktop/agent_hotkey.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/record.h"
#include "desktop/host_client.h"
#include "desktop/shortcuts.h"
#include "desktop/states.h"
#include "desktop/windows.h"
#include "rt/rt.h"

namespace {

// The choice's text as background.json holds it.
struct ChoiceText {
  static void write(nlohmann::ordered_json& j, desktop::AgentHotkeyChoice choice) {
    j = desktop::agent_hotkey_text(choice);
  }
};

}  // namespace

// Has to stand before to_json, whose record write uses it; the choice goes out as its text, not as
// an enum number.
template <>
struct base::record::Fields<desktop::AgentHotkeySettings> {
  using T = desktop::AgentHotkeySettings;
  static constexpr std::string_view NAME = "AgentHotkeySettings";
  static constexpr std::array LIST = {field<&T::choice, ChoiceText>("choice"), field<&T::active>("active")};
};

namespace desktop {
namespace {

// Guards the pointer only, not the states behind it; they must outlive every user, including the
// thread that nobody joins.
std::mutex states_mu;
shell::States* installed_states = nullptr;

shell::States* states() {
  std::lock_guard lock(states_mu);
  return installed_states;
}

template <class T>
T* find_state() {
  shell::States* s = states();
  return s ? s->find<T>() : nullptr;
}

// The label of the first popped-out agent window with the keyboard focus, else "main". A window
// whose focus cannot be told is passed over.
std::string press_target(shell::App& app) {
  for (const auto& label : app.window_labels()) {
    if (!label.starts_with(DESKTOP_WINDOW_PREFIX)) continue;
    if (window_has_focus(label).value_or(false)) return label;
  }
  return std::string(MAIN_WINDOW);
}

}  // namespace

bool host_agent_installed() { return host_agent_name().has_value(); }

void to_json(nlohmann::ordered_json& j, const AgentHotkeySettings& settings) {
  j = base::record::write(settings);
}

void install_agent_hotkey_states(shell::States* s) {
  std::lock_guard lock(states_mu);
  installed_states = s;
}

void register_agent_hotkey(const HostAgentProbe& host_agent) {
  Background* background = find_state<Background>();
  Registered* registered = find_state<Registered>();
  if (!background || !registered) return;
  std::lock_guard gate(registered->gate());

  // Read under the gate, so a run that had to wait sees the newest choice. The gate stays held
  // during the Host query below, so another run may wait that long.
  const AgentHotkeyChoice choice = background->settings_snapshot().agent_hotkey;
  std::optional<std::string> desired;
  if (choice != AgentHotkeyChoice::off && host_agent && host_agent())
    desired = std::string(agent_hotkey_text(choice));

  // An empty outer result ends the run with no shortcut touched; a filled inner one names the
  // combination to unregister.
  auto replaced = registered->replace_current(desired);
  if (!replaced) return;
  auto hotkeys = hotkeys_facility();
  // The old combination goes first, so a choice never holds two at once.
  if (*replaced && hotkeys) (void)hotkeys->unregister_shortcut(**replaced);
  if (!desired) return;
  base::Result<void> made = hotkeys ? hotkeys->register_shortcut(*desired)
                                    : base::Result<void>(base::fail("no global shortcuts in this session"));
  if (!made) {
    base::log_line("Agent shortcut {} unavailable: {}", *desired, made.error().message);
    // Without this the settings reply would go on calling a combination active that was never
    // registered.
    registered->clear_current_if(*desired);
  }
}

void agent_hotkey_loop(const HostAgentProbe& host_agent, const RetrySleep& sleep, std::stop_token stop) {
  while (!stop.stop_requested()) {
    register_agent_hotkey(host_agent);
    if (!sleep(AGENT_HOTKEY_RETRY, stop)) return;
  }
}

void start_agent_hotkey_thread(shell::States& s, HostAgentProbe host_agent) {
  // Comes before the thread starts, because its first run is immediate and would find no states,
  // leaving the hotkey unregistered until the next round a minute later.
  install_agent_hotkey_states(&s);
  rt::spawn_thread("agent-hotkey", [probe = std::move(host_agent)] {
    // The empty stop token never reports a stop, so only a false from the sleep can end this loop.
    agent_hotkey_loop(
        probe, [](std::chrono::nanoseconds d, std::stop_token stop) { return rt::sleep_for(d, stop); }, {});
  });
}

bool is_agent_hotkey(std::string_view accelerator) {
  Registered* registered = find_state<Registered>();
  if (!registered) return false;
  auto current = registered->current();
  if (!current) return false;
  // Both sides are compared in parsed form, so two spellings of one combination match; text that
  // does not parse matches nothing.
  auto mine = shell::parse_accelerator(*current);
  auto fired = shell::parse_accelerator(accelerator);
  return mine && fired && *mine == *fired;
}

void forward_agent_hotkey(shell::App& app, shell::ShortcutState state) {
  Registered* registered = find_state<Registered>();
  if (!registered) return;
  if (state == shell::ShortcutState::pressed) {
    std::string target = press_target(app);
    // Recorded at the press because the focus may move before the release; with no target
    // recorded, a release sends nothing.
    registered->set_press_target(target);
    app.emit_to(target, AGENT_HOTKEY_EVENT, nlohmann::json{{"down", true}});
    return;
  }
  // The release goes where the press went, whichever window has the focus now.
  if (auto target = registered->take_press_target()) {
    app.emit_to(*target, AGENT_HOTKEY_EVENT, nlohmann::json{{"down", false}});
  }
}

AgentHotkeySettings agent_hotkey_settings_reply() {
  AgentHotkeySettings reply;
  if (auto* background = find_state<Background>())
    reply.choice = background->settings_snapshot().agent_hotkey;
  if (auto* registered = find_state<Registered>()) reply.active = registered->current().has_value();
  return reply;
}

base::Result<AgentHotkeySettings> set_agent_hotkey(std::string_view choice,
                                                   const HostAgentProbe& host_agent) {
  auto parsed = parse_agent_hotkey(choice);
  if (!parsed) return base::fail(std::string(UNKNOWN_SHORTCUT));
  // The save comes first because registration reads the choice back from these settings. A choice
  // can be saved and still be answered with `active` false, for instance when the Host reports no
  // agent.
  if (auto* background = find_state<Background>()) TRY(update_background_settings(*background, *parsed));
  register_agent_hotkey(host_agent);
  return agent_hotkey_settings_reply();
}

}  // namespace desktop
