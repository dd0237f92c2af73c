// A signed-in account on the fakes with the workspace-agent endpoints of the cell and one fake
// agent behind them; the agent commands driven through the real dispatcher.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "fakes/fake_agent.h"
#include "fakes/fake_cell_agents.h"
#include "rooms/fixture.h"
#include "shell/states.h"
#include "state/app_state.h"

namespace agents2_test {

using fakes::Answer;
using fakes::Json;
using rooms_test::fake_app;

// The name the fake agent is listed under and proxied for.
inline constexpr char AGENT[] = "alice";

class AgentsTest : public rooms_test::RoomsTest {
 protected:
  AgentsTest();

  // One call through the dispatcher; the error text or the JSON answer.
  shell::IpcAnswer call_agents(std::string_view command, Json args);
  std::string agents_error(std::string_view command, Json args);
  Json agents_json(std::string_view command, Json args);

  account::AppHandle handle() { return account::AppHandle{&fake_app(), &state(), std::nullopt}; }
  state::AppState& state() { return states_.get<state::AppState>(); }

  // The cell's answer for this route: the base and the session token the client uses.
  std::string route_base() const { return cell_.base_url(); }
  std::string route_token() const;
  // The workspace URL of `name` on the direct route.
  std::string workspace_url(std::string_view name) const {
    return cell_.url("/a/" + std::string(name) + "/");
  }

  // The next "tasks/cancel" to the fake agent succeeds.
  void accept_cancel();

  std::size_t list_requests() const { return cell_.count("GET", "/me/agents"); }

  fakes::FakeCellAgents agents_{cell_};
  fakes::FakeAgent agent_{"/a/fake/"};
  shell::States states_;
};

}  // namespace agents2_test
