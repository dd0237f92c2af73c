/*
 * Turns placeholders, headers and command answers into plain values the room tests can compare,
 * and sets up their fixture with the room commands.
 */
#include "rooms/fixture.h"

#include "rooms/commands.h"

namespace rooms_test {

std::string with_room(std::string text, const std::string& id) {
  for (auto at = text.find("{room}"); at != std::string::npos; at = text.find("{room}"))
    text.replace(at, 6, id);
  return text;
}

Json header_or_null(const Recorded& r, std::string_view name) {
  auto v = r.header(name);
  return v ? Json(*v) : Json(nullptr);
}

std::string answer_text(const shell::IpcAnswer& answer) {
  if (answer.kind == shell::IpcAnswer::Kind::json) return answer.body;
  // The error body is itself a JSON string; parsing removes its quotes and escapes.
  return "error: " + Json::parse(answer.body).get<std::string>();
}

RoomsTest::RoomsTest() : SignedInTest("rooms", rooms::register_commands) {}

}  // namespace rooms_test
