/*
 * Reads a console ticket from the coordinator's answer, checks it against the coordinator base it
 * was asked from, and writes it out again as JSON. One field table serves both reading and
 * writing. Validation looks at the ticket's own values first and parses the two URLs only after
 * that, so an expired ticket is reported as such even when its URL is bad.
 */
#include "coordinator/console_ticket.h"

#include "base/record.h"
#include "base/url.h"
#include "coordinator/cell_verify.h"

#ifndef VANTOR_CONSOLE_TICKET_PREFIX
#error "VANTOR_CONSOLE_TICKET_PREFIX is set in src/coordinator/CMakeLists.txt"
#endif

template <>
struct base::record::Fields<coordinator::ConsoleTicketInfo> {
  using T = coordinator::ConsoleTicketInfo;
  static constexpr std::string_view NAME = "ConsoleTicketInfo";
  static constexpr std::array LIST = {
      field<&T::protocol>("protocol", FAILS, FAILS),
      field<&T::websocket_url>("websocket_url", FAILS, FAILS),
      field<&T::ticket>("ticket", FAILS, FAILS),
      field<&T::expires_at>("expires_at", FAILS, FAILS),
  };
};

namespace coordinator {

const std::string_view CONSOLE_TICKET_PREFIX = VANTOR_CONSOLE_TICKET_PREFIX;

namespace {

constexpr std::string_view INVALID_TICKET = "coordinator returned an invalid console ticket";
constexpr std::string_view UNSAFE_URL = "coordinator returned an unsafe console WebSocket URL";

std::optional<std::uint16_t> effective_port(const base::Url& url) {
  // A URL without a port counts as having its scheme's default one, so the two URLs may differ in
  // whether they write it out.
  if (url.port()) return url.port();
  return base::default_port(url.scheme());
}

}  // namespace

base::Result<ConsoleTicketInfo> read_console_ticket(std::string_view body) {
  return base::record::read_text_or_error<ConsoleTicketInfo>(body, base::record::DOCUMENT_STYLE);
}

void to_json(nlohmann::ordered_json& j, const ConsoleTicketInfo& ticket) { j = base::record::write(ticket); }

base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view coordinator_base,
                                                        ConsoleTicketInfo ticket) {
  return validate_console_ticket(coordinator_base, std::move(ticket), unix_now_seconds());
}

base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view coordinator_base,
                                                        ConsoleTicketInfo ticket, std::uint64_t now) {
  // A ticket is refused from its expiry second on: with expires_at 1000, now 999 passes and now
  // 1000 fails.
  if (ticket.protocol != CONSOLE_PROTOCOL || !ticket.ticket.starts_with(CONSOLE_TICKET_PREFIX) ||
      ticket.expires_at <= now) {
    return base::fail(std::string(INVALID_TICKET));
  }
  auto origin = base::Url::parse(coordinator_base);
  if (!origin) return base::failf("invalid coordinator base: {}", origin.error().message);
  auto socket = base::Url::parse(ticket.websocket_url);
  if (!socket) return base::failf("invalid console WebSocket URL: {}", socket.error().message);

  // The socket has to be encrypted exactly when the base is: http takes only ws, https only wss.
  std::string_view wanted;
  if (origin->scheme() == "http") {
    wanted = "ws";
  } else if (origin->scheme() == "https") {
    wanted = "wss";
  } else {
    return base::fail("coordinator base must use http(s)");
  }
  // One URL with a host and one without do not match; hostname() is read only when both have one.
  bool same_host = origin->has_host() == socket->has_host() &&
                   (!origin->has_host() || origin->hostname() == socket->hostname());
  if (socket->scheme() != wanted || !same_host || effective_port(*socket) != effective_port(*origin) ||
      socket->pathname() != CONSOLE_CONNECT_PATH || socket->query() || socket->fragment()) {
    return base::fail(std::string(UNSAFE_URL));
  }
  return ticket;
}

}  // namespace coordinator
