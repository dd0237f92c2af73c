// A signed-in account on the fakes, the workspace-agent endpoints of the cell, one scripted agent,
// attachment grants on a clock the test moves, and the chat commands through the real dispatcher.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "a2a/connection.h"
#include "account/session.h"
#include "attach/grants.h"
#include "fakes/fake_agent.h"
#include "fakes/fake_cell_agents.h"
#include "rooms/fixture.h"
#include "shell/states.h"
#include "state/app_state.h"

namespace chat_test {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::Json;
using rooms_test::fake_app;

// The workspace name the managed agent is listed and proxied under.
inline constexpr char MANAGED[] = "alice";

class ChatTest : public rooms_test::RoomsTest {
 protected:
  ChatTest();

  shell::IpcAnswer call_chat(std::string_view command, Json args);
  std::string chat_error(std::string_view command, Json args);
  Json chat_json(std::string_view command, Json args);
  // The answer's text exactly as the UI receives it.
  std::string chat_text(std::string_view command, Json args);

  account::AppHandle handle() { return account::AppHandle{&fake_app(), &state(), std::nullopt}; }
  state::AppState& state() { return states_.get<state::AppState>(); }
  attach::AttachmentGrants& grants() { return states_.get<attach::AttachmentGrants>(); }

  // A connection to the fake agent held under `id`; a workspace name makes it a managed agent.
  std::shared_ptr<a2a::AgentConnection> connect_agent(
      const std::string& id, std::optional<std::string> workspace_name = std::nullopt,
      a2a::AgentAuth auth = {});

  // A file under the test's folder, and the same granted.
  std::string write_file(std::string_view name, std::string_view content);
  std::string granted_file(std::string_view name, std::string_view content);

  // The cell session token the client uses on the direct route.
  std::string route_token() const {
    auto issued = cell_.issued();
    return issued.empty() ? std::string() : issued.back();
  }

  // Moves the grants' clock.
  void advance(std::chrono::seconds by) {
    clock_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }

  // Requests to the cell's /me/agents/{name}/contexts, oldest first.
  std::vector<fakes::Recorded> context_requests() const;
  // Requests to the fake agent of `method` to `path`.
  std::size_t agent_requests(std::string_view method, std::string_view path) const;

  std::shared_ptr<std::atomic<std::int64_t>> clock_ptr_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::atomic<std::int64_t>& clock_ = *clock_ptr_;
  fakes::FakeCellAgents agents_{cell_};
  fakes::FakeAgent agent_{"/a/fake/"};
  shell::States states_;
};

}  // namespace chat_test
