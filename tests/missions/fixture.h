// The mission commands on the shared signed-in fixture.
#pragma once

#include <vector>

#include "harness/signed_in.h"

namespace missions_test {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class MissionsTest : public harness::SignedInTest {
 protected:
  MissionsTest();

  // Requests under the command families' paths, oldest first, with the relay prefix taken off
  // the target (session set-up left out).
  std::vector<Recorded> sent() const;
};

}  // namespace missions_test
