// Console tickets: the coordinator's permission for the UI to open an agent's terminal WebSocket.
// A ticket reaches the UI only when it is for the console protocol, unexpired, and its WebSocket
// URL is on the coordinator's own host and port, at the console path.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coordinator {

// Build setting (src/coordinator/CMakeLists.txt): four lower-case letters and "_", the prefix the
// coordinator gives every console ticket.
extern const std::string_view CONSOLE_TICKET_PREFIX;
inline constexpr std::string_view CONSOLE_PROTOCOL = "vantor.console.v1";
inline constexpr std::string_view CONSOLE_CONNECT_PATH = "/v1/console/connect";

struct ConsoleTicketInfo {
  std::string protocol;
  std::string websocket_url;
  std::string ticket;
  std::uint64_t expires_at = 0;

  bool operator==(const ConsoleTicketInfo&) const = default;
};

// The coordinator's answer body: one JSON value, white space around it allowed.
base::Result<ConsoleTicketInfo> read_console_ticket(std::string_view body);

// The record as the UI receives it: the same four keys, in order.
void to_json(nlohmann::ordered_json& j, const ConsoleTicketInfo& ticket);

// `base` is the coordinator base the ticket was asked from, trailing slashes removed. The ticket
// comes back unchanged, or the error text of the first rule it breaks. `now` is whole seconds
// since the epoch; the first form reads the wall clock.
base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view base, ConsoleTicketInfo ticket);
base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view base, ConsoleTicketInfo ticket,
                                                        std::uint64_t now);

}  // namespace coordinator
