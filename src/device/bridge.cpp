/*
 * Checks and cleans command input, packs it into an ordered JSON payload, sends it through
 * device_plugin_call and reduces the optional reply to a bool, a string or JSON. Where reply_ok
 * judges the answer, no reply and a refusal both become false, so callers cannot tell them apart.
 * Input that fails a check returns before any device call. Nothing is remembered between commands.
 */
#include "device/bridge.h"

#include <algorithm>
#include <array>

#include "base/record.h"
#include "context/description.h"
#include "device/text.h"
#include "signals/constants.h"

namespace {

// Whatever value the member holds, as it is.
struct AsItIs {
  // Assigns the JSON unchanged, so a null biometry is written as null instead of being left out.
  static void write(device::DeviceJson& j, const device::DeviceJson& v) { j = v; }
};

}  // namespace

template <>
struct base::record::Fields<device::DeviceCapabilities> {
  using T = device::DeviceCapabilities;
  static constexpr std::string_view NAME = "DeviceCapabilities";
  // The entries set the order of the written members, and the strings are the names callers see,
  // which differ from the C++ ones in places: live_activities becomes "liveActivities".
  static constexpr std::array LIST = {
      field<&T::platform>("platform"),
      field<&T::available>("available"),
      field<&T::haptics>("haptics"),
      field<&T::authentication>("authentication"),
      field<&T::biometry, AsItIs>("biometry"),
      field<&T::posture>("posture"),
      field<&T::live_activities>("liveActivities"),
      field<&T::widgets>("widgets"),
      field<&T::notifications>("notifications"),
  };
};

namespace device {
namespace {

// Compared byte for byte, so "Done" or "needs-you" is not a phase.
constexpr std::array<std::string_view, 4> ACTIVITY_PHASES = {"working", "stopped", "needs_you", "done"};
constexpr std::array<std::string_view, 6> HAPTIC_KINDS = {"light",   "medium", "success",
                                                          "warning", "error",  "selection"};

constexpr std::string_view os_of(std::string_view platform_tag) {
  // A tag without '-' comes back whole, because find then gives npos and substr takes everything.
  // The result is a view into the argument, so the tag must outlive it.
  return platform_tag.substr(0, platform_tag.find('-'));
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Measured in bytes, not characters: 128 ASCII letters pass, while 65 two-byte characters make 130
// bytes and fail.
bool valid_activity_id(std::string_view id) { return !id.empty() && id.size() <= ACTIVITY_ID_MAX_BYTES; }

// A default-constructed DeviceJson would be null; calls without arguments still need an object,
// {}.
DeviceJson empty_object() { return DeviceJson::object(); }

}  // namespace

std::string_view build_platform() { return os_of(signals::SIGNAL_PLATFORM); }

DeviceCapabilities DeviceCapabilities::fallback() {
  // Sets the platform alone; the other members keep their initialisers, so each flag is false and
  // biometry is null.
  return DeviceCapabilities{.platform = std::string(build_platform())};
}

DeviceJson DeviceCapabilities::to_json() const { return base::record::write(*this); }

bool is_activity_phase(std::string_view phase) { return one_of(ACTIVITY_PHASES, phase); }
bool is_haptic_kind(std::string_view kind) { return one_of(HAPTIC_KINDS, kind); }

DeviceJson device_capabilities(shell::App& app) {
  auto reply = device_plugin_call(app, "capabilities", empty_object());
  // Any object will do, even {}. "available" is then forced to true over whatever the layer sent,
  // since having answered is what proves it is there.
  if (reply && reply->is_object()) {
    (*reply)["available"] = true;
    return std::move(*reply);
  }
  return DeviceCapabilities::fallback().to_json();
}

bool device_reset(shell::App& app) {
  // One call after the other, each answered before the next is built.
  if (!device_plugin_call(app, "capabilities", empty_object())) return false;
  // The reply is ignored, so failing to end activities does not fail the reset. This goes straight
  // to the plugin because device_activity_end refuses the "*" id.
  device_plugin_call(app, "activityEnd", DeviceJson{{"id", ACTIVITY_ALL}, {"phase", "stopped"}});
  bool widget = reply_ok(device_plugin_call(app, "widgetSnapshot", DeviceJson{{"json", nullptr}}));
  // Both results are stored before they are combined; joining the calls with && would skip the
  // badge whenever the widget failed.
  bool badge = reply_ok(device_plugin_call(app, "setBadge", DeviceJson{{"count", 0}}));
  return widget && badge;
}

bool device_watch_sync() { return false; }

bool device_haptic(shell::App& app, const std::string& kind) {
  if (!is_haptic_kind(kind)) return false;
  return reply_ok(device_plugin_call(app, "haptic", DeviceJson{{"kind", kind}}));
}

bool device_talk_audio(shell::App& app, bool active) {
  return reply_ok(device_plugin_call(app, "talkAudio", DeviceJson{{"active", active}}));
}

bool device_open_settings(shell::App& app) {
  return reply_ok(device_plugin_call(app, "openSettings", empty_object()));
}

DeviceJson device_posture(shell::App& app) {
  auto reply = device_plugin_call(app, "posture", empty_object());
  // A layer that replies null gives the same result as one that gives no reply.
  return reply ? std::move(*reply) : DeviceJson();
}

base::Result<bool> device_widget_snapshot(shell::App& app, const std::optional<std::string>& json) {
  DeviceJson payload{{"json", nullptr}};
  // TRY returns the error before any call is made. An absent json sends null, as the reset does,
  // but an empty string is not absent: it fails as "not JSON". The rebuilt snapshot travels as a
  // string, not as a nested object.
  if (json) payload["json"] = TRY(normalize_widget_snapshot(*json));
  return reply_ok(device_plugin_call(app, "widgetSnapshot", std::move(payload)));
}

base::Result<std::optional<std::string>> device_activity_start(shell::App& app, const std::string& agent,
                                                               const std::string& name,
                                                               const std::string& cast_seed,
                                                               const std::string& title) {
  // Agent and name must have something left after cleaning, so a name of only spaces fails with
  // "Missing Agent name". Seed and title may be empty and are then sent as "". Overlong text is
  // cut, not refused.
  auto clean_agent = clean_text(agent, 128);
  if (!clean_agent) return base::fail("Missing Agent");
  auto clean_name = clean_text(name, 40);
  if (!clean_name) return base::fail("Missing Agent name");
  DeviceJson payload{{"agent", std::move(*clean_agent)},
                     {"name", std::move(*clean_name)},
                     {"castSeed", clean_text(cast_seed, 128).value_or("")},
                     {"title", clean_text(title, 80).value_or("")}};
  auto reply = device_plugin_call(app, "activityStart", std::move(payload));
  // An unusable reply is a success holding no id; errors are kept for bad input.
  if (!reply || !reply->is_object()) return std::nullopt;
  auto id = reply->find("id");
  if (id == reply->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

bool device_activity_update(shell::App& app, const std::string& id, const std::string& phase,
                            std::optional<std::uint32_t> step, std::optional<std::uint32_t> steps) {
  if (!valid_activity_id(id) || !is_activity_phase(phase)) return false;
  // With both given, step needs no limit of its own, since it may not exceed steps, which is at
  // most 1,000. So 1,001 alone, or 3 of 2, is refused, while 0 of 0 passes.
  if (step && !steps && *step > ACTIVITY_STEPS_MAX) return false;
  if (steps && *steps > ACTIVITY_STEPS_MAX) return false;
  if (step && steps && *step > *steps) return false;
  // Absent numbers are sent as null, so both keys are present in every payload.
  auto number = [](std::optional<std::uint32_t> n) { return n ? DeviceJson(*n) : DeviceJson(); };
  DeviceJson payload{{"id", id}, {"phase", phase}, {"step", number(step)}, {"steps", number(steps)}};
  return reply_ok(device_plugin_call(app, "activityUpdate", std::move(payload)));
}

bool device_activity_end(shell::App& app, const std::string& id, const std::optional<std::string>& phase) {
  // Ending every activity at once is the device reset's alone.
  if (!valid_activity_id(id) || id == ACTIVITY_ALL) return false;
  // A missing phase is allowed and sent as null; an unknown one is refused.
  if (phase && !is_activity_phase(*phase)) return false;
  DeviceJson payload{{"id", id}, {"phase", phase ? DeviceJson(*phase) : DeviceJson()}};
  return reply_ok(device_plugin_call(app, "activityEnd", std::move(payload)));
}

bool device_set_badge(shell::App& app, std::uint32_t count, std::optional<bool> clear_alerts) {
  // A count above the limit is lowered to it, not refused.
  DeviceJson payload{{"count", std::min(count, BADGE_COUNT_MAX)},
                     {"clearAlerts", clear_alerts.value_or(false)}};
  return reply_ok(device_plugin_call(app, "setBadge", std::move(payload)));
}

std::optional<std::string> device_take_open_link(shell::App& app) {
  static const std::string prefix = std::string(context::DEEP_LINK_SCHEME) + "://";
  auto reply = device_plugin_call(app, "takeOpenLink", empty_object());
  if (!reply || !reply->is_object()) return std::nullopt;
  auto link = reply->find("link");
  if (link == reply->end() || !link->is_string()) return std::nullopt;
  const auto& text = link->get_ref<const std::string&>();
  // Case matters in the scheme, and the 256 bytes include the prefix. The text is still a
  // reference into the reply here; returning it makes the copy that outlives the reply.
  if (!text.starts_with(prefix) || text.size() > OPEN_LINK_MAX_BYTES) return std::nullopt;
  return text;
}

bool device_authenticate(shell::App& app, const std::string& reason) {
  // A reason over 160 characters is cut; one with nothing visible left ends here, without a prompt
  // being requested.
  auto cleaned = clean_text(reason, AUTH_REASON_CHARS);
  if (!cleaned) return false;
  return reply_ok(device_plugin_call(app, "authenticate", DeviceJson{{"reason", std::move(*cleaned)}}));
}

}  // namespace device
