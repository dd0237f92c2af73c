// Remembered window attachments (attachments.json in the data folder) and the worker that
// offers them again when their window comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/commands.h"
#include "attach/states.h"
#include "base/result.h"
#include "desktop/host_client.h"
#include "shell/shell.h"

namespace attach {

inline constexpr char ATTACHMENTS_FILE[] = "attachments.json";
inline constexpr std::size_t REMEMBERED_LIMIT = 50;
inline constexpr std::uint64_t REMEMBERED_MAX_AGE = 2592000;  // 30 days
inline constexpr std::chrono::seconds REATTACH_INTERVAL{5};
inline constexpr std::chrono::seconds REATTACH_RETRY{59};
inline constexpr char REATTACH_EVENT[] = "attachment-reattach";

struct Remembered {
  std::string agent_id;
  std::string name;
  std::string cast_id;
  std::string app;
  std::string application_id;
  std::string title_hash;
  std::uint64_t saved_at = 0;

  bool operator==(const Remembered&) const = default;
};

// The first 16 bytes of SHA-256 of the title trimmed of Unicode white space, in hex.
std::string title_hash(std::string_view title);

// Every entry of the file, or none at all when anything in it is malformed.
std::vector<Remembered> read_remembered(std::string_view bytes);

// The entries saved at or after 30 days before `now_unix` that name an agent, at most 50, in
// file order; empty without a path or a readable file.
std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path,
                                                    std::uint64_t now_unix);
std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path);

// The entries as the file holds them: a compact array, every object with the seven keys in order.
std::string write_remembered(const std::vector<Remembered>& list);

// The data folder's attachments.json, or none when the folder cannot be resolved.
std::optional<std::filesystem::path> attachments_path();

// What remembering and the worker read of the world; tests replace any of it.
struct ReattachDeps {
  std::function<std::uint64_t()> unix_now;  // whole seconds since the epoch, 0 before it
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::chrono::nanoseconds interval = REATTACH_INTERVAL;
  std::function<base::Result<desktop::HostWindows>()> host_windows;
  // Runs between a pass's empty load and the clearing of the running flag.
  std::function<void()> before_stop;

  ReattachDeps();
};

// Drops the entries of this agent, application id and title, adds the new one first when `keep`
// and the window has an application id, rewrites the file (also when nothing changed) and
// starts the worker while entries are left. Write failures are ignored.
void remember_attachment(shell::App& app, Attach& attach, const std::optional<std::filesystem::path>& path,
                         std::string agent_id, std::string name, std::string cast_id, const WindowRow& window,
                         bool keep, const ReattachDeps& deps = {});

// The last "attachment-reattach" per (agent id, native window id).
using ReattachAttempts =
    std::map<std::pair<std::string, std::uint64_t>, std::chrono::steady_clock::time_point>;

// One pass over the Host's windows: every matching row of every entry not followed already and
// not tried in the last 59 s is marked attached and offered to "main"; attempts of windows no
// longer listed are dropped.
void reattach_pass(shell::App& app, Attach& attach, const std::vector<Remembered>& list,
                   const std::vector<WindowRow>& rows, ReattachAttempts& attempts,
                   std::chrono::steady_clock::time_point now);

// Starts the re-attach worker unless one runs: every interval it reads the file again, ends when
// no entry is left, and otherwise runs a pass over the Host's windows.
void start_reattach_worker(shell::App& app, Attach& attach, std::optional<std::filesystem::path> path,
                           ReattachDeps deps = {});
bool reattach_worker_running();

// The command: remembers or forgets in the data folder's file; answers null.
void attachment_remember(shell::App& app, Attach& attach, const std::string& agent_id,
                         const std::string& name, const std::string& cast_id, const WindowRow& window,
                         bool keep);

}  // namespace attach
