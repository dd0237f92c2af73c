// Files dragged over a window's webview: what the page hears of the drag ("vantor://file-drag")
// and the drop the core records and grants. No GTK types, so the steps can be driven by hand.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

inline constexpr char FILE_DRAG_EVENT[] = "vantor://file-drag";

class FileDrag {
 public:
  // deliver: one payload for the page. drop: the dropped local paths; answers those the core
  // granted, which are all the page is told of.
  using Deliver = std::function<void(const nlohmann::json& payload)>;
  using Drop = std::function<std::vector<std::string>(std::vector<std::string> paths)>;

  FileDrag(Deliver deliver, Drop drop) : deliver_(std::move(deliver)), drop_(std::move(drop)) {}

  // `drag` tells one drag from another (its GDK context); `files`: it offers a URI list.
  void motion(const void* drag, bool files, double x, double y);
  void leave(const void* drag);
  void data(const void* drag, std::vector<std::string> uris);
  void drop(const void* drag, double x, double y);

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };
  void start(const void* drag);
  void finish();
  static nlohmann::json payload(const char* type, const std::vector<std::string>& paths,
                                const std::optional<Point>& at);

  Deliver deliver_;
  Drop drop_;
  const void* drag_ = nullptr;
  bool files_ = false;  // the page was told of this drag
  std::vector<std::string> uris_;
  std::optional<Point> dropped_at_;  // dropped before its data came
};

}  // namespace shell::gtk
