// The strict roster.json reader on any bytes: it must never crash, and whatever it accepts must
// write out as a file that reads back to the same snapshot and to the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/records.h"
#include "agents/stored_reader.h"
#include "base/json_write.h"

namespace {

[[noreturn]] void die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto snapshot = agents::read_roster_snapshot(text);
  if (snapshot) {
    const std::string bytes = agents::roster_json(*snapshot);
    auto again = agents::read_roster_snapshot(bytes);
    if (!again) die("written roster does not read back", again.error().text());
    if (!(*again == *snapshot)) die("roster reads back different", bytes);
    if (agents::roster_json(*again) != bytes) die("roster writes differently the second time", bytes);
  } else if (snapshot.error().line == 0 || snapshot.error().column == 0) {
    die("error without a position", snapshot.error().message);
  }

  // The list reader alone, for inputs that are a bare list of records.
  auto list = agents::read_my_agent_list(text);
  if (list) {
    const std::string bytes = base::compact_json(nlohmann::ordered_json(*list));
    auto again = agents::read_my_agent_list(bytes);
    if (!again || !(*again == *list)) die("written list does not read back", bytes);
  }
  return 0;
}
