// What the stream and turn tests share: a turn's context with a recording shell, connections to
// the fake agent, and a sleeper that records the waits it is asked for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a2a/connection.h"
#include "a2a/stream_events.h"
#include "a2a/turn.h"
#include "shell/fake/fake_app.h"

namespace turn_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline const std::string AGENT_ID = "agent-1";
inline const std::string ORIGIN = "m-origin";

// One turn's handle and context, emitting into a fake shell.
struct Harness {
  shell::FakeApp app;
  a2a::TurnHandle turn;
  a2a::StreamEventContext context{turn, &app, AGENT_ID, ORIGIN};

  // The "a2a://stream" payloads so far, in order.
  std::vector<Json> payloads() const;
  // Their "msg" members.
  std::vector<Json> msgs() const;
  // The payloads whose msg has this type.
  std::vector<Json> of_type(std::string_view type) const;
};

a2a::AgentAuth bearer(std::string token);
a2a::AgentAuth client_credentials(std::string token_url);

// A connection whose card names `url`, with limits short enough for tests.
std::shared_ptr<a2a::AgentConnection> connect(std::string url, a2a::AgentAuth auth = {},
                                              a2a::ConnectionSettings settings = {});

// Records every wait; `hook` runs first and may stop the turn or move a clock.
class RecordingSleeper {
 public:
  using Hook = std::function<void(std::chrono::milliseconds)>;
  explicit RecordingSleeper(Hook hook = {}) : hook_(std::move(hook)) {}

  a2a::TurnSleeper fn();
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  Hook hook_;
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace turn_test
