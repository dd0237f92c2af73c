// The fake coordinator's logout:
//
//   POST /auth/logout   ends the bearer's session (the coordinator no longer accepts it); 204
//                       whatever it was
#pragma once

namespace fakes {

class FakeCoordinator;

void serve_logout(FakeCoordinator& coordinator);

}  // namespace fakes
