// Commands of window sharing, file transfer with a remote desktop and live desktop media.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "desktop/window_row.h"
#include "ipc/registry.h"

namespace attach {

// Managed states of this module, defined with their operations.
class Attach;
class AttachmentGrants;
class DropGrants;
class RemoteDrops;

// The texts shown while an agent is dragged over a window.
struct AttachTargetText {
  std::string attach;
  std::string screen;
  std::string colour;

  static constexpr std::string_view RECORD_NAME = "AttachTargetText";
  static constexpr auto fields() {
    return std::tuple{ipc::defaulted("attach", &AttachTargetText::attach),
                      ipc::defaulted("screen", &AttachTargetText::screen),
                      ipc::defaulted("colour", &AttachTargetText::colour)};
  }
};

// The Host's window rows are the Host client's records; window sharing speaks of them as its own.
using desktop::next_window_row;
using desktop::WindowRow;
using desktop::WindowRowCursor;

// The error object of the live media token and direct-connection commands.
struct DesktopError {
  std::string code;
  std::string reason;
  bool retryable = false;
  std::optional<bool> upgrade_available;  // written only when set

  static constexpr std::string_view ERROR_NAME = "DesktopError";
};

inline void to_json(nlohmann::ordered_json& j, const DesktopError& e) {
  j = nlohmann::ordered_json{{"code", e.code}, {"reason", e.reason}, {"retryable", e.retryable}};
  if (e.upgrade_available) j["upgrade_available"] = *e.upgrade_available;
}

void register_commands(ipc::Registry& r);

}  // namespace attach
