/*
 * Checks the ids of a chat reply, form-encodes them into a query and fetches the reply information
 * with one cell request.
 */
#include "roles/reply_info.h"

#include <utility>

#include "base/form.h"

namespace roles {

base::Result<base::Json> chat_reply_info(shell::App& app, std::string agent,
                                         std::optional<std::string> turn_id,
                                         std::optional<std::string> origin_message_id,
                                         const CellTimeouts& timeouts) {
  // From here on an absent id and an empty one are the same, so the tests below need only look for
  // emptiness.
  const std::string turn = std::move(turn_id).value_or("");
  const std::string origin = std::move(origin_message_id).value_or("");
  // The agent is required, each given id must be well formed, and at least one of the two must be
  // there.
  if (!is_cell_id(agent) || (!turn.empty() && !is_cell_id(turn)) ||
      (!origin.empty() && !is_cell_id(origin)) || (turn.empty() && origin.empty())) {
    return base::fail("Invalid reply");
  }
  base::FormPairs pairs{{"agent", std::move(agent)}};
  if (!turn.empty()) pairs.emplace_back("turn_id", turn);
  if (!origin.empty()) pairs.emplace_back("origin_message_id", origin);
  // The method stays at its default of Get, so the read time-out applies.
  CellRequest request;
  request.segments = {"me", "chat", "reply-info"};
  request.extra_query = base::form_query(pairs);
  request.label = "reply info";
  return send_cell_request(app, request, timeouts);
}

}  // namespace roles
