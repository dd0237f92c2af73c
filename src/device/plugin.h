// The local extension "device" and the one call through which every device command reaches the
// native device layer. This desktop build has no such layer: the default one answers no reply at
// once, so every command ends in its fallback. Tests install a layer of their own.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace device {

// Payloads and replies keep their members in the order they were written.
using DeviceJson = nlohmann::ordered_json;

// What stands behind the extension. No reply is the layer's only way to say it cannot serve a
// call; there is no error. May block (commands call it from their own task); callable from any
// thread at once.
class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  virtual std::optional<DeviceJson> call(std::string_view method, DeviceJson payload) = 0;
};

// The layer of this platform: drops the payload and answers no reply, at once.
std::shared_ptr<DeviceLayer> no_device_layer();

// Puts `layer` behind the extension (nullptr puts the default back) and returns the one it
// replaces. Calls already running finish on the layer they started with.
std::shared_ptr<DeviceLayer> install_device_layer(std::shared_ptr<DeviceLayer> layer);

// The extension object the shell registers, after the deep-link extension and before the
// updater. It has no commands of its own and grants nothing to any window.
struct DeviceExtension {
  static constexpr std::string_view NAME = "device";

  std::string name{NAME};
  std::vector<std::string> permissions;  // always empty

  // The framework's set-up step: nothing to keep on this platform.
  base::Result<void> setup(shell::App& app, const nlohmann::json& config) const;
  // Forwards to the layer installed at the moment of the call.
  std::optional<DeviceJson> call(std::string_view method, DeviceJson payload) const;
};

// Called once, by the shell during assembly.
DeviceExtension device_plugin_init();

// One device call: method name (exact, case matters) and a JSON object as payload. `app` is only
// borrowed for the call.
std::optional<DeviceJson> device_plugin_call(shell::App& app, std::string_view method, DeviceJson payload);

// True only for an object reply whose "ok" is the JSON boolean true (not 1, not "true").
bool reply_ok(const std::optional<DeviceJson>& reply);

}  // namespace device
