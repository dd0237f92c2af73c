/*
 * Sets up the command registry for the account tests and gives them direct access to the fake app
 * and the stored session.
 */
#include "coordinator/account/fixture.h"

#include "account/session_store.h"
#include "coordinator/account_reads.h"
#include "coordinator/cell_wake.h"
#include "ipc/harness.h"

namespace coordinator_account_test {
namespace {

void register_account_commands(ipc::Registry& r) {
  r.task("coordinator_ui_language", &coordinator::coordinator_ui_language_command, ipc::app_handle);
  r.task("host_software_updates", &coordinator::host_software_updates_command, ipc::app_handle);
  r.task("list_my_hosts", &coordinator::list_my_hosts_command, ipc::app_handle);
  r.task("wake_cell", &coordinator::wake_cell_command, ipc::app_handle);
  r.task("workspace_role", &coordinator::workspace_role_command, ipc::app_handle);
}

}  // namespace

AccountTest::AccountTest() : SignedInTest("signin", register_account_commands) {}

account::AppHandle AccountTest::handle() const {
  return account::AppHandle{&fake_app(), &harness::fake_state(), std::nullopt};
}

// Reads the vault itself, under the fake coordinator's address, so tests see what is stored and
// not what a command reports.
std::optional<std::string> AccountTest::stored_session() const {
  return account::load_session(*vault_, coordinator_.base_url());
}

// An answer of another kind becomes a marked description, so a comparison fails with a readable
// text.
std::string AccountTest::json_text_of(std::string_view command) {
  auto answer = call(command);
  if (answer.kind != shell::IpcAnswer::Kind::json) return "(not json) " + ipc_test::describe(answer);
  return answer.body;
}

}  // namespace coordinator_account_test
