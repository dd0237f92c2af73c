/*
 * Plays a console session over a WebSocket: it checks the opening message, sends the scripted
 * frames and the ready message, then echoes input as binary frames until either side closes. Each
 * session stays inside connect() for its whole life, while the test calls the other methods from
 * its own thread. Script, record and close request are shared under mu_. A close request is a
 * raised generation number that each session compares with the one it saw at its start.
 */
#include "fakes/fake_console_socket.h"

#include "coordinator/console_ticket.h"
#include "fakes/fake_websocket.h"

namespace fakes {
namespace {

// What the server is left to send on a connection taken over and shut down: it goes nowhere.
Answer taken() { return Answer::reply(200); }

}  // namespace

// known_ is set before the route exists, since connect() reads it without the lock. The handler
// holds a shared pointer, so the console lives as long as the route does, even if the caller drops
// its own.
std::shared_ptr<FakeConsoleSocket> FakeConsoleSocket::serve(FakeCoordinator& coordinator, TicketCheck known) {
  std::shared_ptr<FakeConsoleSocket> console(new FakeConsoleSocket());
  console->known_ = std::move(known);
  FakeServer& server = coordinator.server();
  coordinator.route("GET", std::string(coordinator::CONSOLE_CONNECT_PATH),
                    [console, &server](const Recorded& r) { return console->connect(server, r); });
  return console;
}

void FakeConsoleSocket::set_early_frames(std::vector<std::string> frames) {
  std::lock_guard lock(mu_);
  early_ = std::move(frames);
}

void FakeConsoleSocket::set_ready_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  ready_delay_ = delay;
}

// Asks for the close and returns without waiting for it; a ready session notices at its next turn
// of the loop. The answer counts sessions that are ready now. One still in its pause before the
// ready message closes too but is not in the count.
std::size_t FakeConsoleSocket::close_open(int code) {
  std::lock_guard lock(mu_);
  ++close_generation_;
  close_code_ = code;
  cv_.notify_all();
  return record_.open;
}

FakeConsoleSocket::Record FakeConsoleSocket::record() const {
  std::lock_guard lock(mu_);
  return record_;
}

// The count covers inputs of every session since the last clear_record(). Answers false when the
// time runs out first.
bool FakeConsoleSocket::wait_for_inputs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return record_.inputs.size() >= count; });
}

// The open count stays, because live sessions will still lower it; from zero the unsigned value
// would wrap.
void FakeConsoleSocket::clear_record() {
  std::lock_guard lock(mu_);
  record_.sessions = 0;
  record_.inputs.clear();
  record_.resizes.clear();
  record_.refused.clear();
}

Answer FakeConsoleSocket::connect(const FakeServer& server, const Recorded& request) {
  if (request.path != coordinator::CONSOLE_CONNECT_PATH) return Answer::json(404, {{"detail", "Not Found"}});
  auto socket = WebSocket::accept(server, request);
  if (!socket) return Answer::json(400, {{"detail", "WebSocket upgrade required"}});

  WsMessage message;
  auto refuse = [&](int code) {
    {
      // Recorded before the socket closes, so a client that has seen the close finds its code in
      // the record.
      std::lock_guard lock(mu_);
      record_.refused.push_back(code);
    }
    socket->close(code, "unauthorized");
    return taken();
  };
  if (socket->receive(message, std::chrono::seconds(10)) != WebSocket::Wait::Message ||
      message.kind != WsMessage::Kind::Text) {
    return refuse(4401);
  }
  Json open = Json::parse(message.data, nullptr, false);
  // The ticket check comes last, so it is asked only about a ticket from an otherwise well-formed
  // opening message.
  if (!open.is_object() || open.value("type", "") != "console_open" ||
      open.value("protocol", "") != coordinator::CONSOLE_PROTOCOL || !open.contains("ticket") ||
      !open["ticket"].is_string() || !known_(open["ticket"].get<std::string>())) {
    return refuse(4401);
  }

  std::vector<std::string> early;
  std::chrono::milliseconds delay;
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    early = early_;
    delay = ready_delay_;
    // Taken once the ticket is accepted: earlier calls of close_open() do not touch this session,
    // later ones do.
    generation = close_generation_;
  }
  for (const auto& frame : early) socket->send_text(frame);
  {
    std::unique_lock lock(mu_);
    // Waiting on the condition lets close_open() cut the pause short. The ready message still goes
    // out, and the loop then closes the session at once.
    cv_.wait_for(lock, delay, [&] { return close_generation_ != generation; });
  }
  socket->send_text(Json{{"type", "console_ready"}, {"protocol", coordinator::CONSOLE_PROTOCOL}}.dump());
  {
    std::lock_guard lock(mu_);
    ++record_.sessions;
    ++record_.open;
  }
  std::optional<int> close_with;
  while (!socket->closed()) {
    {
      std::lock_guard lock(mu_);
      if (close_generation_ != generation) {
        close_with = close_code_;
        break;
      }
    }
    // The short timeout brings the loop back to look for a close request even when the client
    // sends nothing.
    auto got = socket->receive(message, std::chrono::milliseconds(50));
    if (got != WebSocket::Wait::Message) continue;
    if (message.kind != WsMessage::Kind::Text) continue;
    Json m = Json::parse(message.data, nullptr, false);
    if (!m.is_object()) continue;
    std::string type = m.value("type", "");
    if (type == "input" && m.contains("data") && m["data"].is_string()) {
      std::string data = m["data"].get<std::string>();
      socket->send_binary(data);
      std::lock_guard lock(mu_);
      // Counts bytes, not characters: "é" adds 2. The notification wakes wait_for_inputs().
      record_.inputs.push_back(data.size());
      cv_.notify_all();
    } else if (type == "resize" && m.contains("cols") && m["cols"].is_number_integer() &&
               m.contains("rows") && m["rows"].is_number_integer()) {
      std::lock_guard lock(mu_);
      record_.resizes.emplace_back(m["cols"].get<int>(), m["rows"].get<int>());
    }
  }
  if (close_with) socket->close(*close_with);
  {
    std::lock_guard lock(mu_);
    --record_.open;
  }
  return taken();
}

}  // namespace fakes
