// What a workspace agent keeps on its own endpoint, as the fake agent answers it when nothing is
// scripted (paths under the agent's endpoint path):
//
//   GET  usage                        {"period": "day", "input_tokens": 0, "output_tokens": 0}
//   GET  threads                      {"threads": []}
//   GET  threads/{session}/messages   {"session_id": decoded session, "messages": []}
//   GET  files                        {"files": [], "total": 0, "next_cursor": null}
//   POST files/remove {"ids"}         {"removed": the ids, "not_found": []}; 400 for another body
//   POST vault/store {"label","value"} {"ok": true, "label": label}; 400 for another body
//   GET  timeline                     an empty timeline page
//   POST timeline/search {"q", ...}   {"results": [], "more": false, "next_cursor": null}
//   GET  episode/{id}, memory/passage/{id}  {"id", "kind", "title", "text", "event_at_ms"}
//   POST apps/{slug}/token            {"token": "apptok-{n}", "expires_at": 1900000000}
//   GET  apps/{slug}/t/{token}/       200 text/html, the app page
//
// Every request is recorded by the agent's server; FakeAgent::script_route answers ahead of these.
#pragma once

#include <optional>
#include <string_view>

#include "fakes/fake_server.h"

namespace fakes {

// None for a request that is not one of the routes above.
std::optional<Answer> agent_store_answer(const Recorded& request, std::string_view endpoint_path);

}  // namespace fakes
