/*
 * Hands the request's bearer to reject_token and answers 204 without first checking that it was
 * accepted.
 */
#include "fakes/fake_coordinator_logout.h"

#include "fakes/fake_coordinator.h"

namespace fakes {

void serve_logout(FakeCoordinator& coordinator) {
  coordinator.route("POST", "/auth/logout", [&coordinator](const Recorded& request) {
    coordinator.reject_token(bearer_of(request));
    return Answer::reply(204);
  });
}

}  // namespace fakes
