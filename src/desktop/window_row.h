// The local Host's native windows: the row record, its writer, and reading the Host's list row by
// row. Window sharing (attach) takes these as its own records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc/args.h"

namespace desktop {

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
void to_json(nlohmann::ordered_json& j, const WindowRow& w);

// A cursor over the elements of the Host's "windows" array (which must be a JSON array).
struct WindowRowCursor {
  nlohmann::json::const_iterator at;
  nlohmann::json::const_iterator end;

  static WindowRowCursor over(const nlohmann::json& array) { return {array.cbegin(), array.cend()}; }
};

// The next element that reads as a WindowRow and names a window (id not 0). Elements that fail
// to read, and rows of id 0, are passed over without a word; none at the end of the array.
inline std::optional<WindowRow> next_window_row(WindowRowCursor& cursor) {
  while (cursor.at != cursor.end) {
    auto row = ipc::read_record<WindowRow>(*cursor.at);
    ++cursor.at;
    if (row && row->id != 0) return std::move(*row);
  }
  return std::nullopt;
}

}  // namespace desktop
