// The room commands on the shared signed-in fixture.
#pragma once

#include <vector>

#include "harness/signed_in.h"

namespace rooms_test {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class RoomsTest : public harness::SignedInTest {
 protected:
  RoomsTest();

  // The requests to the room API, oldest first (session set-up left out).
  std::vector<Recorded> room_requests() const { return cell_requests("/rooms"); }
};

}  // namespace rooms_test
