#include "desktop/background.h"

#include <algorithm>
#include <array>

#include "base/fs.h"
#include "base/json.h"

namespace desktop {
namespace {

// A file this size is no settings file of ours.
constexpr std::size_t BACKGROUND_FILE_MAX_BYTES = 1024 * 1024;

constexpr std::array<std::string_view, 6> FIELDS = {"keepRunning",    "dockWhenClosed", "shortcut",
                                                    "loginAsked",     "legacyCopyKept", "agentHotkey"};

bool read_field(BackgroundSettings& s, std::size_t index, const base::Json& value) {
  if (index == 5) {
    if (!value.is_string()) return false;
    auto choice = parse_agent_hotkey(value.get_ref<const std::string&>());
    if (!choice) return false;
    s.agent_hotkey = *choice;
    return true;
  }
  if (!value.is_boolean()) return false;
  bool b = value.get<bool>();
  bool* fields[] = {&s.keep_running, &s.dock_when_closed, &s.shortcut, &s.login_asked, &s.legacy_copy_kept};
  *fields[index] = b;
  return true;
}

std::optional<BackgroundSettings> read_strict(std::string_view bytes) {
  auto doc = base::parse_json_no_duplicates(bytes);
  if (!doc) return std::nullopt;
  BackgroundSettings s;
  if (doc->is_array()) {
    if (doc->size() > FIELDS.size()) return std::nullopt;
    for (std::size_t i = 0; i < doc->size(); ++i) {
      if (!read_field(s, i, (*doc)[i])) return std::nullopt;
    }
    return s;
  }
  if (!doc->is_object()) return std::nullopt;
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    auto it = doc->find(std::string(FIELDS[i]));
    if (it != doc->end() && !read_field(s, i, *it)) return std::nullopt;
  }
  return s;
}

}  // namespace

std::string_view agent_hotkey_text(AgentHotkeyChoice choice) {
  switch (choice) {
    case AgentHotkeyChoice::alt_shift_space:
      return "Alt+Shift+Space";
    case AgentHotkeyChoice::control_alt_space:
      return "Control+Alt+Space";
    case AgentHotkeyChoice::control_shift_space:
      return "Control+Shift+Space";
    case AgentHotkeyChoice::off:
      return "off";
  }
  return "off";
}

std::optional<AgentHotkeyChoice> parse_agent_hotkey(std::string_view text) {
  for (auto c : {AgentHotkeyChoice::alt_shift_space, AgentHotkeyChoice::control_alt_space,
                 AgentHotkeyChoice::control_shift_space, AgentHotkeyChoice::off}) {
    if (agent_hotkey_text(c) == text) return c;
  }
  return std::nullopt;
}

BackgroundSettings read_background_settings(std::string_view bytes) {
  return read_strict(bytes).value_or(BackgroundSettings{});
}

LoadedBackgroundSettings load_background_settings(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return {};
  LoadedBackgroundSettings loaded{*config_dir / BACKGROUND_FILE, {}};
  auto bytes = base::read_file_capped(*loaded.path, BACKGROUND_FILE_MAX_BYTES);
  if (bytes && *bytes) loaded.settings = read_background_settings(**bytes);
  return loaded;
}

bool has_background_arg(const std::vector<std::string>& args) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), BACKGROUND_ARG) != args.end();
}

NewBackground new_background_state(LoadedBackgroundSettings loaded, const std::vector<std::string>& args) {
  return {std::move(loaded.path), loaded.settings, has_background_arg(args)};
}

}  // namespace desktop
