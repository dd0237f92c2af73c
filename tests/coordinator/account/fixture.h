// A signed-in account for the account reads and the cell wake, and the five commands driven
// through a registry that carries the sign-in module's descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "harness/signed_in.h"

namespace coordinator_account_test {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class AccountTest : public harness::SignedInTest {
 protected:
  AccountTest();

  account::AppHandle handle() const;
  std::optional<std::string> stored_session() const;

  shell::IpcAnswer call(std::string_view command) { return SignedInTest::call(command, Json::object()); }
  std::string error_of(std::string_view command) { return SignedInTest::error_of(command, Json::object()); }
  // The answer's JSON text exactly as the UI receives it.
  std::string json_text_of(std::string_view command);
};

}  // namespace coordinator_account_test
