// Commands of the needs-you queue, the agenda, roles and routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc/registry.h"

namespace roles {

// One stuck run to clear, named by its id and the sequence the UI last saw.
struct StuckRunRef {
  std::string run_id;
  std::uint64_t expected_sequence = 0;

  static constexpr std::string_view RECORD_NAME = "StuckRunRef";
  static constexpr auto fields() {
    return std::tuple{ipc::required("run_id", &StuckRunRef::run_id),
                      ipc::required("expected_sequence", &StuckRunRef::expected_sequence)};
  }
};

void register_commands(ipc::Registry& r);

}  // namespace roles
