/*
 * Keeps the process-wide device layer in one mutex-guarded slot and forwards calls to it. Each
 * call copies the shared_ptr under the lock and runs on that copy, so a layer replaced meanwhile
 * lives until the call returns. The slot is never null: it starts with the silent default, which
 * also stands in for nullptr.
 */
#include "device/plugin.h"

#include <mutex>
#include <utility>

namespace device {
namespace {

class NoDeviceLayer final : public DeviceLayer {
 public:
  std::optional<DeviceJson> call(std::string_view, DeviceJson) override { return std::nullopt; }
};

std::mutex layer_mu;

// Hands out a bare reference, so callers must hold layer_mu while they use it.
std::shared_ptr<DeviceLayer>& layer_slot() {
  static std::shared_ptr<DeviceLayer> slot = no_device_layer();
  return slot;
}

std::shared_ptr<DeviceLayer> current_layer() {
  std::lock_guard lock(layer_mu);
  return layer_slot();
}

}  // namespace

std::shared_ptr<DeviceLayer> no_device_layer() {
  static const std::shared_ptr<DeviceLayer> none = std::make_shared<NoDeviceLayer>();
  return none;
}

std::shared_ptr<DeviceLayer> install_device_layer(std::shared_ptr<DeviceLayer> layer) {
  if (!layer) layer = no_device_layer();
  std::lock_guard lock(layer_mu);
  return std::exchange(layer_slot(), std::move(layer));
}

base::Result<void> DeviceExtension::setup(shell::App&, const nlohmann::json&) const { return {}; }

std::optional<DeviceJson> DeviceExtension::call(std::string_view method, DeviceJson payload) const {
  // The lock covers only the lookup: a layer that blocks must not hold up the others.
  return current_layer()->call(method, std::move(payload));
}

DeviceExtension device_plugin_init() { return DeviceExtension{}; }

std::optional<DeviceJson> device_plugin_call(shell::App&, std::string_view method, DeviceJson payload) {
  return current_layer()->call(method, std::move(payload));
}

bool reply_ok(const std::optional<DeviceJson>& reply) {
  if (!reply || !reply->is_object()) return false;
  // The type is tested before get<bool>, which would throw on a number or a string.
  auto it = reply->find("ok");
  return it != reply->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace device
