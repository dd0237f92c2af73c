// Cell session tokens this client has given up (revoked, or about to be), process-wide, and the
// token that took over from each where a discovery replaced it at the same base URL. No request
// goes out with a given-up token: the sender puts the successor in, or answers the cell's refusal
// itself when there is none.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace coordinator {

// How long a sender waits for a discovery that is replacing the token it carries: longer than the
// bounded requests of one discovery.
inline constexpr std::chrono::seconds CELL_TOKEN_HAND_OVER_WAIT{45};

// Given up for good, with nothing to take over. A token already given up stays as it is.
void retire_cell_token(std::string_view token);

// `token`, used at `base_url`, is being replaced: senders of it wait until the hand-over ends.
void begin_cell_token_hand_over(std::string_view token, std::string_view base_url);
// Ends a hand-over begun above: the new route's base URL and token take over when the base URL is
// the one the old token served; otherwise nothing does.
void end_cell_token_hand_over(std::string_view token, std::string_view new_base_url,
                              std::optional<std::string_view> new_token);

bool is_retired_cell_token(std::string_view token);

// For a request to `url` carrying `token`: none when the token was never given up; otherwise the
// token to send instead (empty when nothing took over at the base of `url`), after waiting while a
// hand-over is still running.
std::optional<std::string> cell_token_successor(std::string_view token, std::string_view url,
                                                std::stop_token stop = {});

}  // namespace coordinator
