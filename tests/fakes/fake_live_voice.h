// The cell's live voice peer, speaking "cell-v1" for the tickets its "live-session" answers mint:
//
//   GET /v1/voice-live/google/stream   a WebSocket upgrade (fake_websocket.h); anything else 400.
//                                      The first message must be {"ticket", "relay_assertion"?}
//                                      with a minted, unused ticket, else the socket closes with
//                                      4401. Then {"type": "session.started", "engine"} and a
//                                      tenth of a second of 24 kHz 16-bit PCM (one binary frame).
//                                      Every later message of the client is recorded in order;
//                                      {"type": "session.close"} is answered with a close 1000.
//
// dispatch(text) hands every open session a {"type": "session.dispatch", "message_id" (a fresh
// UUID), "text", "voice_context": {}} as the service would once it heard those words.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cell.h"

namespace fakes {

inline constexpr std::string_view LIVE_VOICE_PATH = "/v1/voice-live/google/stream";
inline constexpr std::string_view LIVE_VOICE_PROTOCOL = "cell-v1";
// The first binary frame each session sends: 2,400 samples at 24 kHz.
inline constexpr std::size_t LIVE_VOICE_GREETING_BYTES = 4800;

class FakeLiveVoice {
 public:
  // Serves the peer's route on `cell` (not authorised: the ticket is the socket's credential).
  static std::shared_ptr<FakeLiveVoice> serve(FakeCell& cell);

  // A one-use ticket for a session of `engine`: the cell's voice ticket prefix and 32 hex digits.
  std::string mint(std::string engine);

  struct Dispatched {
    std::size_t sessions = 0;  // open sessions that were handed it
    std::string message_id;
  };
  Dispatched dispatch(std::string text);

  struct Record {
    std::size_t tickets = 0;   // minted
    std::size_t sessions = 0;  // that took their ticket
    std::size_t open = 0;      // open now
    std::vector<int> refused;  // close codes of sessions refused at the ticket message
    // What the clients sent, in order, each session's starting with {"ticket": true,
    // "relay_assertion": bool} (never the values), then a run of binary frames as one
    // {"audio": bytes, "frames": n}, every text message as its JSON (or {"text": bytes} when it
    // is none).
    std::vector<Json> messages;
    std::size_t audio_bytes = 0;
  };
  Record record() const;
  // Waits until a recorded message satisfies `match`.
  bool wait_for(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout) const;

  FakeLiveVoice(const FakeLiveVoice&) = delete;
  FakeLiveVoice& operator=(const FakeLiveVoice&) = delete;

 private:
  FakeLiveVoice() = default;
  Answer connect(const FakeServer& server, const Recorded& request);
  void note(Json message);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::uint64_t minted_ = 0;
  std::map<std::string, std::string, std::less<>> unused_;  // ticket: engine
  std::vector<std::string> outbox_;                         // dispatched frames, in order
  Record record_;
};

}  // namespace fakes
