/*
 * Turns loosely typed reports from the web UI into recorded signals. report_ui_signal hands over
 * to record_ui_signal, which checks code prefix and severity, converts the frames one by one and
 * passes the rest to record_signal for sanitising. Nothing is returned, so a refused report ends
 * silently.
 */
#include "signals/ui_signal.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "signals/constants.h"
#include "signals/sanitize.h"
#include "signals/spool.h"

namespace signals {

std::optional<Frame> frame_from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto line = element.find("line");
  // Negative and fractional line numbers are refused here, as neither is stored as an unsigned
  // number.
  if (line == element.end() || !line->is_number_unsigned()) return std::nullopt;
  auto file = element.find("file");
  if (file == element.end() || !file->is_string()) return std::nullopt;
  auto n = line->get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Frame f{file->get<std::string>(), static_cast<std::uint32_t>(n), std::nullopt};
  auto function = element.find("function");
  if (function != element.end() && function->is_string()) f.function = function->get<std::string>();
  return sanitize_frame(f);
}

void record_ui_signal(const std::string& code, const std::string& severity,
                      std::optional<std::string> error_class, const std::optional<Json>& frames,
                      std::optional<Json> attrs) {
  if (!code.starts_with("client.ui.") && !code.starts_with("client.room.")) return;
  auto level = severity_from_name(severity);
  if (!level) return;
  std::vector<Frame> kept;
  if (frames && frames->is_array()) {
    for (const Json& element : *frames) {
      // Stops at the limit of kept frames, so a very long list is not converted to its end.
      if (kept.size() == SIGNAL_MAX_FRAMES) break;
      if (auto f = frame_from_json(element)) kept.push_back(std::move(*f));
    }
  }
  // Missing attributes become JSON null, which record_signal skips because it is not an object.
  record_signal(code, *level, std::move(error_class), std::move(kept),
                attrs ? std::move(*attrs) : Json(nullptr));
}

void report_ui_signal(std::string code, std::string severity, std::optional<std::string> error_class,
                      std::optional<Json> frames, std::optional<Json> attrs) {
  record_ui_signal(code, severity, std::move(error_class), frames, std::move(attrs));
}

}  // namespace signals
