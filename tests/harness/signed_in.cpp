/*
 * Keeps one fake shell, one application state and one command registry per owner for the whole
 * process, and gives each test its own credentials, token, cell and coordinator on top of them.
 * The constructor wires the fakes together, SetUp points the account store at the test's own
 * directory, and sign_in then saves the settings and the session there. Calls go from the
 * registry's dispatcher to the shared app and states, so a test must not rely on those being new.
 */
#include "harness/signed_in.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>

#include "account/account_file.h"
#include "account/account_store.h"
#include "account/session_store.h"
#include "coordinator/client.h"
#include "coordinator/service_hooks.h"
#include "state/app_state.h"

namespace harness {
namespace {

constexpr char SERVICE[] = "com.vantor.harness-test";

// The commands find the application state that the service hooks were given.
shell::States& fake_states() {
  // Never deleted, so no static destructor at exit can pull it from under the hooks, which keep
  // pointers into it. The state is added before the pointer is set, so a caller cannot see the
  // container without it.
  static auto* states = [] {
    auto* made = new shell::States();
    (void)made->manage<state::AppState>();
    return made;
  }();
  return *states;
}

// The first call for an owner builds, fills and freezes its registry; a later call returns the
// same one and ignores its `register_commands`. Fixtures that share an owner must therefore pass
// the same commands.
const ipc::Registry& registry_of(const std::string& owner, RegisterCommands register_commands) {
  static std::mutex mu;
  static auto* registries = new std::map<std::string, ipc::Registry*>();
  std::lock_guard lock(mu);
  // A new owner gets a null entry here, and the reference lets the assignment below fill it in the
  // map.
  auto& slot = (*registries)[owner];
  if (!slot) {
    slot = new ipc::Registry();
    slot->set_owner(owner);
    register_commands(*slot);
    auto frozen = slot->freeze();
    EXPECT_TRUE(frozen) << frozen.error().message;
  }
  return *slot;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    coordinator::set_client_version("1.2.3-test");
    coordinator::install_service_hooks(account::AppHandle{&fake_app(), &fake_state(), std::nullopt});
  }
};

// The initialiser is there for its side effect: it registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

// Refused tokens stay refused for the whole process, so no two tests share one.
std::string fresh_token() {
  static std::atomic<int> n{0};
  return fmt::format("coord_harness_{}", ++n);
}

}  // namespace

state::AppState& fake_state() { return fake_states().get<state::AppState>(); }

shell::FakeApp& fake_app() {
  static auto* app = new shell::FakeApp();
  return *app;
}

// The vault uses `root_` and `credentials_`, which are built first because the class declares them
// first; keep that order.
SignedInTest::SignedInTest(std::string owner, RegisterCommands register_commands)
    : vault_(std::make_shared<const account::CredentialVault>(credentials_, SERVICE, root_.path() / "vault")),
      token_(fresh_token()),
      registry_(registry_of(owner, register_commands)) {
  coordinator_.set_routes({cell_.cell_route()});
}

void SignedInTest::SetUp() {
  account::init_account_store(root_.path() / "config", vault_);
  // The app outlives each test, so what an earlier one left in it is dropped here.
  fake_app().clear();
}

// A failed ASSERT returns from this function only; the calling test runs on unless it checks for a
// fatal failure.
void SignedInTest::sign_in() {
  coordinator_.accept_token(token_);
  ASSERT_TRUE(account::save_coordinator_settings(
      root_.path() / "config", {coordinator_.base_url(), "user@example.test", std::nullopt, std::nullopt}));
  ASSERT_TRUE(account::save_session(*vault_, coordinator_.base_url(), token_));
}

void SignedInTest::use_relay() {
  relay_ = true;
  coordinator_.set_routes({cell_.cell_route(account::RouteKind::Relay, 0)});
  coordinator_.set_relay_cell(&cell_);
}

void SignedInTest::wait_for_name_claims() {
  // Counts the sessions issued up to now; a session opened after this line is not waited for.
  const std::size_t sessions = cell_.issued().size();
  if (sessions == 0) return;
  EXPECT_TRUE(cell_.wait_for("PUT", "/v1/cell/sessions/current/name", sessions, std::chrono::seconds(10)))
      << "the name claims of the cell sessions";
}

shell::IpcAnswer SignedInTest::call(std::string_view command, Json args) {
  return ipc_test::call_and_wait(registry_, fake_app(), fake_states(), command, std::move(args));
}

std::shared_ptr<ipc_test::AnswerBox> SignedInTest::start_call(std::string_view command, Json args,
                                                              std::uint64_t page) {
  auto box = std::make_shared<ipc_test::AnswerBox>();
  auto c = box->call(std::string(command), std::move(args));
  c.page = page;
  EXPECT_TRUE(registry_.dispatch(std::move(c), fake_app(), fake_states())) << command;
  return box;
}

std::string SignedInTest::error_of(std::string_view command, Json args) {
  return ipc_test::error_message(call(command, std::move(args)));
}

std::optional<Json> SignedInTest::json_of(std::string_view command, Json args) {
  return ipc_test::json_body(command, call(command, std::move(args)));
}

std::vector<Recorded> SignedInTest::cell_requests(std::string_view prefix) const {
  const std::string full = relay_ ? "/v1/cells/proxy" + std::string(prefix) : std::string(prefix);
  std::vector<Recorded> out;
  for (const auto& r : relay_ ? coordinator_.requests() : cell_.requests()) {
    // Matches whole path segments: "/v1/cell" takes "/v1/cell" and "/v1/cell/sessions" but not
    // "/v1/cells".
    if (r.path == full || r.path.starts_with(full + "/")) out.push_back(r);
  }
  return out;
}

}  // namespace harness
