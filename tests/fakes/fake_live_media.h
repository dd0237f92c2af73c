// Live desktop media on the fakes, answered when nothing is scripted:
//
//   fake agent, below its endpoint path:
//     POST livekit-token    200 a viewer token for the agent's screen
//     POST livekit-direct   200 {"answer", "publisher"}
//     POST livekit-fallback, livekit-diagnostics   204
//   fake coordinator, with an accepted session (401 otherwise):
//     POST /fleet/hosts/{id}/livekit-viewer-token   200 a viewer token for the host's screen
//     POST /fleet/hosts/{id}/livekit-direct         200 {"answer", "publisher"}
//     POST /fleet/hosts/{id}/livekit-fallback, livekit-diagnostics   204
//     GET  /a/{name}/desktop-recovery   200 {"recovery": {"state": "ready"}, "message", "can_restart": true,
//                                       "expected"}
//     POST /a/{name}/desktop-recovery   200 the same with "restarting" and "can_restart": false
//   ({id} and {name} one raw path segment; anything else below /fleet/hosts or /a is 404)
//
// The tokens name a media server on the fake's own loopback port, where nothing serves media.
// Requests are recorded by the fakes' servers; statuses, bodies, delays (Answer::delay), stalled
// bodies (Answer::chunked) and resets are scripted there too.
#pragma once

#include <optional>
#include <string_view>

#include "fakes/fake_server.h"

namespace fakes {

class FakeCoordinator;

// None for a request that is not one of the agent's routes above.
std::optional<Answer> agent_live_media_answer(const Recorded& request, std::string_view endpoint_path,
                                              std::string_view base_url);

void serve_live_media(FakeCoordinator& coordinator);

}  // namespace fakes
