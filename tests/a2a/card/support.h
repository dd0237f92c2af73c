// What the agent-card, token and request tests share: connections to the fake agent, a clock
// that moves only when told, and a look at the headers a request arrived with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "a2a/connection.h"
#include "fakes/fake_agent.h"

namespace card_test {

using namespace std::chrono_literals;

// The identity headers carry this version in every test of this binary.
inline constexpr std::string_view CLIENT_VERSION = "7.7.7-test";
void record_client_version();

class ManualClock {
 public:
  a2a::MonotonicClock::time_point now() const {
    return a2a::MonotonicClock::time_point(std::chrono::nanoseconds(offset_.load()));
  }
  void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }
  a2a::ClockFn fn() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::int64_t> offset_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

inline constexpr std::string_view CLIENT_ID = "client-1";
inline constexpr std::string_view CLIENT_SECRET = "s3cr&t value";

a2a::AgentAuth bearer(std::string token);
a2a::AgentAuth client_credentials(const fakes::FakeAgent& agent,
                                  std::optional<std::string> scopes = "read write");

// A connection whose card names `url`, with short limits for tests unless told otherwise.
std::shared_ptr<a2a::AgentConnection> connect(std::string url, a2a::AgentAuth auth,
                                              a2a::ConnectionSettings settings = {});

// The requests of `method` whose path is `path`, oldest first.
std::vector<fakes::Recorded> requests_to(const fakes::FakeServer& server, std::string_view method,
                                         std::string_view path);

// Names of the headers of `r` that start with "x-a2a-", lower-cased.
std::vector<std::string> a2a_headers(const fakes::Recorded& r);

}  // namespace card_test
