#include "missions/fixture.h"

#include <fmt/format.h>

#include <atomic>

#include "coordinator/client.h"
#include "coordinator/service_hooks.h"
#include "coordinator/session_store.h"
#include "ipc/registry.h"
#include "missions/commands.h"
#include "signin/account_file.h"
#include "signin/account_store.h"
#include "state/app_state.h"

namespace missions_test {
namespace {

constexpr char SERVICE[] = "com.vantor.missions-test";
constexpr std::string_view RELAY_PREFIX = "/v1/cells/proxy";

state::AppState& fake_state() {
  static auto* state = new state::AppState();
  return *state;
}

shell::States& fake_states() {
  static auto* states = new shell::States();
  return *states;
}

const ipc::Registry& registry() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("missions");
    missions::register_commands(*out);
    auto frozen = out->freeze();
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    coordinator::set_client_version("1.2.3-test");
    coordinator::install_service_hooks(signin::AppHandle{&fake_app(), &fake_state(), std::nullopt});
  }
};

[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

// Refused tokens stay refused for the whole process, so no two tests share one.
std::string fresh_token() {
  static std::atomic<int> n{0};
  return fmt::format("coord_missions_{}", ++n);
}

bool is_family_path(std::string_view path) {
  for (std::string_view prefix :
       {"/missions", "/jobs", "/me/agency-charter", "/me/mission-goal-proposals", "/me/agent-app-packages"}) {
    if (path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() &&
                           (path[prefix.size()] == '/' || path[prefix.size()] == '?'))) {
      return true;
    }
  }
  return false;
}

}  // namespace

shell::FakeApp& fake_app() {
  static auto* app = new shell::FakeApp();
  return *app;
}

MissionsTest::MissionsTest()
    : vault_(std::make_shared<const signin::CredentialVault>(credentials_, SERVICE, root_.path() / "vault")),
      token_(fresh_token()) {
  coordinator_.set_routes({cell_.cell_route()});
}

void MissionsTest::SetUp() {
  signin::init_account_store(root_.path() / "config", vault_);
  fake_app().clear();
}

void MissionsTest::sign_in() {
  coordinator_.accept_token(token_);
  ASSERT_TRUE(signin::save_coordinator_settings(
      root_.path() / "config", {coordinator_.base_url(), "user@example.test", std::nullopt, std::nullopt}));
  ASSERT_TRUE(coordinator::save_session(*vault_, coordinator_.base_url(), token_));
}

void MissionsTest::use_relay() {
  relay_ = true;
  coordinator_.set_routes({cell_.cell_route(coordinator::RouteKind::Relay, 0)});
  coordinator_.set_relay_cell(&cell_);
}

shell::IpcAnswer MissionsTest::call(std::string_view command, Json args) {
  auto box = std::make_shared<ipc_test::AnswerBox>();
  bool taken =
      registry().dispatch(box->call(std::string(command), std::move(args)), fake_app(), fake_states());
  EXPECT_TRUE(taken) << command;
  auto answer = box->wait();
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return {};
  }
  return *answer;
}

std::string MissionsTest::error_of(std::string_view command, Json args) {
  auto answer = call(command, std::move(args));
  if (answer.kind != shell::IpcAnswer::Kind::error) return "(not an error) " + ipc_test::describe(answer);
  return Json::parse(answer.body).get<std::string>();
}

std::optional<Json> MissionsTest::json_of(std::string_view command, Json args) {
  auto answer = call(command, std::move(args));
  if (answer.kind != shell::IpcAnswer::Kind::json) {
    ADD_FAILURE() << command << ": " << ipc_test::describe(answer);
    return std::nullopt;
  }
  return Json::parse(answer.body);
}

std::vector<Recorded> MissionsTest::sent() const {
  std::vector<Recorded> out;
  const auto all = relay_ ? coordinator_.requests() : cell_.requests();
  for (auto r : all) {
    if (relay_) {
      if (!r.target.starts_with(RELAY_PREFIX)) continue;
      r.target.erase(0, RELAY_PREFIX.size());
      r.path.erase(0, std::min(r.path.size(), RELAY_PREFIX.size()));
    }
    if (is_family_path(r.target)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace missions_test
