// A signed-in account on the fake coordinator and cell, and voice requests run against it with a
// sink that records what the calling window would receive.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/cell_assignment.h"
#include "harness/signed_in.h"
#include "voice/pipeline.h"
#include "voice/recordings.h"

namespace voice_test {

using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

// The bytes of every chunk message, and how many end messages came and where.
struct RecordingSink {
  mutable std::mutex mu;
  std::string bytes;
  std::size_t chunks = 0;
  std::size_t ends = 0;
  bool anything_after_end = false;
  std::optional<std::size_t> refuse_from;  // the message index from which it answers false
  std::function<void(std::size_t index)> on_message;

  voice::ChunkSink sink();
  std::size_t messages() const;
};

// A route to the cell and whether audio may go over it when the cell demands a direct one.
struct RouteCase {
  const char* label;
  bool relay;
  account::CellDeploymentProfile profile;
  bool allowed;
};

class VoiceTest : public harness::SignedInTest {
 protected:
  VoiceTest();

  struct Sent {
    std::string method;
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
  };

  base::Result<Json> run(std::string_view operation, const Json& payload = Json::object(),
                         const std::optional<Json>& context = std::nullopt, std::stop_token stop = {});

  // A recordings operation and a transcript request with this fixture's cache and sender.
  voice::RecordingResult record(std::string_view operation, const Json& payload,
                                const std::optional<Json>& context = std::nullopt);
  base::Result<Json> transcript(std::string_view room_id, std::string_view path,
                                const std::optional<Json>& body = std::nullopt);

  void set_profile(account::CellDeploymentProfile profile);
  // Requests under /me/voice as the cell saw them (also those the relay handed on).
  std::vector<Recorded> voice_requests() const;
  std::vector<Sent> sent() const;

  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  voice::PrivacyPolicyCache cache_{[this] { return now_; }};
  voice::VoiceEnvironment env_;
  RecordingSink sink_;
  // Every request to a URL holding this text leaves with this time-out instead of its own.
  std::optional<std::pair<std::string, std::chrono::milliseconds>> shorten_;

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

}  // namespace voice_test
