// Commands of window sharing, file transfer with a remote desktop and live desktop media.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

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

// A native top-level window as the local Host lists it. Every member may be absent.
struct WindowRow {
  std::uint64_t id = 0;  // the native window handle; 0 names no window
  std::string app;
  std::string title;
  std::optional<std::int64_t> z;  // place in the stacking order, smaller is nearer the top
  bool vantor = false;            // a window of this client
  std::string application_id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static constexpr std::string_view RECORD_NAME = "WindowRow";
  static constexpr auto fields() {
    return std::tuple{ipc::defaulted("id", &WindowRow::id),
                      ipc::defaulted("app", &WindowRow::app),
                      ipc::defaulted("title", &WindowRow::title),
                      ipc::defaulted("z", &WindowRow::z),
                      ipc::defaulted("vantor", &WindowRow::vantor),
                      ipc::defaulted("application_id", &WindowRow::application_id),
                      ipc::defaulted("x", &WindowRow::x),
                      ipc::defaulted("y", &WindowRow::y),
                      ipc::defaulted("width", &WindowRow::width),
                      ipc::defaulted("height", &WindowRow::height)};
  }
  bool operator==(const WindowRow&) const = default;
};

// All ten keys in declared order, `z` null when absent; geometry in the shortest form that reads
// back the same, whole values with ".0" (800.0).
inline void to_json(nlohmann::ordered_json& j, const WindowRow& w) {
  j = nlohmann::ordered_json{
      {"id", w.id},         {"app", w.app},
      {"title", w.title},   {"z", w.z ? nlohmann::ordered_json(*w.z) : nlohmann::ordered_json(nullptr)},
      {"vantor", w.vantor}, {"application_id", w.application_id},
      {"x", w.x},           {"y", w.y},
      {"width", w.width},   {"height", w.height}};
}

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
