// What waits for the demo account when the dev service starts: a needs-you queue with one of
// each kind of card, and the demo agent's message that asks for the first approval in its chat.
// Times count from the service's start, so nothing runs out during a session.
#pragma once

#include <nlohmann/json.hpp>

namespace dev_service {

// The commit approval the demo agent asks for in its chat: simple enough to approve in place.
inline constexpr char DEMO_COMMIT_RUN[] = "run_demo_commit";
inline constexpr char DEMO_COMMIT_APPROVAL[] = "approval_commit";
inline constexpr char DEMO_COMMIT_ITEM[] = "run:run_demo_commit:approval_commit";
inline constexpr char DEMO_RENEWAL_ITEM[] = "run:run_demo_domain:approval_renew";
inline constexpr char DEMO_TEAMWORK_ITEM[] = "teamwork:weekly_report_handoff";
inline constexpr char DEMO_OTHERS_ITEM[] = "access:shared_drive_sam";
inline constexpr char DEMO_MISSION_CARD[] = "mission:spring_newsletter";
inline constexpr char DEMO_CONNECT_CARD[] = "mission:github_issue_report";
inline constexpr char DEMO_STUCK_CARD[] = "unsettled:demo";
inline constexpr std::size_t DEMO_STUCK_RUNS = 10;

// {"items", "waiting_missions", "unsettled", "snoozed"} as the list answer carries them; `start`
// in seconds since the epoch.
nlohmann::json demo_needs_queue(double start);

// The demo agent's timeline messages, oldest first.
nlohmann::json demo_history(double start);

}  // namespace dev_service
