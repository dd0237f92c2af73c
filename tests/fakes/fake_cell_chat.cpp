#include "fakes/fake_cell_chat.h"

namespace fakes {

FakeCellChat::FakeCellChat(FakeCell& cell) : cell_(cell) {
  // The handlers hold the cell, not this object, which may go while the cell still serves.
  auto serve = [&cell](std::string method, std::string prefix, Answer answer) {
    cell.route(std::move(method), std::move(prefix), [&cell, answer](const Recorded& r) {
      if (!cell.authorize(r)) return Answer::json(401, {{"detail", "Unauthorized"}});
      return answer;
    });
  };
  const Json ok = {{"ok", true}};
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
  serve("POST", "/me/ui-drive", Answer::json(200, ok));
  serve("GET", "/me/archived-threads", Answer::json(200, {{"threads", Json::array()}}));
  serve("POST", "/me/archived-threads", Answer::json(200, ok));
  serve("DELETE", "/me/archived-threads", Answer::json(200, ok));
}

}  // namespace fakes
