// The menu description pages send, read into entries or refused with the cause of the argument
// error.
#include "shell/gtk/menus.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell::gtk::MenuEntry;

// The first entry names no kind and no enabled flag, so it shows the defaults: a normal entry that
// is enabled. The separator needs neither id nor text, and the submenu no id.
TEST(MenuItems, ReadsEveryKindWithItsDefaults) {
  auto read = shell::gtk::read_menu_items(json::parse(R"j([
    {"id": "a", "text": "_a<b>"},
    {"id": "f", "text": "Follow", "kind": "check", "checked": true, "enabled": false},
    {"kind": "separator"},
    {"text": "Windows (2)", "kind": "submenu", "items": [{"id": "w1", "text": "Editor", "kind": "normal"}]}
  ])j"));
  ASSERT_TRUE(read) << read.error().message;
  const auto& e = *read;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].kind, MenuEntry::Kind::normal);
  EXPECT_EQ(e[0].text, "_a<b>") << "texts are kept as written";
  EXPECT_TRUE(e[0].enabled);
  EXPECT_EQ(e[1].kind, MenuEntry::Kind::check);
  EXPECT_TRUE(e[1].checked);
  EXPECT_FALSE(e[1].enabled);
  EXPECT_EQ(e[2].kind, MenuEntry::Kind::separator);
  EXPECT_EQ(e[3].kind, MenuEntry::Kind::submenu);
  ASSERT_EQ(e[3].items.size(), 1u);
  EXPECT_EQ(e[3].items[0].id, "w1");
}

TEST(MenuItems, RefusalsNameTheItem) {
  // A single leaf wrapped in nine submenus, so the leaf sits at level 10. Reading stops at the
  // eighth submenu, whose own items would make a ninth level; hence the eight ones in the expected
  // path.
  json deep = json::array({{{"id", "x"}, {"text", "x"}}});
  for (int i = 0; i < 9; ++i) deep = json::array({{{"text", "sub"}, {"kind", "submenu"}, {"items", deep}}});
  struct Case {
    json items;
    std::string error;
  };
  // Positions count from 1 and are joined by dots through the submenus: the second entry is "item
  // 2", the first child of the first entry "item 1.1". An error about the list as a whole carries
  // no position. The texts are compared in full, so a change of wording in the reader must be made
  // here too.
  const Case cases[] = {
      {json::object(), "invalid type: map, expected a sequence"},
      {json::parse(R"j([{"id": "a", "text": "A"}, {"id": "b"}])j"), "item 2: missing field `text`"},
      {json::parse(R"j([{"text": "A"}])j"), "item 1: missing field `id`"},
      {json::parse(R"j([{"id": "a", "text": "A", "kind": "radio"}])j"),
       "item 1: kind: expected one of `normal`, `check`, `separator`, `submenu`"},
      {json::parse(R"j([{"id": "a", "text": "A", "checked": "yes"}])j"),
       "item 1: invalid type: string, expected a boolean"},
      {json::parse(R"j([{"text": "S", "kind": "submenu", "items": [{"id": "a", "text": 3}]}])j"),
       "item 1.1: invalid type: integer, expected a string"},
      {json::parse(R"j([{"text": "S", "kind": "submenu"}])j"), "item 1: missing field `items`"},
      {deep, "item 1.1.1.1.1.1.1.1: submenus nest deeper than 8 levels"},
  };
  for (const auto& c : cases) {
    auto read = shell::gtk::read_menu_items(c.items);
    ASSERT_FALSE(read) << c.items.dump();
    EXPECT_EQ(read.error().message, c.error) << c.items.dump();
  }
}

}  // namespace
