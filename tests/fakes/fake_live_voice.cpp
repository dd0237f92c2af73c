/*
 * Plays the server end of a live voice WebSocket on a fake cell. Each connection runs in connect
 * until it ends: its first message must carry a ticket from mint, then it gets a start message and
 * a greeting tone, then a loop sends what dispatch has queued and records what the client says.
 * Tests and connections share the tickets, the outbox and the record under one mutex, which is not
 * held while the socket sends or receives. Changes to the recorded messages wake wait_for.
 */
#include "fakes/fake_live_voice.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>

#include "base/crypto.h"
#include "fakes/fake_cell_voice.h"
#include "fakes/fake_websocket.h"

namespace fakes {
namespace {

// Bounds the session loop, so a client that never closes cannot hold its handler forever.
constexpr std::chrono::minutes SESSION_MAX{30};

// What the server is left to send on a connection taken over: it goes nowhere.
Answer taken() { return Answer::reply(200); }

// A quiet 440 Hz tone, little-endian 16-bit at 24 kHz.
std::string greeting() {
  // Two bytes make one sample, low byte first. Sample 1 is 1200 * sin(0.1152), rounded to 138, and
  // goes out as 8A 00; the masks keep the same split right for negative samples.
  std::string pcm;
  for (std::size_t i = 0; i < LIVE_VOICE_GREETING_BYTES / 2; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(1200.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 24000.0)));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return pcm;
}

}  // namespace

std::shared_ptr<FakeLiveVoice> FakeLiveVoice::serve(FakeCell& cell) {
  std::shared_ptr<FakeLiveVoice> peer(new FakeLiveVoice());
  FakeServer& server = cell.server();
  // The handler's copy of the pointer keeps the peer alive as long as the route, even if the
  // caller drops its own. The server is held by reference and has to outlive the route.
  cell.route("GET", std::string(LIVE_VOICE_PATH),
             [peer, &server](const Recorded& r) { return peer->connect(server, r); });
  return peer;
}

std::string FakeLiveVoice::mint(std::string engine) {
  std::lock_guard lock(mu_);
  // The counter goes up before use, so the first ticket ends in 1 and no two are alike.
  std::string ticket = fmt::format("{}{:032x}", voice_ticket_prefix(), ++minted_);
  unused_[ticket] = std::move(engine);
  ++record_.tickets;
  return ticket;
}

FakeLiveVoice::Dispatched FakeLiveVoice::dispatch(std::string text) {
  auto id = base::uuid_v4();
  std::lock_guard lock(mu_);
  // The outbox only grows, so its size gives a distinct fallback id when no UUID could be made.
  Dispatched out{0, id ? *id : fmt::format("live-{}", outbox_.size())};
  outbox_.push_back(Json{
      {"type", "session.dispatch"},
      {"message_id", out.message_id},
      {"text", std::move(text)},
      {"voice_context",
       Json::object()}}.dump());
  // Zero means these words reach nobody, because a session opened later starts behind them in the
  // outbox.
  out.sessions = record_.open;
  cv_.notify_all();
  return out;
}

FakeLiveVoice::Record FakeLiveVoice::record() const {
  std::lock_guard lock(mu_);
  return record_;
}

bool FakeLiveVoice::wait_for(const std::function<bool(const Json&)>& match,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Looks through the whole record each time, so a message that came before the call counts too.
  // The match runs with the mutex held and must not call back into this object's locking methods.
  return cv_.wait_for(lock, timeout, [&] {
    for (const Json& m : record_.messages)
      if (match(m)) return true;
    return false;
  });
}

void FakeLiveVoice::note(Json message) {
  std::lock_guard lock(mu_);
  record_.messages.push_back(std::move(message));
  cv_.notify_all();
}

Answer FakeLiveVoice::connect(const FakeServer& server, const Recorded& request) {
  if (request.path != LIVE_VOICE_PATH) return Answer::json(404, {{"detail", "Not Found"}});
  auto socket = WebSocket::accept(server, request);
  if (!socket) return Answer::json(400, {{"detail", "WebSocket upgrade required"}});

  WsMessage message;
  std::optional<std::string> engine;
  bool relay = false;
  // A timeout, a binary message, broken JSON (parsed without exceptions) or an unknown ticket all
  // leave the engine unset and end in the 4401 refusal below.
  if (socket->receive(message, std::chrono::seconds(10)) == WebSocket::Wait::Message &&
      message.kind == WsMessage::Kind::Text) {
    Json open = Json::parse(message.data, nullptr, false);
    if (open.is_object() && open.contains("ticket") && open["ticket"].is_string()) {
      relay = open.contains("relay_assertion");
      std::lock_guard lock(mu_);
      auto it = unused_.find(open["ticket"].get<std::string>());
      if (it != unused_.end()) {
        engine = std::move(it->second);
        // Finding and erasing under one lock makes a ticket good for one connection, even when two
        // present it at once.
        unused_.erase(it);
      }
    }
  }
  std::size_t sent;
  {
    std::lock_guard lock(mu_);
    if (!engine) {
      record_.refused.push_back(4401);
    } else {
      // Counted in the same locked step that reads the outbox size, so a dispatch either counts
      // this session and reaches its loop or does neither.
      ++record_.sessions;
      ++record_.open;
      record_.messages.push_back({{"ticket", true}, {"relay_assertion", relay}});
      cv_.notify_all();
    }
    // Only words dispatched from now on reach this session.
    sent = outbox_.size();
  }
  if (!engine) {
    socket->close(4401, "unauthorized");
    return taken();
  }
  socket->send_text(Json{{"type", "session.started"}, {"engine", *engine}}.dump());
  socket->send_binary(greeting());

  // This session's run of audio being recorded: its message's index, while one lasts. A plain
  // index, not an optional: g++ 12 at -O2 takes the optional's value for uninitialized.
  constexpr std::size_t NO_RUN = std::numeric_limits<std::size_t>::max();
  std::size_t run = NO_RUN;
  const auto until = std::chrono::steady_clock::now() + SESSION_MAX;
  while (!socket->closed() && std::chrono::steady_clock::now() < until) {
    std::vector<std::string> out;
    {
      std::lock_guard lock(mu_);
      // Copied under the lock and sent after it, so a slow client does not block the tests. With
      // sent at 2 and four frames queued, frames 2 and 3 go out.
      out.assign(outbox_.begin() + static_cast<std::ptrdiff_t>(sent), outbox_.end());
      sent = outbox_.size();
    }
    for (const auto& frame : out) socket->send_text(frame);
    // The short wait brings the loop back to the outbox about every 50 ms while the client is
    // silent. A timeout does not end a run of audio.
    if (socket->receive(message, std::chrono::milliseconds(50)) != WebSocket::Wait::Message) continue;
    if (message.kind == WsMessage::Kind::Binary) {
      std::lock_guard lock(mu_);
      record_.audio_bytes += message.data.size();
      // Frames in a row are summed in one entry: two of 960 bytes give "audio" 1920 and "frames"
      // 2. The index stays right when the vector grows, where a kept reference would not.
      if (run != NO_RUN) {
        Json& audio = record_.messages[run];
        audio["audio"] = audio["audio"].get<std::size_t>() + message.data.size();
        audio["frames"] = audio["frames"].get<std::size_t>() + 1;
      } else {
        run = record_.messages.size();
        record_.messages.push_back({{"audio", message.data.size()}, {"frames", 1}});
      }
      cv_.notify_all();
      continue;
    }
    // A text message ends the run, so later audio gets a new entry and the record shows what was
    // said before and after it.
    run = NO_RUN;
    Json m = Json::parse(message.data, nullptr, false);
    const bool event = m.is_object() && m.contains("type") && m["type"].is_string();
    // Text that is not an object with a string "type" is recorded by its length alone.
    note(event ? m : Json{{"text", message.data.size()}});
    if (event && m["type"] == "session.close") {
      socket->close(1000);
      break;
    }
  }
  {
    std::lock_guard lock(mu_);
    // Refused connections return earlier and were never counted as open.
    --record_.open;
  }
  return taken();
}

}  // namespace fakes
