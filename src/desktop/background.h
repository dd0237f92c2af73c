// The background state: how the client lives beside its main window (close to tray, the show/hide
// shortcut, the login question, the agent hotkey), the tray's labels and counts, and whether the
// process was started in the background. The user's choices live in background.json.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace desktop {

inline constexpr char BACKGROUND_FILE[] = "background.json";
inline constexpr std::string_view BACKGROUND_ARG = "--background";

enum class AgentHotkeyChoice { alt_shift_space, control_alt_space, control_shift_space, off };

// "Alt+Shift+Space", "Control+Alt+Space", "Control+Shift+Space", "off".
std::string_view agent_hotkey_text(AgentHotkeyChoice choice);
// Exactly one of the four texts, case-sensitively.
std::optional<AgentHotkeyChoice> parse_agent_hotkey(std::string_view text);

struct BackgroundSettings {
  bool keep_running = true;
  bool dock_when_closed = false;
  bool shortcut = false;
  bool login_asked = false;
  bool legacy_copy_kept = false;
  AgentHotkeyChoice agent_hotkey = AgentHotkeyChoice::alt_shift_space;

  bool operator==(const BackgroundSettings&) const = default;
};

// The defaults for anything but a well-formed file: an object of the six keys (each optional,
// others skipped, none twice) or an array of the six values in field order.
BackgroundSettings read_background_settings(std::string_view bytes);

struct LoadedBackgroundSettings {
  std::optional<std::filesystem::path> path;  // none without a configuration directory
  BackgroundSettings settings;
};

// Never fails: without a directory, or with a missing or unreadable file, the defaults.
LoadedBackgroundSettings load_background_settings(const std::optional<std::filesystem::path>& config_dir);

struct TrayInfo {
  std::uint32_t needs = 0;
  bool badge = true;
  bool operator==(const TrayInfo&) const = default;
};

// The four settings that have a change of their own; legacyCopyKept has none, and the agent
// hotkey is changed by choice.
enum class BackgroundFlag { keep_running, dock_when_closed, shortcut, login_asked };

class Background {
 public:
  Background(std::optional<std::filesystem::path> path, BackgroundSettings settings,
             bool started_in_background)
      : path_(std::move(path)), settings_(settings), started_in_background_(started_in_background) {}
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  const std::optional<std::filesystem::path>& settings_path() const { return path_; }
  BackgroundSettings settings_snapshot() const {
    std::lock_guard lock(settings_mu_);
    return settings_;
  }
  std::map<std::string, std::string> native_labels_snapshot() const {
    std::lock_guard lock(labels_mu_);
    return labels_;
  }
  TrayInfo tray_info() const {
    std::lock_guard lock(tray_mu_);
    return tray_;
  }
  bool started_in_background() const { return started_in_background_; }
  bool tray_built() const { return tray_built_.load(); }
  void mark_tray_built() { tray_built_.store(true); }

  // Replaces the whole map; false (and nothing changes) when it holds the same entries already.
  bool replace_native_labels(std::map<std::string, std::string> labels) {
    std::lock_guard lock(labels_mu_);
    if (labels == labels_) return false;
    labels_ = std::move(labels);
    return true;
  }
  // Stores both; false when neither differs.
  bool replace_tray_info(TrayInfo info) {
    std::lock_guard lock(tray_mu_);
    if (info == tray_) return false;
    tray_ = info;
    return true;
  }

  // For update_background_settings only: applies `change` under the settings lock and answers
  // the settings after it.
  template <class F>
  BackgroundSettings change_settings(F&& change) {
    std::lock_guard lock(settings_mu_);
    change(settings_);
    return settings_;
  }
  // Serialises saves, so that racing updates can neither share the temporary file nor let an
  // older copy be renamed last. Taken before the settings lock, never while holding it.
  std::mutex& save_mutex() { return save_mu_; }

 private:
  const std::optional<std::filesystem::path> path_;
  mutable std::mutex settings_mu_;
  BackgroundSettings settings_;
  mutable std::mutex labels_mu_;
  std::map<std::string, std::string> labels_;
  mutable std::mutex tray_mu_;
  TrayInfo tray_;
  const bool started_in_background_;
  std::atomic<bool> tray_built_{false};
  std::mutex save_mu_;
};

// The file's bytes: one line per field in field order, two-space indent, no final newline.
std::string background_settings_text(const BackgroundSettings& settings);

// Creates the folders up to `path`, writes `bytes` to `tmp` and renames it over `path`; on a failed
// rename `tmp` stays behind. Errors are the system's own message, without a prefix.
base::Result<> write_then_rename(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                 std::string_view bytes);

// Writes `settings` to "<path stem>.json.tmp" beside `path` (creating missing folders), then
// renames it over `path`. Errors are the system's own message, without a prefix.
base::Result<> save_background_settings(const std::filesystem::path& path,
                                        const BackgroundSettings& settings);

// Applies one change and saves. The new settings, or the save's error; the change stays in memory
// when the save fails. Without a settings path nothing is written.
base::Result<BackgroundSettings> update_background_settings(Background& background, BackgroundFlag flag,
                                                            bool value);
base::Result<BackgroundSettings> update_background_settings(Background& background, AgentHotkeyChoice choice);

// True when an argument after the program path is exactly "--background".
bool has_background_arg(const std::vector<std::string>& args);

// The state setup registers; `args` is the process's command line, program path first.
struct NewBackground {
  std::optional<std::filesystem::path> path;
  BackgroundSettings settings;
  bool started_in_background = false;
};
NewBackground new_background_state(LoadedBackgroundSettings loaded, const std::vector<std::string>& args);

// What "background_settings" and "set_background_setting" answer: the settings, this platform's
// availability facts and whether the autostart entry exists right now.
struct BackgroundSettingsReply {
  BackgroundSettings settings;
  bool login = false;
};
void to_json(nlohmann::ordered_json& j, const BackgroundSettingsReply& reply);

BackgroundSettingsReply background_settings_reply(const Background& background);

// One setting from the UI by its key ("login", "shortcut", "loginAsked", "keepRunning",
// "dockWhenClosed"); anything else fails with "unknown background setting: {key}". A step that
// succeeded before a later one failed is not undone.
base::Result<BackgroundSettingsReply> set_background_setting(Background& background, std::string_view key,
                                                             bool value);

}  // namespace desktop
