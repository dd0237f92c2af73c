// Which monitor a physical point picks, as monitor_from_point answers it.
#include "shell/gtk/monitors.h"

#include <gtest/gtest.h>

namespace {

using shell::gtk::MonitorFacts;
using shell::gtk::PhysicalPoint;

// A 2560 × 1600 monitor at scale 2 and a 1920 × 1080 one at scale 1 to its right, tops aligned.
const std::vector<MonitorFacts> SIDE_BY_SIDE = {
    {"left", {0, 0, 2560, 1600}, {0, 0, 2560, 1560}, 2},
    {"right", {2560, 0, 1920, 1080}, {2560, 0, 1920, 1080}, 1},
};

TEST(MonitorAt, APointPicksTheMonitorItIsOnElseTheNearest) {
  struct Case {
    PhysicalPoint point;
    std::size_t monitor;
    const char* why;
  };
  const Case cases[] = {
      {{1200, 700}, 0, "inside the left one"},
      {{2559, 1599}, 0, "its last pixel"},
      {{2560, 0}, 1, "the right one's first pixel: edges are half open"},
      {{2700, 1500}, 0, "below the shorter right one, the left is nearer"},
      {{4000, 1090}, 1, "just below the right one"},
      {{-50, -50}, 0, "off the top-left corner"},
      {{9000, 500}, 1, "far to the right"},
  };
  for (const auto& c : cases) {
    auto found = shell::gtk::monitor_at(SIDE_BY_SIDE, c.point);
    ASSERT_TRUE(found) << c.why;
    EXPECT_EQ(*found, c.monitor) << c.why;
  }
}

TEST(MonitorAt, NoMonitorsNoAnswer) { EXPECT_FALSE(shell::gtk::monitor_at({}, {0, 0})); }

}  // namespace
