/*
 * Registers the request shapes and fixed answers of the chat relay endpoints on a FakeCell. One
 * local helper wraps each answer in the same authorisation check, and the constructor then only
 * pairs paths with answers. No request changes a later answer: after a thread is archived, the
 * list of archived threads is still empty.
 */
#include "fakes/fake_cell_chat.h"

namespace fakes {

FakeCellChat::FakeCellChat(FakeCell& cell) : cell_(cell) {
  // The handlers hold the cell, not this object, which may go while the cell still serves.
  auto serve = [&cell](std::string method, std::string prefix, Answer answer) {
    // Each handler keeps its own copy of the answer and returns a copy of it for each request. The
    // cell is held by reference and has to outlive its routes.
    cell.route(std::move(method), std::move(prefix), [&cell, answer](const Recorded& r) {
      if (!cell.authorize(r)) return Answer::json(401, {{"detail", "Unauthorized"}});
      return answer;
    });
  };
  const Json ok = {{"ok", true}};
  // Every member of a report is sent, null for what the user's view lacks.
  cell.expect("POST", "/me/presence",
              {Shape()
                   .need("agent", STRING | NUL)
                   .need("context_id", STRING | NUL)
                   .need("device_id", STRING)
                   .need("focused", BOOLEAN)
                   .need("platform", STRING | NUL)
                   .need("setup", OBJECT | NUL)
                   .need("view", STRING | NUL),
               Shape()});
  // A null context_id passes, but the member itself has to be there. The agent may not be null
  // here, unlike in a presence report.
  cell.expect("POST", "/me/typing",
              {Shape()
                   .need("agent", STRING)
                   .need("context_id", STRING | NUL)
                   .need("device_id", STRING)
                   .need("typing", BOOLEAN),
               Shape()});
  cell.expect("POST", "/me/inbox/read",
              {Shape().need("agent", STRING | NUL).need("room_id", STRING | NUL), Shape()});
  cell.expect("POST", "/me/chat/turns/stop",
              {Shape().need("agent", STRING).need("context_id", STRING).need("message_id", STRING), Shape()});
  cell.expect("GET", "/me/archived-threads", {std::nullopt, Shape().may("agent", STRING)});
  cell.expect("POST", "/me/archived-threads",
              {Shape().need("agent", STRING).need("session_id", STRING), Shape()});
  // The same two names as in the POST, but carried in the query, as this DELETE has no body.
  cell.expect("DELETE", "/me/archived-threads",
              {std::nullopt, Shape().need("agent", STRING).need("session_id", STRING)});
  // An offer's answer and a stop carry no body; a step's answer is an object of its own.
  cell.expect("POST", "/me/ui-drive/{session}/steps/{step}", {Shape().need("answer", OBJECT), Shape()});
  serve("POST", "/me/presence", Answer::json(200, ok));
  serve("POST", "/me/typing", Answer::json(200, ok));
  serve("GET", "/me/inbox", Answer::json(200, {{"messages", Json::array()}}));
  serve("POST", "/me/inbox/read", Answer::json(200, ok));
  serve("GET", "/me/chat/live",
        Answer::json(200, {{"turns", Json::array()}, {"retention_policies", Json::array()}}));
  serve("POST", "/me/chat/turns/stop", Answer::reply(204));
  serve("GET", "/me/chat/resumable",
        Answer::json(200, {{"turns", Json::array()}, {"stopped", Json::array()}}));
  serve("GET", "/me/ui-drive/offers", Answer::json(200, {{"offers", Json::array()}}));
  // The prefix covers the deeper paths too, such as the step answers whose shape is declared
  // above.
  serve("POST", "/me/ui-drive", Answer::json(200, ok));
  serve("GET", "/me/archived-threads", Answer::json(200, {{"threads", Json::array()}}));
  serve("POST", "/me/archived-threads", Answer::json(200, ok));
  serve("DELETE", "/me/archived-threads", Answer::json(200, ok));
}

}  // namespace fakes
