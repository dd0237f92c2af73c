// Records shared by the agents tests.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "agents/records.h"
#include "agents/roster.h"

namespace agents::test {

// Every optional field present, with values that show signs, zero and escapes.
inline MyAgent full_agent() {
  MyAgent a;
  a.name = "ada";
  a.display_name = "Ada \"L\" é";
  a.url = "https://cell.example/x/a/ada/";
  a.online = true;
  a.last_seen = 1700000000.5;
  a.version = "1.2.3";
  AgentLifecycle l;
  l.version = 0;
  l.phase = "ready";
  l.readiness = {true, true, false, true, "open", "durable", "agent_daily"};
  l.evidence = {{"quota", "auth"}, {"voice"}, 12.25, "boot-1", -3};
  l.placement = AgentPlacement{
      "vantor", "mac", -3, false, true, false, AgentPlacementTransition{"move", "copying", 0.1, true, -1}};
  l.auth_status = "ok";
  l.waiting_for_room = true;
  a.lifecycle = l;
  a.purpose = "agent";
  a.ai_chosen = false;
  a.can_choose_ai = true;
  a.glance = AgentGlance{"mac", "you", "m1", "studio", "mac", true};
  return a;
}

inline MyAgent plain_agent(std::string name, std::string url) {
  MyAgent a;
  a.name = std::move(name);
  a.url = std::move(url);
  return a;
}

// A stored session per base that a test can change while work is under way.
class FakeSession : public SessionSource {
 public:
  explicit FakeSession(base::Result<std::string> base) : base_(std::move(base)) {}

  base::Result<std::string> coordinator_base() const override { return base_; }
  std::optional<std::string> load_session(std::string_view base) const override {
    std::optional<std::string> token;
    {
      std::lock_guard lock(mu_);
      auto it = tokens_.find(std::string(base));
      if (it != tokens_.end()) token = it->second;
    }
    if (after_read) after_read();
    return token;
  }

  void sign_in(const std::string& base, const std::string& token) {
    std::lock_guard lock(mu_);
    tokens_[base] = token;
  }
  void forget(const std::string& base) {
    std::lock_guard lock(mu_);
    tokens_.erase(base);
  }

  // Runs in every load_session after the token was read, before it is returned.
  std::function<void()> after_read;

 private:
  base::Result<std::string> base_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> tokens_;
};

// A steady clock that only moves when told.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  AgentListCache::Clock source() {
    return [this] { return now; };
  }
};

}  // namespace agents::test
