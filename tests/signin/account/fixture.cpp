/*
 * Sends sign-in commands through an IPC registry and waits for each answer, so a test covers
 * argument decoding as well as the command. The registry is built once on first use, and every
 * call shares it along with one shell::States. The answer is then read either as an error text or
 * as JSON, while the cell's request log shows what was really sent.
 */
#include "signin/account/fixture.h"

#include "ipc/harness.h"
#include "ipc/registry.h"
#include "signin/account_commands.h"
#include "signin/connection_setup.h"

namespace account_test {
namespace {

// Allocated once and not deleted, so state left by one test is still there for the next one in the
// same process.
shell::States& states() {
  static auto* s = new shell::States();
  return *s;
}

const ipc::Registry& registry() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("signin");
    out->task("cancel_connection_task", &signin::cancel_connection_task, ipc::app_handle,
              ipc::text("agentName"), ipc::text("taskId"));
    out->task("connection_request", &signin::connection_request, ipc::app_handle, ipc::text("path"),
              ipc::text("method"), ipc::opt_json_value("body"));
    out->task("register_live_activity_token", &signin::register_live_activity_token, ipc::app_handle,
              ipc::text("token"), ipc::text("agent"));
    out->task("register_push_token", &signin::register_push_token, ipc::app_handle, ipc::text("token"),
              ipc::text("env"), ipc::text("deviceId"));
    out->task("submit_report", &signin::submit_report, ipc::app_handle, ipc::json_value("payload"));
    out->task("unregister_live_activity_token", &signin::unregister_live_activity_token, ipc::app_handle,
              ipc::text("token"));
    out->task("unregister_push_token", &signin::unregister_push_token, ipc::app_handle, ipc::text("token"));
    // Freezing comes last, after every descriptor is added; a refused set is reported as a test
    // failure with its message.
    auto frozen = out->freeze();
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

}  // namespace

shell::IpcAnswer AccountTest::call(std::string_view command, Json args) {
  return ipc_test::call_and_wait(registry(), rooms_test::fake_app(), states(), command, std::move(args));
}

std::string AccountTest::error_of(std::string_view command, Json args) {
  return ipc_test::error_message(call(command, std::move(args)));
}

std::optional<Json> AccountTest::json_of(std::string_view command, Json args) {
  return ipc_test::json_body(command, call(command, std::move(args)));
}

std::vector<Recorded> AccountTest::cell_requests(std::string_view prefix) const {
  std::vector<Recorded> out;
  for (const auto& r : cell_.requests()) {
    // A plain prefix match: "/me/push-tokens" also finds "/me/push-tokens/x", while a trailing "/"
    // leaves out requests to the collection itself.
    if (r.target.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

}  // namespace account_test
