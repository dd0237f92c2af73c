// The app endpoints of the fake cell and the app pages of the fake coordinator, as they answer
// when nothing is scripted:
//
//   cell  GET  /me/apps/shared                    {"apps": [{"agent": "alice", "slug": "notes",
//                                                 "title": "Notes"}]}; 401 unauthorised
//   cell  GET  /a/{agent}/apps                    {"apps": [{"slug": "notes", "title": "Notes"}],
//                                                 "disabled": false}; 401 unauthorised
//   cell  POST /a/{agent}/apps/{slug}/token       {"token": "celltok-{n}", "expires_at": 1900000000};
//                                                 401 unauthorised
//   cell  GET  /a/{agent}/apps/{slug}/t/{token}/  200 text/html, the page; its token is its credential
//   coord GET  /a/{agent}/apps/{slug}/t/{token}/  the same page, where a relay page URL leads
//
// Every other request under the cell's /a goes to `other`. Pages that answer 304 or 404, hang or
// redirect are scripted on the service (FakeService::script), which goes first.
#pragma once

#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"

namespace fakes {

void route_app_endpoints(FakeCell& cell, FakeService::Handler other);
void route_app_pages(FakeCoordinator& coordinator);

}  // namespace fakes
