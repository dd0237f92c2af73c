// Reading the local Host's list of native windows, row by row.
//
// Header-only: the Host client in desktop reads rows with it, and window sharing in turn calls
// that client, so a compiled file here would make the two libraries need each other.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "attach/commands.h"
#include "ipc/args.h"

namespace attach {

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

}  // namespace attach
