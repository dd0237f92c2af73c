// The account commands on the signed-in rooms fixture, through a registry that carries the same
// descriptors as the sign-in module's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rooms/fixture.h"

namespace account_test {

using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

class AccountTest : public rooms_test::RoomsTest {
 protected:
  shell::IpcAnswer call(std::string_view command, Json args);
  std::string error_of(std::string_view command, Json args);
  std::optional<Json> json_of(std::string_view command, Json args);

  // Requests that reached the cell under `prefix` (relayed ones included), oldest first.
  std::vector<Recorded> cell_requests(std::string_view prefix) const;
};

}  // namespace account_test
