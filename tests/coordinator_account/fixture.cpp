/*
 * Sets up one test's account and drives coordinator commands through a registry as the UI would.
 * After sign_in, the fake coordinator accepts the test's token, and matching settings and session
 * are stored under its base URL; call then dispatches a command with empty arguments and waits for
 * the answer, which error_of and json_text_of unwrap. The fake app, the states and the registry
 * last for the whole process, while the folder, vault, token and fake servers belong to one test.
 */
#include "coordinator_account/fixture.h"

#include <fmt/format.h>

#include <atomic>

#include "account/account_file.h"
#include "account/account_store.h"
#include "account/session_store.h"
#include "coordinator/account_reads.h"
#include "coordinator/cell_wake.h"
#include "coordinator/client.h"
#include "coordinator/service_hooks.h"
#include "ipc/harness.h"
#include "state/app_state.h"

namespace coordinator_account_test {
namespace {

constexpr char SERVICE[] = "com.vantor.coordinator-account-test";

state::AppState& fake_state() {
  // Never deleted, so the pointer given to the service hooks stays valid until the process ends.
  static auto* state = new state::AppState();
  return *state;
}

shell::States& fake_states() {
  static auto* states = new shell::States();
  return *states;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    coordinator::set_client_version("1.2.3-test");
    coordinator::install_service_hooks(account::AppHandle{&fake_app(), &fake_state(), std::nullopt});
  }
};

[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

// Refused tokens stay refused for the whole process, so no two tests share one.
std::string fresh_token() {
  static std::atomic<int> n{0};
  return fmt::format("coord_account_{}", ++n);
}

}  // namespace

shell::FakeApp& fake_app() {
  static auto* app = new shell::FakeApp();
  return *app;
}

const ipc::Registry& registry() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("signin");
    out->task("coordinator_ui_language", &coordinator::coordinator_ui_language_command, ipc::app_handle);
    out->task("host_software_updates", &coordinator::host_software_updates_command, ipc::app_handle);
    out->task("list_my_hosts", &coordinator::list_my_hosts_command, ipc::app_handle);
    out->task("wake_cell", &coordinator::wake_cell_command, ipc::app_handle);
    out->task("workspace_role", &coordinator::workspace_role_command, ipc::app_handle);
    auto frozen = out->freeze();
    // EXPECT, because ASSERT needs a function that returns void and this lambda returns the
    // registry.
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

// The vault is built from credentials_ and root_, so both must stay declared before vault_ in the
// class.
AccountTest::AccountTest()
    : vault_(std::make_shared<const account::CredentialVault>(credentials_, SERVICE, root_.path() / "vault")),
      token_(fresh_token()) {
  coordinator_.set_routes({cell_.cell_route()});
}

void AccountTest::SetUp() {
  account::init_account_store(root_.path() / "config", vault_);
  // The app outlives the test, so what an earlier test recorded has to go first.
  fake_app().clear();
}

// A failed ASSERT here leaves only this function; the calling test carries on, already marked as
// failed.
void AccountTest::sign_in() {
  coordinator_.accept_token(token_);
  ASSERT_TRUE(account::save_coordinator_settings(
      root_.path() / "config", {coordinator_.base_url(), "user@example.test", std::nullopt, std::nullopt}));
  ASSERT_TRUE(account::save_session(*vault_, coordinator_.base_url(), token_));
}

account::AppHandle AccountTest::handle() const {
  return account::AppHandle{&fake_app(), &fake_state(), std::nullopt};
}

std::optional<std::string> AccountTest::stored_session() const {
  return account::load_session(*vault_, coordinator_.base_url());
}

shell::IpcAnswer AccountTest::call(std::string_view command) {
  auto box = std::make_shared<ipc_test::AnswerBox>();
  bool taken =
      registry().dispatch(box->call(std::string(command), Json::object()), fake_app(), fake_states());
  EXPECT_TRUE(taken) << command;
  auto answer = box->wait();
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return {};
  }
  return *answer;
}

std::string AccountTest::error_of(std::string_view command) {
  auto answer = call(command);
  // Another kind of answer comes back as marked text, so the caller's comparison fails and shows
  // what really arrived.
  if (answer.kind != shell::IpcAnswer::Kind::error) return "(not an error) " + ipc_test::describe(answer);
  // The body is a JSON string; parsing strips its quotes and escapes.
  return Json::parse(answer.body).get<std::string>();
}

std::string AccountTest::json_text_of(std::string_view command) {
  auto answer = call(command);
  if (answer.kind != shell::IpcAnswer::Kind::json) return "(not json) " + ipc_test::describe(answer);
  return answer.body;
}

}  // namespace coordinator_account_test
