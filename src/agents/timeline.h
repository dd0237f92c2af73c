// What an agent remembers of its work with the user, read from its own endpoint: timeline pages,
// timeline search, and one episode or memory passage, the last also for an agent that is not
// connected here (through the cell's route to the agent). Answers are the agent's text, unparsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::uint32_t TIMELINE_DEFAULT_LIMIT = 40;
inline constexpr std::uint32_t TIMELINE_DEFAULT_VERSION = 1;
inline constexpr std::size_t SEARCH_QUERY_MAX_CHARS = 400;
inline constexpr std::size_t SEARCH_CURSOR_MAX_BYTES = 1024;
inline constexpr int SEARCH_PAGE = 20;
inline constexpr std::size_t PASSAGE_ID_MAX_BYTES = 164;
inline constexpr std::string_view PASSAGE_PREFIX = "km:";
inline constexpr std::string_view INVALID_SEARCH = "invalid search";

struct TimelineQuery {
  std::optional<double> before;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> version;
  std::optional<std::string> cursor;
  std::optional<std::string> anchor_id;
  std::optional<std::string> direction;
};

// The shortest plain decimal that reads back as the same double: no exponent, no ".0".
std::string plain_decimal(double value);

// {agent base}/timeline?limit&version[&before][&anchor_id][&cursor][&direction]; "Invalid Agent URL".
base::Result<std::string> timeline_url(std::string_view base, const TimelineQuery& query);

base::Result<std::string> agent_timeline(state::AppState& state, const std::string& agent_id,
                                         const TimelineQuery& query, std::stop_token stop = {});

// "invalid search" for an empty or over-long query or cursor, before the look-up.
base::Result<std::string> agent_timeline_search(state::AppState& state, const std::string& agent_id,
                                                const std::string& q,
                                                const std::optional<std::string>& cursor,
                                                std::stop_token stop = {});

// "memory/passage/{passage}" when a passage id is given, else "episode/{episode as one segment}";
// "Invalid source identifier".
base::Result<std::string> episode_path(const std::string& episode_id,
                                       const std::optional<std::string>& passage_id);

base::Result<std::string> agent_episode(const account::AppHandle& app, state::AppState& state,
                                        const std::string& agent_id, const std::string& episode_id,
                                        const std::optional<std::string>& passage_id);

}  // namespace agents
