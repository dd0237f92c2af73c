// What a workspace agent keeps on its own endpoint, as the fake agent answers it when nothing is
// scripted (paths under the agent's endpoint path):
//
//   GET  usage                        {"period": "day", "input_tokens": 0, "output_tokens": 0}
//   GET  threads                      {"threads": []}
//   GET  threads/{session}/messages   {"session_id": decoded session, "messages": []}
//   GET  files                        a page of the file list (agent_files_answer); none seeded: empty
//   POST files/remove {"ids"}         {"removed", "not_found"}; 400 for another body
//   POST vault/store {"label","value"} {"ok": true, "label": label}; 400 for another body
//   GET  timeline                     an empty timeline page, or the seeded history (below)
//   POST timeline/search {"q", ...}   {"results": [], "more": false, "next_cursor": null}, or the
//                                     seeded history's matches (below)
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

// None for a request that is not one of the routes above. `seeded` messages of history (none by
// default) are paged as the service pages them: version 1 by `before` (ts) with next_before and
// has_more; version 2 by `cursor` with direction "older", "newer" or "around", answering
// older_cursor, newer_cursor and has_newer; no cursor reads the latest page. Message i (from 0,
// oldest) is "Seeded message {i + 1}", alternately from the user and the agent, one minute
// apart, with cursor "c{i}" and one origin per question and answer.
std::optional<Answer> agent_store_answer(const Recorded& request, std::string_view endpoint_path,
                                         std::size_t seeded = 0);

// A GET timeline request answered from a set history (oldest first): the latest page (no cursor
// and no `before`) holds all of it, any other page nothing; none for another request.
std::optional<Answer> set_history_page(const Recorded& request, std::string_view endpoint_path,
                                       const nlohmann::json& messages);

// The files routes over `files`, the agent's list of {id, ref, uri, name, mime, size, created_at,
// direction} (FakeAgent::seed_files), or none for another request. GET files keeps the records
// whose name holds "q" (any case) and whose kind is "kind" (image, media, document, other: by the
// MIME type, else the name's extension), sorted by "sort" (newest by created_at, the default;
// oldest; name; size, largest first), `limit` (1..500, default 100) of them from `cursor` ("f" +
// offset; any other text reads past the end): {files, total: how many match, next_cursor: null
// after the last}. POST files/remove takes the listed ids out of `files` (removed) and answers the others
// as not_found, each id as often as it was given.
std::optional<Answer> agent_files_answer(const Recorded& request, std::string_view endpoint_path,
                                         nlohmann::json& files);

// The `seeded` history's page for one timeline request.
Answer seeded_timeline(const Recorded& request, std::size_t seeded);

// The seeded messages holding every word of the search's "q" (whole words, any case), newest
// first, `limit` (1..50, default 20) at a time; each result's cursor is the message's timeline
// cursor, which an "around" read accepts. `body` holds a text "q".
Answer seeded_search(const nlohmann::json& body, std::size_t seeded);

}  // namespace fakes
