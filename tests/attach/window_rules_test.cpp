// The hit test over the Host's windows, the sensitive-window test, the agent-name rule and the two
// answers that carry a row.
#include "attach/window_rules.h"

#include <string>
#include <vector>

namespace {

using attach::WindowHit;
using attach::WindowRow;

// The app name is made from the id, so rows with different ids differ in more than one field. A
// smaller z is nearer the top, and nullopt means the Host gave none.
WindowRow win(std::uint64_t id, std::optional<std::int64_t> z, double x, double y, double w, double h,
              bool own = false) {
  return {.id = id,
          .app = "app" + std::to_string(id),
          .z = z,
          .vantor = own,
          .x = x,
          .y = y,
          .width = w,
          .height = h};
}

TEST(WindowAtPoint, NamesTheTopmostWindowOnlyInAKnownFreshOrder) {
  const auto nothing = WindowHit::nothing();
  const auto own = WindowHit::own();
  // A hit carries the whole row, so each expected value repeats the row that should win.
  auto window = [](WindowRow r) { return WindowHit::of(std::move(r)); };
  struct Case {
    const char* name;
    std::vector<WindowRow> rows;
    double px, py;
    std::vector<std::uint64_t> exclude;
    WindowHit expected;
    // These defaults describe a fresh list in a known order; only the last cases in the table
    // override them.
    bool order_known = true;
    bool stale = false;
  };
  // A window covers its left and top edges but not its right and bottom ones: at 10,20 with size 5
  // by 5 it holds x from 10 up to but not including 15, and y from 20 up to 25. A zero or negative
  // size therefore holds no point. A missing z ranks level with the largest 64-bit value, and ties
  // fall to list order. Excluded ids are passed over even for own windows. When the order is
  // unknown or the list stale, no foreign window is named, yet an own window under the point still
  // counts, even one with a larger z.
  const std::vector<Case> cases = {
      {"empty list", {}, 5, 5, {}, nothing},
      {"smallest z wins over list order",
       {win(1, 3, 0, 0, 10, 10), win(2, 1, 0, 0, 10, 10)},
       5,
       5,
       {},
       window(win(2, 1, 0, 0, 10, 10))},
      {"negative z",
       {win(1, 0, 0, 0, 10, 10), win(2, -3, 0, 0, 10, 10)},
       5,
       5,
       {},
       window(win(2, -3, 0, 0, 10, 10))},
      {"no z loses to any z",
       {win(1, std::nullopt, 0, 0, 10, 10), win(2, 9'000'000'000, 0, 0, 10, 10)},
       5,
       5,
       {},
       window(win(2, 9'000'000'000, 0, 0, 10, 10))},
      {"the largest z ties with none: list order",
       {win(1, std::nullopt, 0, 0, 10, 10), win(2, 9223372036854775807, 0, 0, 10, 10)},
       5,
       5,
       {},
       window(win(1, std::nullopt, 0, 0, 10, 10))},
      {"equal z keeps the Host's order",
       {win(1, 4, 0, 0, 10, 10), win(2, 4, 0, 0, 10, 10)},
       5,
       5,
       {},
       window(win(1, 4, 0, 0, 10, 10))},
      {"own window on top", {win(1, 2, 0, 0, 10, 10), win(2, 1, 0, 0, 10, 10, true)}, 5, 5, {}, own},
      {"own window below",
       {win(1, 1, 0, 0, 10, 10), win(2, 2, 0, 0, 10, 10, true)},
       5,
       5,
       {},
       window(win(1, 1, 0, 0, 10, 10))},
      {"left and top edges are inside",
       {win(1, 1, 10, 20, 5, 5)},
       10,
       20,
       {},
       window(win(1, 1, 10, 20, 5, 5))},
      {"right edge is outside", {win(1, 1, 10, 20, 5, 5)}, 15, 22, {}, nothing},
      {"bottom edge is outside", {win(1, 1, 10, 20, 5, 5)}, 12, 25, {}, nothing},
      {"just inside the far corner",
       {win(1, 1, 10, 20, 5, 5)},
       14.999,
       24.999,
       {},
       window(win(1, 1, 10, 20, 5, 5))},
      {"zero width", {win(1, 1, 0, 0, 0, 10)}, 0, 5, {}, nothing},
      {"zero height under an own window", {win(1, 1, 0, 0, 10, 0, true)}, 5, 0, {}, nothing},
      {"negative size", {win(1, 1, 10, 10, -5, -5)}, 7, 7, {}, nothing},
      {"excluded ghost over the target",
       {win(50, 0, 0, 0, 10, 10), win(2, 5, 0, 0, 10, 10)},
       5,
       5,
       {50, 51},
       window(win(2, 5, 0, 0, 10, 10))},
      {"excluded own highlight", {win(51, 0, 0, 0, 10, 10, true)}, 5, 5, {51}, nothing},
      {"order unknown names no window", {win(1, 1, 0, 0, 10, 10)}, 5, 5, {}, nothing, false},
      {"order unknown, own anywhere under the point",
       {win(1, 1, 0, 0, 10, 10), win(2, 9, 0, 0, 10, 10, true)},
       5,
       5,
       {},
       own,
       false},
      {"stale list names no window", {win(1, 1, 0, 0, 10, 10)}, 5, 5, {}, nothing, true, true},
      {"stale list, own under the point", {win(2, 9, 0, 0, 10, 10, true)}, 5, 5, {}, own, true, true},
      {"stale list, own elsewhere", {win(2, 9, 20, 20, 10, 10, true)}, 5, 5, {}, nothing, true, true},
  };
  for (const auto& c : cases) {
    desktop::HostWindows list{c.rows, c.order_known, c.stale};
    WindowHit hit = attach::window_at_point(list, c.px, c.py, c.exclude);
    // The kind is compared first as a number, which prints readably on failure; the second check
    // covers the row as well.
    EXPECT_EQ(static_cast<int>(hit.kind), static_cast<int>(c.expected.kind)) << c.name;
    EXPECT_EQ(hit, c.expected) << c.name << ": found window " << hit.window.id;
  }
}

TEST(SensitiveWindow, PasswordManagersPromptsAndSettings) {
  struct Case {
    std::string application_id;
    std::string app;
    bool sensitive;
  };
  // Either field is enough on its own. The id is compared without regard to ASCII case and may be
  // a path with either kind of slash, of which the file name counts, but extra characters such as
  // a leading space, a trailing 2 or ".bak" spoil the match. In the app name "password" may stand
  // anywhere. The last literal is split because the "a" after \xb0 would otherwise be read as
  // another hex digit of the escape.
  const Case cases[] = {
      {"COM.APPLE.KEYCHAINACCESS", "Keychain", true},
      {"com.apple.passwords", "", true},
      {"ORG.GNOME.SETTINGS.DESKTOP", "Settings", true},
      {"org.keepassxc.keepassxc.desktop", "", true},
      {"C:\\Tools\\KeePass.exe", "", true},
      {"C:\\Program Files\\Bitwarden\\Bitwarden.exe", "Bitwarden", true},
      {"CredentialUIBroker.exe", "", true},
      {"/opt/1Password.EXE", "", true},
      {"", "My Password Vault", true},
      {"org.editor", "PASSWORDS", true},
      {"", "Passport", false},
      {"keepass.exe.bak", "Backup", false},
      {"com.apple.keychainaccess2", "", false},
      {" com.apple.keychainaccess", "", false},
      {"notkeepassxc.exe.", "", false},
      {"", "", false},
      {"",
       "\xef\xbc\xb0"
       "assword",
       false},  // a fullwidth P: only ASCII letters fold
  };
  for (const auto& c : cases) {
    WindowRow row{.id = 1, .app = c.app, .application_id = c.application_id};
    EXPECT_EQ(attach::is_sensitive_window(row), c.sensitive) << c.application_id << " / " << c.app;
  }
}

TEST(AgentName, LettersDigitsAndFivePunctuationMarksUpTo128Bytes) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The first character must be a letter or digit, so "7@host" passes while "-ada", "_ada" and
  // ".ada" fail, though the same marks are allowed later on. The limit counts bytes: 128 pass and
  // 129 do not. The last name is built with an explicit length of 5, or it would end at its NUL
  // and arrive as the valid "ada".
  const Case cases[] = {
      {"a", true},
      {std::string(128, 'a'), true},
      {"ada.one:agent-1_2", true},
      {"7@host", true},
      {std::string(129, 'a'), false},
      {"", false},
      {"-ada", false},
      {"_ada", false},
      {".ada", false},
      {"ada lovelace", false},
      {"ada/x", false},
      {"ad\xc3\xa9", false},
      {std::string("ada\0x", 5), false},
  };
  for (const auto& c : cases) {
    auto got = attach::validate_agent_name(c.name);
    if (c.valid) {
      // A valid name comes back unchanged, with no trimming or folding.
      EXPECT_EQ(got, c.name) << c.name;
    } else {
      // ASSERT, because the next line reads the error, which exists only when validation failed.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, "invalid_agent") << c.name;
    }
  }
}

TEST(ShareAnswers, CarryTheWholeRowAndWriteNulls) {
  // The fields left unset must still appear in the text below, with their defaults.
  WindowRow row{.id = 42, .app = "Files", .width = 800, .height = 600};
  const std::string written =
      R"({"id":42,"app":"Files","title":"","z":null,"vantor":false,"application_id":"","x":0.0,"y":0.0,"width":800.0,"height":600.0})";
  EXPECT_EQ(nlohmann::ordered_json(attach::SharePrepareAnswer{row}).dump(), R"({"window":)" + written + "}");
  // An absent grant or reason is written as null and its key is kept, so a reader finds the same
  // three keys in each answer.
  EXPECT_EQ(nlohmann::ordered_json(attach::WindowAttachAnswer{row, std::nullopt, std::nullopt}).dump(),
            R"({"window":)" + written + R"(,"grant":null,"reason":null})");
  EXPECT_EQ(nlohmann::ordered_json(attach::WindowAttachAnswer{row, "tok", "sensitive"}).dump(),
            R"({"window":)" + written + R"(,"grant":"tok","reason":"sensitive"})");
}

}  // namespace
