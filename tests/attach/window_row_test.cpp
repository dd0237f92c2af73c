// Window rows as the Host lists them and as the UI hands one back: reading, then writing back.
#include "desktop/window_row.h"

#include <optional>
#include <string>
#include <vector>

#include "attach/commands.h"

namespace {

using nlohmann::json;

// Gives none when the record does not read. The row is written through ordered_json, which keeps
// the order of insertion; plain json would sort the keys and hide a wrong order.
std::optional<std::string> read_then_write(const char* text) {
  auto row = ipc::read_record<attach::WindowRow>(json::parse(text));
  if (!row) return std::nullopt;
  return nlohmann::ordered_json(*row).dump();
}

TEST(WindowRow, IsWrittenWithAllTenKeysInOrder) {
  struct Case {
    const char* input;
    std::optional<std::string> written;  // none: the row does not read
  };
  // Missing fields take their defaults, and an array fills the fields by position: one element is
  // enough, while an eleventh is refused. The z of 9223372036854775808 is one above the largest
  // signed 64-bit value, so that row fails instead of wrapping round. Integer geometry comes back
  // as a double, 10 as 10.0.
  const Case cases[] = {
      {R"({"id":7})",
       R"({"id":7,"app":"","title":"","z":null,"vantor":false,"application_id":"","x":0.0,"y":0.0,"width":0.0,"height":0.0})"},
      {R"({"id":7,"z":null})",
       R"({"id":7,"app":"","title":"","z":null,"vantor":false,"application_id":"","x":0.0,"y":0.0,"width":0.0,"height":0.0})"},
      // Keys in another order, a key of no field, integer geometry, the largest id.
      {R"({"height":600,"extra":"x","width":800,"x":10,"y":-2.5,"z":-3,"id":18446744073709551615,"app":"Ed"})",
       R"({"id":18446744073709551615,"app":"Ed","title":"","z":-3,"vantor":false,"application_id":"","x":10.0,"y":-2.5,"width":800.0,"height":600.0})"},
      {R"({"z":-9223372036854775808,"x":0.1,"width":1e21})",
       R"({"id":0,"app":"","title":"","z":-9223372036854775808,"vantor":false,"application_id":"","x":0.1,"y":0.0,"width":1e+21,"height":0.0})"},
      {R"([13,"Editor","notes.txt",null,true,"org.editor",10,20.5,800,600])",
       R"({"id":13,"app":"Editor","title":"notes.txt","z":null,"vantor":true,"application_id":"org.editor","x":10.0,"y":20.5,"width":800.0,"height":600.0})"},
      {R"([14])",
       R"({"id":14,"app":"","title":"","z":null,"vantor":false,"application_id":"","x":0.0,"y":0.0,"width":0.0,"height":0.0})"},
      {R"([15,"a","b",null,false,"c",1,2,3,4,"eleventh"])", std::nullopt},
      {R"({"id":7,"z":9223372036854775808})", std::nullopt},
      {R"({"id":7,"x":"ten"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write(c.input), c.written) << c.input;
}

TEST(WindowRow, ReadsBackWhatItWrote) {
  // The integers sit at the top of their ranges, and 0.1 + 0.2 and 1/3 have no short decimal form,
  // so the exact comparison below fails if writing drops a digit.
  attach::WindowRow row{.id = 18446744073709551615u,
                        .app = "Fichiers \xc3\xa9",
                        .title = "t",
                        .z = 9223372036854775807,
                        .vantor = true,
                        .application_id = "org.files",
                        .x = 0.1 + 0.2,
                        .y = -1e-300,
                        .width = 1.0 / 3.0,
                        .height = 123456789.125};
  auto back = ipc::read_record<attach::WindowRow>(json::parse(nlohmann::ordered_json(row).dump()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, row);
}

TEST(WindowRow, AnIdOfZeroIsAnArgumentButNoHostWindow) {
  // As an argument a row reads with an id of zero, given or defaulted. The cursor below is
  // stricter and passes over such rows.
  EXPECT_TRUE(ipc::read_record<attach::WindowRow>(json{{"id", 0}, {"app", "A"}}));
  EXPECT_TRUE(ipc::read_record<attach::WindowRow>(json{{"app", "A"}}));

  // Of these eight entries only two are objects with a non-zero id. The others must be skipped
  // without ending the walk, since the row with id 1 comes after a null.
  json host = json::parse(R"(["a string", 42, {"id": 0}, {"app": "no id"}, {"id": 2, "app": "B"},
                              null, {"id": 1, "app": "A"}, true])");
  auto cursor = attach::WindowRowCursor::over(host);
  std::vector<std::uint64_t> ids;
  while (auto row = attach::next_window_row(cursor)) ids.push_back(row->id);
  // The ids come in list order, not sorted.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_FALSE(attach::next_window_row(cursor)) << "the cursor stays at the end";
}

}  // namespace
