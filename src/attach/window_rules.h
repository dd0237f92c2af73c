// The pure rules that window sharing applies to the Host's windows and to agent names, and the
// two answers that carry a window row back to the UI.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attach/states.h"
#include "base/result.h"
#include "desktop/host_client.h"

namespace attach {

inline constexpr std::string_view INVALID_AGENT = "invalid_agent";
inline constexpr std::size_t AGENT_NAME_MAX = 128;

// What lies under (px, py): rectangles are half-open and empty ones never hit; `exclude` handles
// are passed over. Only a list in known, fresh stacking order can name a window (the smallest
// `z`, a missing one counting last, ties in list order); otherwise the answer is Own when one of
// this client's windows is under the point, else Nothing.
WindowHit window_at_point(const desktop::HostWindows& windows, double px, double py,
                          const std::vector<std::uint64_t>& exclude);
// The same over rows kept elsewhere (the drag's list), without copying them.
WindowHit window_at_point(std::span<const WindowRow> rows, bool order_known, bool stale, double px, double py,
                          const std::vector<std::uint64_t>& exclude);

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":", "@" and "_", starting with a letter or
// digit; the name itself, or INVALID_AGENT.
base::Result<std::string> validate_agent_name(std::string_view name);

// A window that may show secrets: a password manager, a credential prompt, the system settings,
// or an application whose name holds "password". Only ASCII letters are folded.
bool is_sensitive_window(const WindowRow& window);

struct SharePrepareAnswer {
  WindowRow window;
};
void to_json(nlohmann::ordered_json& j, const SharePrepareAnswer& a);

struct WindowAttachAnswer {
  WindowRow window;
  std::optional<std::string> grant;
  std::optional<std::string> reason;
};
// Every key always written, a missing grant or reason as null.
void to_json(nlohmann::ordered_json& j, const WindowAttachAnswer& a);

}  // namespace attach
