// The registered surface against the golden command table, src/ipc/command_table.tsv.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_surface.h"
#include "checkout/checkout.h"

namespace {

// Turns the golden table and the registry into lists of the same six strings and reports where
// they differ. read_table parses the tab-separated file, registered renders the registry's
// descriptions in the table's spelling, and compare matches the two by name and returns one text
// per difference. The first test turns each text into a failure and also pins the sizes and the
// set of quick commands; the second feeds compare made-up rows to fix its wording and order.
// Columns are compared as plain text, so a changed order of arguments is a difference too.
struct Row {
  std::string name, kind, arguments, context, answer, owner;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  // getline yields nothing after a final separator, so the empty last item is added by hand:
  // "a,b," gives "a", "b" and "". Without it a row with a blank last column would count one column
  // short.
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

std::vector<Row> read_table() {
  const auto table = checkout::source("src/ipc/command_table.tsv");
  std::ifstream in(table);
  // A fatal ASSERT cannot be used in a function that returns a value. After a failed open the loop
  // reads nothing and the table comes back empty.
  EXPECT_TRUE(in) << "cannot open " << table;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto f = split(line, '\t');
    // The width is checked before f[0] to f[5] are read. A bad row is reported and left out, so
    // its command, if registered, is later also listed as not in the table.
    if (f.size() != 6) {
      ADD_FAILURE() << "not six columns: " << line;
      continue;
    }
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return rows;
}

// An empty list becomes "-", the table's mark for none; {"a", "b"} becomes "a,b".
std::string join(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) out += "," + items[i];
  return out;
}

std::vector<Row> registered(const ipc::Registry& r) {
  std::vector<Row> rows;
  for (const auto& info : r.describe()) {
    // The values go into Row by position, and since all six are strings, two swapped ones would
    // still compile.
    rows.push_back({info.name, info.kind == ipc::Kind::quick ? "quick" : "task", join(info.arguments),
                    join(info.context), info.answer, info.owner});
  }
  return rows;
}

// Every difference, one line each.
std::vector<std::string> compare(const std::vector<Row>& table, const std::vector<Row>& actual) {
  std::vector<std::string> out;
  std::map<std::string, const Row*> by_name;
  // The map points into `actual`, which must stay unchanged while it is in use. If a name came
  // twice, the later row would win.
  for (const auto& row : actual) by_name[row.name] = &row;
  std::set<std::string> seen;
  for (const auto& want : table) {
    // A repeated row is reported and then still compared with the registration.
    if (!seen.insert(want.name).second) out.push_back("twice in the table: " + want.name);
    auto it = by_name.find(want.name);
    if (it == by_name.end()) {
      out.push_back("in the table but not registered: " + want.name);
      continue;
    }
    const Row& got = *it->second;
    // `a` is the table's value and `b` the registered one; the message puts them the other way
    // round.
    auto field = [&](const char* what, const std::string& a, const std::string& b) {
      if (a != b) out.push_back(want.name + ": " + what + " is `" + b + "`, the table says `" + a + "`");
    };
    field("kind", want.kind, got.kind);
    field("arguments", want.arguments, got.arguments);
    field("context", want.context, got.context);
    field("answer", want.answer, got.answer);
    field("owner", want.owner, got.owner);
  }
  for (const auto& row : actual) {
    if (!seen.count(row.name)) out.push_back("registered but not in the table: " + row.name);
  }
  return out;
}

TEST(CommandTable, TheSurfaceIsTheTable) {
  auto surface = app::build_command_surface();
  ASSERT_TRUE(surface) << surface.error().message;
  auto table = read_table();
  // ADD_FAILURE does not end the test, so one run shows every difference.
  for (const auto& difference : compare(table, registered(**surface))) ADD_FAILURE() << difference;

  // A new command has to change both counts as well as the table.
  EXPECT_EQ(table.size(), 231u);
  EXPECT_EQ((*surface)->size(), 231u);
  // This second list catches what compare cannot: a command whose kind was changed in the code and
  // in the table alike.
  const std::set<std::string> quick = {
      "set_device_presence",   "console_base_url",      "apns_device_token",
      "push_device_token",     "take_cell_wake",        "tray_update",
      "agent_panel_floats",    "agent_ghost_supported", "agent_ghost_agent",
      "report_ui_signal",      "desktop_set_badge",     "console_sheet_claim",
      "app_build_info",        "platform_capabilities", "agent_connected",
      "set_native_copy",       "show_main_window",      "set_background_setting",
      "agent_hotkey_settings", "background_settings",   "agent_drag_track",
      "attachment_remember",   "desktop_files_log",     "start_file_drag",
      "remote_dir_create",     "file_drop_manifest",    "cancel_voice_request",
      "mobile_login_url",      "cached_my_agents",      "set_ui_locale"};
  std::set<std::string> table_quick;
  for (const auto& row : table) {
    if (row.kind == "quick") table_quick.insert(row.name);
  }
  EXPECT_EQ(table_quick, quick);
}

TEST(CommandTable, EveryKindOfDifferenceIsReported) {
  const std::vector<Row> table = {
      {"get_room_messages", "task", "roomId:text,before:i64?,limit:u32?", "-", "json", "rooms"},
      {"tray_update", "quick", "needs:u32,badge:bool", "Background", "null", "desktop"},
      {"list_jobs", "task", "-", "-", "json", "missions"},
  };
  std::vector<Row> actual = table;
  actual[0].arguments = "roomId:text,before:i64,limit:u32?";  // optionality lost
  actual[1].kind = "task";
  actual[1].context = "-";
  // Replacing list_jobs by list_job gives two differences, one missing and one extra, since names
  // are matched whole.
  actual.pop_back();
  actual.push_back({"list_job", "task", "-", "-", "json", "missions"});

  // The order is part of the check: table rows first, each with its columns in order, then the
  // registrations that no row named.
  EXPECT_EQ(compare(table, actual),
            (std::vector<std::string>{
                "get_room_messages: arguments is `roomId:text,before:i64,limit:u32?`, the table says "
                "`roomId:text,before:i64?,limit:u32?`",
                "tray_update: kind is `task`, the table says `quick`",
                "tray_update: context is `-`, the table says `Background`",
                "in the table but not registered: list_jobs",
                "registered but not in the table: list_job",
            }));
}

}  // namespace
