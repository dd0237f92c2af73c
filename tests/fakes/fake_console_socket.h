// The fake coordinator's console socket, for the tickets FakeAgentAccess mints:
//
//   GET /v1/console/connect   a WebSocket upgrade (fake_websocket.h); anything else 400. The first
//                             message must be {"type": "console_open", "protocol":
//                             "vantor.console.v1", "ticket"} with a minted, unused ticket, else the socket
//                             closes with 4401. Then the scripted early text frames, a short pause,
//                             and {"type": "console_ready", ...}. From then on each input message's
//                             data comes back as one binary frame, and the UTF-8 length of the data
//                             is recorded; resize messages are recorded too.
//
// close_open(code) closes the sessions open now with that code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_coordinator.h"

namespace fakes {

class FakeConsoleSocket {
 public:
  using TicketCheck = std::function<bool(const std::string&)>;

  // Serves the route on `coordinator`; `known` says whether a ticket was minted and is unused.
  static std::shared_ptr<FakeConsoleSocket> serve(FakeCoordinator& coordinator, TicketCheck known);

  // Text frames each new session sends before its ready message.
  void set_early_frames(std::vector<std::string> frames);
  // Between the open message and the ready message (default 150 ms).
  void set_ready_delay(std::chrono::milliseconds delay);
  // Closes every open session with `code`; answers how many it closed.
  std::size_t close_open(int code);

  struct Record {
    std::size_t sessions = 0;                  // sessions that became ready
    std::size_t open = 0;                      // open now
    std::vector<std::size_t> inputs;           // UTF-8 bytes of each input message's data, in order
    std::vector<std::pair<int, int>> resizes;  // cols, rows
    std::vector<int> refused;                  // close codes of sessions refused at the open message
  };
  Record record() const;
  // Waits until `count` input messages have come in.
  bool wait_for_inputs(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_record();

  FakeConsoleSocket(const FakeConsoleSocket&) = delete;
  FakeConsoleSocket& operator=(const FakeConsoleSocket&) = delete;

 private:
  FakeConsoleSocket() = default;
  Answer connect(const FakeServer& server, const Recorded& request);

  TicketCheck known_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> early_;
  std::chrono::milliseconds ready_delay_{150};
  std::uint64_t close_generation_ = 0;
  int close_code_ = 0;
  Record record_;
};

}  // namespace fakes
