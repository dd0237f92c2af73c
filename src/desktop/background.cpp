/*
 * Reads the user's background choices from disk, changes and saves them, and answers the UI about
 * them. On loading, read_strict accepts the file's bytes or refuses them as a whole, and
 * new_background_state joins the result with the command line. Later changes run through
 * apply_and_save, which edits the shared Background first and then, under the save lock, writes a
 * fresh snapshot through a temporary file. set_background_setting sits on top: it maps a UI key to
 * such a change plus its effect on the login item, the shortcut or the tray.
 */
#include "desktop/background.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/json.h"
#include "base/record.h"
#include "desktop/login_item.h"
#include "desktop/shortcuts.h"
#include "desktop/tray.h"

namespace desktop {
namespace {

// In the order of AgentHotkeyChoice.
constexpr std::array<std::string_view, 4> AGENT_HOTKEY_TEXTS = {"Alt+Shift+Space", "Control+Alt+Space",
                                                                "Control+Shift+Space", "off"};

}  // namespace
}  // namespace desktop

// Gives the record writer the same texts that parse_agent_hotkey searches, so a saved hotkey reads
// back as the same choice. Namespace desktop is closed around this because a template of
// base::record cannot be specialised inside it.
template <>
struct base::record::EnumNames<desktop::AgentHotkeyChoice> {
  static constexpr auto& NAMES = desktop::AGENT_HOTKEY_TEXTS;
};

// The writer only: `read_strict` keeps the rules files already on disk were accepted by.
template <>
struct base::record::Fields<desktop::BackgroundSettings> {
  using T = desktop::BackgroundSettings;
  static constexpr std::string_view NAME = "BackgroundSettings";
  // Keys must be spelled as in FIELDS below: the reader skips a key it does not know, so a
  // misspelt one would fall back to its default at the next load.
  static constexpr std::array LIST = {
      field<&T::keep_running>("keepRunning"),
      field<&T::dock_when_closed>("dockWhenClosed"),
      field<&T::shortcut>("shortcut"),
      field<&T::login_asked>("loginAsked"),
      field<&T::legacy_copy_kept>("legacyCopyKept"),
      field<&T::agent_hotkey>("agentHotkey"),
  };
};

namespace desktop {
namespace {

// A file this size is no settings file of ours.
constexpr std::size_t BACKGROUND_FILE_MAX_BYTES = 1024 * 1024;

// Position matters: the index selects the member in read_field and is also the value's place in
// the array form. A key inserted in the middle would shift the meaning of array files.
constexpr std::array<std::string_view, 6> FIELDS = {"keepRunning", "dockWhenClosed", "shortcut",
                                                    "loginAsked",  "legacyCopyKept", "agentHotkey"};

// Stores one value in the member for `index`, which must be below FIELDS.size(). Types are not
// converted: 1 or "true" is refused where a boolean belongs, and the false returned here makes
// read_strict refuse the whole file.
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
  // Same order as the first five entries of FIELDS; index 5 has already returned above, so the
  // lookup stays in range. Index 2, for example, sets `shortcut`.
  bool* fields[] = {&s.keep_running, &s.dock_when_closed, &s.shortcut, &s.login_asked, &s.legacy_copy_kept};
  *fields[index] = b;
  return true;
}

// One bad value discards those already read, so settings are never half taken from a file. Arrays
// may be short: [false, true] sets keep_running and dock_when_closed and leaves the rest at their
// defaults, while seven elements are refused.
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
    // An absent key keeps its default, but a key holding null has the wrong type and fails the
    // file.
    if (it != doc->end() && !read_field(s, i, *it)) return std::nullopt;
  }
  return s;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

// Answers the settings as they stood right after this change, while the snapshot saved may already
// hold another thread's later one. If two threads change different fields at once, whichever saves
// last writes both changes.
template <class F>
base::Result<BackgroundSettings> apply_and_save(Background& background, F&& change) {
  BackgroundSettings changed = background.change_settings(std::forward<F>(change));
  if (!background.settings_path()) return changed;
  std::lock_guard save(background.save_mutex());
  // Taken under the save lock: a save that waited for another writes what is newest now, never an
  // older copy over a newer file.
  if (auto saved = save_background_settings(*background.settings_path(), background.settings_snapshot());
      !saved) {
    return std::unexpected(saved.error());
  }
  return changed;
}

}  // namespace

std::string_view agent_hotkey_text(AgentHotkeyChoice choice) {
  auto i = static_cast<std::size_t>(choice);
  // A number outside the enum gives "off" instead of reading past the table.
  return i < AGENT_HOTKEY_TEXTS.size() ? AGENT_HOTKEY_TEXTS[i] : "off";
}

std::optional<AgentHotkeyChoice> parse_agent_hotkey(std::string_view text) {
  for (std::size_t i = 0; i < AGENT_HOTKEY_TEXTS.size(); ++i) {
    if (AGENT_HOTKEY_TEXTS[i] == text) return static_cast<AgentHotkeyChoice>(i);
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
  // Both the result and the optional inside it must hold something. Otherwise the defaults stay,
  // but the path is still returned, so a later change can create the file.
  if (bytes && *bytes) loaded.settings = read_background_settings(**bytes);
  return loaded;
}

std::string background_settings_text(const BackgroundSettings& s) { return base::record::write(s).dump(2); }

// `tmp` must be on the same filesystem as `path`, since rename cannot cross filesystems. Until the
// rename, the old file stays whole.
base::Result<> write_then_rename(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                 std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::fail(ec.message());
  // O_TRUNC clears whatever an earlier failed attempt left in `tmp`.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(system_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing, so the same bytes are tried again. A short write is no
    // error: if 60 of 100 bytes went out, the next pass sends the other 40.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return base::fail(system_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can report a delayed write error, so it is checked before the rename may replace the
  // good file.
  if (::close(fd) != 0) return base::fail(system_error_text(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return base::fail(system_error_text(errno));
  return {};
}

base::Result<> save_background_settings(const std::filesystem::path& path,
                                        const BackgroundSettings& settings) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  return write_then_rename(path, tmp, background_settings_text(settings));
}

base::Result<BackgroundSettings> update_background_settings(Background& background, BackgroundFlag flag,
                                                            bool value) {
  return apply_and_save(background, [&](BackgroundSettings& s) {
    switch (flag) {
      case BackgroundFlag::keep_running:
        s.keep_running = value;
        break;
      case BackgroundFlag::dock_when_closed:
        s.dock_when_closed = value;
        break;
      case BackgroundFlag::shortcut:
        s.shortcut = value;
        break;
      case BackgroundFlag::login_asked:
        s.login_asked = value;
        break;
    }
  });
}

base::Result<BackgroundSettings> update_background_settings(Background& background,
                                                            AgentHotkeyChoice choice) {
  return apply_and_save(background, [&](BackgroundSettings& s) { s.agent_hotkey = choice; });
}

bool has_background_arg(const std::vector<std::string>& args) {
  // The size test comes first: begin() + 1 is invalid on an empty vector.
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), BACKGROUND_ARG) != args.end();
}

NewBackground new_background_state(LoadedBackgroundSettings loaded, const std::vector<std::string>& args) {
  return {std::move(loaded.path), loaded.settings, has_background_arg(args)};
}

void to_json(nlohmann::ordered_json& j, const BackgroundSettingsReply& reply) {
  // Replaces all of `j`, so the extra keys have to be added after it.
  j = base::record::write(reply.settings);
  j["available"] = true;
  j["loginSupported"] = true;
  j["login"] = reply.login;
  j["shortcutSupported"] = true;
  j["shortcutKeys"] = SHOW_HIDE_SHORTCUT;
}

BackgroundSettingsReply background_settings_reply(const Background& background) {
  return {background.settings_snapshot(), is_login_item_enabled()};
}

base::Result<BackgroundSettingsReply> set_background_setting(Background& background, std::string_view key,
                                                             bool value) {
  if (key == "login") {
    auto executable = TRY(login_item_command());
    TRY(set_login_item(value, executable));
    // Stores true even when `value` is false, since declining is an answer too. Whether login is
    // on is asked of the login item itself in the reply.
    TRY(update_background_settings(background, BackgroundFlag::login_asked, true));
    refresh_tray(background);
  } else if (key == "shortcut") {
    // Saved before the shortcut is registered: if registering fails, the caller gets the error
    // while the new choice stays stored.
    TRY(update_background_settings(background, BackgroundFlag::shortcut, value));
    TRY(set_show_hide_shortcut(value));
  } else if (key == "loginAsked") {
    TRY(update_background_settings(background, BackgroundFlag::login_asked, value));
  } else if (key == "keepRunning") {
    TRY(update_background_settings(background, BackgroundFlag::keep_running, value));
  } else if (key == "dockWhenClosed") {
    TRY(update_background_settings(background, BackgroundFlag::dock_when_closed, value));
  } else {
    return base::failf("unknown background setting: {}", key);
  }
  return background_settings_reply(background);
}

}  // namespace desktop
