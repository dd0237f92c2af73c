#include "coordinator/console_ticket.h"

#include "base/record_reader.h"
#include "base/url.h"
#include "coordinator/cell_verify.h"

#ifndef VANTOR_CONSOLE_TICKET_PREFIX
#error "VANTOR_CONSOLE_TICKET_PREFIX is set in src/coordinator/CMakeLists.txt"
#endif

namespace coordinator {

const std::string_view CONSOLE_TICKET_PREFIX = VANTOR_CONSOLE_TICKET_PREFIX;

namespace {

using base::records::Node;
using base::records::put;
using base::records::Reader;

constexpr std::string_view INVALID_TICKET = "coordinator returned an invalid console ticket";
constexpr std::string_view UNSAFE_URL = "coordinator returned an unsafe console WebSocket URL";

constexpr std::array<std::string_view, 4> TICKET_FIELDS = {"protocol", "websocket_url", "ticket",
                                                           "expires_at"};

base::Result<void> ticket_field(const Reader& r, ConsoleTicketInfo& t, std::size_t i, const Node& v) {
  switch (i) {
    case 0:
      return put(t.protocol, r.text(v));
    case 1:
      return put(t.websocket_url, r.text(v));
    case 2:
      return put(t.ticket, r.text(v));
    default:
      return put(t.expires_at, r.u64(v));
  }
}

base::Result<ConsoleTicketInfo> ticket_of(const Reader& r, const Node& n) {
  return r.record<ConsoleTicketInfo>(
      n, "ConsoleTicketInfo", TICKET_FIELDS,
      [&](ConsoleTicketInfo& t, std::size_t i, const Node& v) { return ticket_field(r, t, i, v); });
}

std::optional<std::uint16_t> effective_port(const base::Url& url) {
  if (url.port()) return url.port();
  return base::default_port(url.scheme());
}

}  // namespace

base::Result<ConsoleTicketInfo> read_console_ticket(std::string_view body) {
  return base::records::read_text(body, ticket_of);
}

void to_json(nlohmann::ordered_json& j, const ConsoleTicketInfo& ticket) {
  j = nlohmann::ordered_json::object();
  j["protocol"] = ticket.protocol;
  j["websocket_url"] = ticket.websocket_url;
  j["ticket"] = ticket.ticket;
  j["expires_at"] = ticket.expires_at;
}

base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view coordinator_base,
                                                        ConsoleTicketInfo ticket) {
  return validate_console_ticket(coordinator_base, std::move(ticket), unix_now_seconds());
}

base::Result<ConsoleTicketInfo> validate_console_ticket(std::string_view coordinator_base,
                                                        ConsoleTicketInfo ticket, std::uint64_t now) {
  if (ticket.protocol != CONSOLE_PROTOCOL || !ticket.ticket.starts_with(CONSOLE_TICKET_PREFIX) ||
      ticket.expires_at <= now) {
    return base::fail(std::string(INVALID_TICKET));
  }
  auto origin = base::Url::parse(coordinator_base);
  if (!origin) return base::failf("invalid coordinator base: {}", origin.error().message);
  auto socket = base::Url::parse(ticket.websocket_url);
  if (!socket) return base::failf("invalid console WebSocket URL: {}", socket.error().message);

  std::string_view wanted;
  if (origin->scheme() == "http") {
    wanted = "ws";
  } else if (origin->scheme() == "https") {
    wanted = "wss";
  } else {
    return base::fail("coordinator base must use http(s)");
  }
  bool same_host = origin->has_host() == socket->has_host() &&
                   (!origin->has_host() || origin->hostname() == socket->hostname());
  if (socket->scheme() != wanted || !same_host || effective_port(*socket) != effective_port(*origin) ||
      socket->pathname() != CONSOLE_CONNECT_PATH || socket->query() || socket->fragment()) {
    return base::fail(std::string(UNSAFE_URL));
  }
  return ticket;
}

}  // namespace coordinator
