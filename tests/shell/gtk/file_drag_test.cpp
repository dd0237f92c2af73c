// What a window's page hears of files dragged over it, driven through the steps the webview's
// drag signals take (GTK drags cannot be synthesised under a virtual display).
#include "shell/gtk/file_drag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Page {
  std::vector<json> heard;
  std::vector<std::vector<std::string>> dropped;  // what the core was handed
  std::vector<std::string> grantable;             // what the core grants of it

  shell::gtk::FileDrag drag() {
    return shell::gtk::FileDrag([this](const json& p) { heard.push_back(p); },
                                [this](std::vector<std::string> paths) {
                                  dropped.push_back(paths);
                                  std::vector<std::string> granted;
                                  for (auto& p : paths) {
                                    if (std::find(grantable.begin(), grantable.end(), p) != grantable.end())
                                      granted.push_back(p);
                                  }
                                  return granted;
                                });
  }
};

json at(double x, double y) { return {{"x", x}, {"y", y}}; }
json event(const char* type, std::vector<std::string> paths, json position) {
  return {{"type", type}, {"paths", paths}, {"position", position}};
}

const int first = 1, second = 2;  // two drags, told apart by their context

TEST(FileDrag, EnterOverLeaveThenTheGrantedDrop) {
  Page page;
  page.grantable = {"/home/p/a b.txt", "/home/p/c.png"};
  auto drag = page.drag();
  drag.motion(&first, true, 10, 20);
  drag.data(&first, {"file:///home/p/a%20b.txt", "https://example.test/x", "file:///home/p/c.png",
                     "file:///home/p/gone.txt"});
  drag.motion(&first, true, 11, 21);
  drag.leave(&first);  // GTK leaves before it drops
  drag.drop(&first, 12, 22);

  ASSERT_EQ(page.dropped.size(), 1u);
  EXPECT_EQ(page.dropped[0],
            (std::vector<std::string>{"/home/p/a b.txt", "/home/p/c.png", "/home/p/gone.txt"}))
      << "only local files reach the core";
  EXPECT_EQ(page.heard, (std::vector<json>{event("enter", {}, at(10, 20)), event("over", {}, at(11, 21)),
                                           event("leave", {}, nullptr),
                                           event("drop", {"/home/p/a b.txt", "/home/p/c.png"}, at(12, 22))}));
}

TEST(FileDrag, ADropBeforeItsDataWaitsForIt) {
  Page page;
  page.grantable = {"/tmp/late.txt"};
  auto drag = page.drag();
  drag.motion(&first, true, 1, 2);
  drag.drop(&first, 5, 6);
  EXPECT_TRUE(page.dropped.empty());
  drag.data(&first, {"file:///tmp/late.txt"});
  ASSERT_EQ(page.heard.size(), 2u);
  EXPECT_EQ(page.heard[1], event("drop", {"/tmp/late.txt"}, at(5, 6)));
  // Data that comes again after the drop is not a second drop.
  drag.data(&first, {"file:///tmp/late.txt"});
  EXPECT_EQ(page.dropped.size(), 1u);
}

TEST(FileDrag, NothingForDropsWithoutALocalOrGrantedFile) {
  struct Case {
    const char* what;
    std::vector<std::string> uris;
    std::vector<std::string> grantable;
    std::size_t handed_to_core;
  };
  const Case cases[] = {
      {"a web link", {"https://example.test/a.png"}, {}, 0},
      {"no URIs at all", {}, {}, 0},
      {"a local file the core does not grant", {"file:///nowhere/x"}, {}, 1},
  };
  for (const auto& c : cases) {
    Page page;
    page.grantable = c.grantable;
    auto drag = page.drag();
    drag.motion(&first, true, 0, 0);
    drag.data(&first, c.uris);
    drag.leave(&first);
    drag.drop(&first, 0, 0);
    EXPECT_EQ(page.dropped.size(), c.handed_to_core) << c.what;
    ASSERT_EQ(page.heard.size(), 2u) << c.what;
    EXPECT_EQ(page.heard.back()["type"], "leave") << c.what;
  }
}

TEST(FileDrag, DragsOfNoFilesAreNotReportedAndANewDragStartsAfresh) {
  Page page;
  page.grantable = {"/b"};
  auto drag = page.drag();
  drag.motion(&first, false, 3, 3);  // text dragged inside the page
  drag.leave(&first);
  EXPECT_TRUE(page.heard.empty());

  drag.motion(&first, true, 0, 0);
  drag.data(&first, {"file:///a"});
  drag.leave(&first);  // left the window without dropping
  drag.motion(&second, true, 4, 4);
  drag.drop(&second, 4, 4);  // its own data has not come: the first drag's must not stand in
  EXPECT_TRUE(page.dropped.empty());
  drag.data(&second, {"file:///b"});
  EXPECT_EQ(page.heard.front()["type"], "enter");
  EXPECT_EQ(page.heard[2], event("enter", {}, at(4, 4)));
  EXPECT_EQ(page.heard.back(), event("drop", {"/b"}, at(4, 4)));
}

}  // namespace
