// The agenda of the account's cell: reading a window of it, stopping a reminder, setting or
// removing an app trigger, and cancelling a running work run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "roles/cell_requests.h"
#include "shell/shell.h"

namespace roles {

inline constexpr std::size_t AGENT_SEGMENT_MAX_CHARS = 64;

// 10 to 40 bytes of ASCII digits, "+", "-", ".", ":", "T" and "Z"; nothing else is checked.
bool is_agenda_time(std::string_view text);

// "agent=…&from=…&to=…&runs=open", form-encoded; agent only when given, runs only for open runs.
std::string agenda_query(const std::optional<std::string>& agent, std::string_view from, std::string_view to,
                         bool open_runs);
// {base}/me/agenda with `agenda_query` after any query the base carries.
base::Result<base::Url> agenda_url(std::string_view base, const std::optional<std::string>& agent,
                                   std::string_view from, std::string_view to, bool open_runs);

base::Result<base::Json> agenda_read(shell::App& app, std::optional<std::string> agent, std::string from,
                                     std::string to, std::optional<bool> open_runs,
                                     const CellTimeouts& timeouts = {});

// Not blank once trimmed, not "." or ".." once trimmed, at most 64 characters untrimmed, and no
// control character, "/" or "\" anywhere.
bool is_agent_path_segment(std::string_view text);

// A stopped reminder; `already_gone` when the cell no longer had it.
struct ReminderStopOutcome {
  bool already_gone = false;
  base::Json to_json() const;
};

// The cell's answer to a stop by status and "/detail/code": an outcome, one of the four bare
// "agenda.…" codes as the error, or none when neither applies.
std::optional<base::Result<ReminderStopOutcome>> reminder_stop_outcome(std::uint16_t status,
                                                                       std::string_view body);

base::Result<base::Json> agenda_reminder_stop(shell::App& app, std::string agent, std::uint64_t reminder_id,
                                              const CellTimeouts& timeouts = {});
base::Result<base::Json> agenda_app_trigger(shell::App& app, std::string trigger_id,
                                            std::optional<std::string> state,
                                            const CellTimeouts& timeouts = {});
base::Result<base::Json> agenda_run_cancel(shell::App& app, std::string run_id,
                                           const CellTimeouts& timeouts = {});

}  // namespace roles
