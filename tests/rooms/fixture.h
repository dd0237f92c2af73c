// The room commands on the shared signed-in fixture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness/signed_in.h"

namespace rooms_test {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

// A header the request lacks reads as null.
inline const Json NO_HEADER = nullptr;

// The text with each "{room}" replaced by the Room's id.
std::string with_room(std::string text, const std::string& id);
Json header_or_null(const Recorded& r, std::string_view name);
// A command's answer as one text: its JSON, or "error: " and the error's message.
std::string answer_text(const shell::IpcAnswer& answer);

class RoomsTest : public harness::SignedInTest {
 protected:
  RoomsTest();

  // The requests to the room API, oldest first (session set-up left out).
  std::vector<Recorded> room_requests() const { return cell_requests("/rooms"); }
};

}  // namespace rooms_test
