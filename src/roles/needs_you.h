// The needs-you queue: the list, a decision on one item, and the actions on a Mission card.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "roles/cell_requests.h"
#include "shell/shell.h"

namespace roles {

// Counts just the extra ids; the card itself comes on top, so one stop can name up to 21.
inline constexpr std::size_t MISSION_ALSO_MAX = 20;
// Counted after UTF-8 decoding, so an accepted answer can be longer than this in bytes.
inline constexpr std::size_t CONTINUE_ANSWER_MAX_CHARS = 2000;

// Sets "attestation" only for "approve" with an attestation of at least one byte.
void add_attestation(base::Json& body, std::string_view decision,
                     const std::optional<std::string>& attestation);

// Takes one time-out instead of CellTimeouts, because the list is a single relay command with a
// single timeout field.
base::Result<base::Json> needs_you_list(shell::App& app,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Offers no time-out parameter; the default of the relay command applies. The decision must be
// "approve" or "decline".
base::Result<base::Json> needs_you_decide(shell::App& app, std::string item_id, std::string decision,
                                          std::optional<std::string> binding_digest,
                                          std::optional<std::int64_t> expected_version,
                                          std::optional<std::string> attestation);

// A value in until sets the snooze and no value removes it; the value must be finite and above
// zero.
base::Result<base::Json> needs_snooze(shell::App& app, std::string item_id, std::optional<double> until,
                                      const CellTimeouts& timeouts = {});
// item_id must start with "mission:", while the entries of also need only pass is_cell_id.
base::Result<base::Json> needs_mission_stop(shell::App& app, std::string item_id,
                                            std::vector<std::string> also, const CellTimeouts& timeouts = {});
// approve has an effect only together with expected_version.
base::Result<base::Json> needs_mission_continue(shell::App& app, std::string item_id, std::string answer,
                                                std::optional<std::uint64_t> expected_version,
                                                std::optional<bool> approve,
                                                const CellTimeouts& timeouts = {});

}  // namespace roles
