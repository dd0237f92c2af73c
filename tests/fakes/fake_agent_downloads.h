// Files a workspace agent offers for download, as the fake agent answers them when nothing is
// scripted (GET, paths under the agent's endpoint path):
//
//   downloads/report.txt       200 text/plain, REPORT_TEXT in three chunks (the demo agent's file)
//   downloads/empty            200 with an empty body
//   downloads/cut              200 chunked; half of REPORT_TEXT, then the connection drops
//   downloads/once?key={k}     401 for the first request of each key, then 200 REPORT_TEXT
//   downloads/redirect?to={u}  302 to u (decoded)
//
// Any other path under downloads/ is left to the agent's other routes (and so ends as 404).
#pragma once

#include <optional>
#include <string_view>

#include "fakes/fake_server.h"

namespace fakes {

inline constexpr std::string_view REPORT_TEXT =
    "Quarterly report\nRevenue rose in every region; costs held flat.\nNext review: the first Monday.\n";

// None for a request that is not one of the routes above.
std::optional<Answer> agent_downloads_answer(const Recorded& request, std::string_view endpoint_path);

}  // namespace fakes
