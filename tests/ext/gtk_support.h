// A GTK main thread for the backend tests: the display (Xvfb when there is none), a shell app
// that makes this thread the main thread, and a pump for its loop.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace ext_test {

class GtkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!display(&why)) GTEST_SKIP() << "no display: " << why;
    auto app = shell::gtk::GtkApp::create({});
    if (!app) GTEST_SKIP() << "GTK does not start: " << app.error().message;
    app_ = std::move(*app);
  }
  void TearDown() override { app_.reset(); }

  // Runs the main loop until `done` or the timeout; whether `done` came true.
  static bool pump(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<shell::gtk::GtkApp> app_;
};

}  // namespace ext_test
