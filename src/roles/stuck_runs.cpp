/*
 * Clears a batch of stuck runs with a single Post. The clear id, the size of the batch and each
 * run are checked first, and one bad run refuses the batch, so nothing is sent for a part of it.
 */
#include "roles/stuck_runs.h"

#include <algorithm>
#include <utility>

namespace roles {
namespace {

// Narrower than is_cell_id: no "." or ":", and 8 to 64 bytes, so the seven bytes of "a1b2c3d" are
// too short.
bool is_clear_id(std::string_view id) {
  if (id.size() < CLEAR_ID_MIN_BYTES || id.size() > CLEAR_ID_MAX_BYTES) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

base::Json stuck_runs_json(const std::vector<StuckRunRef>& runs) {
  base::Json out = base::Json::array();
  for (const StuckRunRef& run : runs) {
    out.push_back(base::Json{{"expected_sequence", run.expected_sequence}, {"run_id", run.run_id}});
  }
  return out;
}

base::Result<base::Json> needs_stuck_clear(shell::App& app, std::string clear_id,
                                           std::vector<StuckRunRef> runs, const CellTimeouts& timeouts) {
  if (!is_clear_id(clear_id)) return base::fail("Invalid clear id");
  if (runs.empty() || runs.size() > STUCK_RUNS_MAX) return base::fail("Invalid requests");
  for (const StuckRunRef& run : runs) {
    // Zero is the default of expected_sequence in StuckRunRef, so a run whose sequence was not set
    // is refused too.
    if (!is_cell_id(run.run_id) || run.expected_sequence == 0) return base::fail("Invalid requests");
  }
  CellRequest request;
  request.method = http::Method::Post;
  request.segments = {"work", "unsettled", "clear"};
  request.body = base::Json{{"clear_id", std::move(clear_id)}, {"runs", stuck_runs_json(runs)}};
  request.label = "clear";
  return send_cell_request(app, request, timeouts);
}

}  // namespace roles
