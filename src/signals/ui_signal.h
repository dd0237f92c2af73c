// Signals that the web UI reports about its own failures. The UI fires and forgets: a refused or
// ignored report answers null like an accepted one.
#pragma once

#include <optional>
#include <string>

#include "signals/records.h"

namespace signals {

// The quick command "report_ui_signal".
void report_ui_signal(std::string code, std::string severity, std::optional<std::string> error_class,
                      std::optional<Json> frames, std::optional<Json> attrs);

// Records codes of the UI's two areas ("client.ui.", "client.room.") with one of the four
// severities; anything else is ignored.
void record_ui_signal(const std::string& code, const std::string& severity,
                      std::optional<std::string> error_class, const std::optional<Json>& frames,
                      std::optional<Json> attrs);

// One element of the UI's frame list as a sanitised Frame, or none.
std::optional<Frame> frame_from_json(const Json& element);

}  // namespace signals
