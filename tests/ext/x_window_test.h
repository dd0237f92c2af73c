// Tests of our windows on a real X server: the shell app, the main-loop pump, and the X tools
// (xdotool, xwininfo, xrandr) they steer and read windows with.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace ext_test {

// Where X has a window, and whether it is on screen.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool operator==(const XGeometry&) const = default;
};

class XWindowTest : public testing::Test {
 protected:
  // Runs the main loop until `done` or the timeout; whether `done` came true.
  static bool pump(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A tool's standard output; empty when it failed, which counts as a failure when `must`.
  std::string tool(std::vector<std::string> argv, bool must = true) {
    std::string out = (dir_.path() / "out").string();
    std::string line;
    for (const auto& a : argv) line += "'" + a + "' ";
    auto done = run({"/bin/sh", "-c", line + "> '" + out + "'"}, dir_.path());
    if (must) {
      EXPECT_EQ(done.exit_code, 0) << line << done.err;
    }
    if (done.exit_code != 0) return {};
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  XGeometry geometry(std::uint64_t id) {
    std::string info = tool({"/usr/bin/xwininfo", "-id", std::to_string(id)});
    auto number = [&](const char* name) {
      std::smatch m;
      std::regex re(std::string(name) + ":\\s*(-?[0-9]+)");
      return std::regex_search(info, m, re) ? std::stoi(m[1]) : -99999;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"), info.find("IsViewable") != std::string::npos};
  }

  // The native handle of our window with this label, once it is realised; 0 when it never is.
  std::uint64_t handle_of(std::string_view label) {
    std::uint64_t id = 0;
    pump([&] {
      auto w = app_->window(label);
      id = w && w->native_handle() ? *w->native_handle() : 0;
      return id != 0;
    });
    return id;
  }

  TempDir dir_;
  std::unique_ptr<shell::gtk::GtkApp> app_;
};

}  // namespace ext_test
